// osprobe.exe: the cleaner's own identification of the host, printed as JSON. The
// description is never shown or traced by the cleaner, so this probe, built from the
// same source, is how a test sees what the real binding makes of a Windows version.
#include <cstdio>
#include <string>

#include "env/environment.h"

namespace {
std::string Utf8(const char16_t* text) {
  std::string out;
  for (; *text; ++text) {
    const unsigned c = *text;
    if (c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
}  // namespace

int main() {
  hc::BuildOsDescription();
  hc::ClassifyOs();
  static const char* const kKinds[] = {"Unset", "Other", "Vista", "Win7"};
  const int kind = hc::OsKind;
  std::printf("{\"description\": \"%s\", \"kind\": \"%s\"}\n", Utf8(hc::OsDescription).c_str(),
              (kind >= 0 && kind <= 3) ? kKinds[kind] : "?");
  return 0;
}
