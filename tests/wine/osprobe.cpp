// osprobe.exe: the cleaner's own identification of the host, printed as JSON. The
// description is never shown or traced by the cleaner, so this probe, built from the
// same source, is how a test sees what the real binding makes of a Windows version.
#include "env/environment.h"

// After platform.h: the Windows headers would clobber its constants.
#include "console.h"

namespace {

// Three bytes of UTF-8 for each character the description can hold are room enough.
constexpr size_t kDescriptionBytes = 3 * (sizeof hc::OsDescription / sizeof hc::OsDescription[0]) + 1;

// UTF-8 of `text` as a JSON string's inside.
size_t Utf8(const char16_t* text, char (&out)[kDescriptionBytes]) {
  size_t n = 0;
  for (; *text && n + 3 < sizeof out; ++text) {
    const unsigned c = *text;
    if (c < 0x80) {
      if (c == '"' || c == '\\') out[n++] = '\\';
      out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xE0 | (c >> 12));
      out[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}

void Probe() {
  hc::BuildOsDescription();
  hc::ClassifyOs();
  static const char* const kKinds[] = {"Unset", "Other", "Vista", "Win7"};
  const int kind = hc::OsKind;
  char description[kDescriptionBytes];
  WriteTo(STD_OUTPUT_HANDLE, "{\"description\": \"");
  WriteTo(STD_OUTPUT_HANDLE, description, Utf8(hc::OsDescription, description));
  WriteTo(STD_OUTPUT_HANDLE, "\", \"kind\": \"");
  WriteTo(STD_OUTPUT_HANDLE, (kind >= 0 && kind <= 3) ? kKinds[kind] : "?");
  WriteTo(STD_OUTPUT_HANDLE, "\"}\n");
}

}  // namespace

extern "C" void HcEntry() {
  Probe();
  ExitProcess(0);
}
