/*
 * Builds lines of text in a growing UTF-16 buffer and writes them whole to standard output, to a
 * chosen file or to standard error. The Put functions append through PutChar and Grow; when memory
 * runs out, the line is marked failed and later appends do nothing, so callers need not check in
 * between. Emit adds the line end, writes the line through WriteLine and empties it for reuse,
 * while gOutput remembers the handle and the first error. Emit keeps the line's buffer, so Release
 * must follow the last use.
 */
#include "scan/output.h"

#include <cstdlib>
#include <cstring>

namespace hc::scan {

namespace {

// Makes room for `more` units and the terminator, doubling from 256: at length 255 one more unit
// needs 257, so the capacity becomes 512. A failed line stays failed, so nothing is appended after
// a gap.
bool Grow(Line& line, std::size_t more) {
  if (line.failed) return false;
  if (line.length + more + 1 <= line.capacity) return true;
  std::size_t capacity = line.capacity ? line.capacity : 256;
  while (capacity < line.length + more + 1) capacity *= 2;
  void* grown = std::realloc(line.text, capacity * sizeof(WCHAR));
  // realloc leaves the old block in place, and line.text still points to it, so Release can free
  // it.
  if (!grown) {
    line.failed = true;
    return false;
  }
  line.text = static_cast<WCHAR*>(grown);
  line.capacity = capacity;
  return true;
}

void PutChar(Line& line, WCHAR c) {
  if (!Grow(line, 1)) return;
  line.text[line.length++] = c;
  line.text[line.length] = 0;
}

void PutKey(Line& line, const char* key, bool first) {
  if (!first) PutChar(line, u',');
  PutJson(line, key);
  PutChar(line, u':');
}

// Standard output, and whether it is a console, asked once.
struct Output {
  bool asked;
  bool console;
  win::HANDLE handle;
  bool failed;        // a line was not written
  win::DWORD error;   // why the first of them was not: Windows' error, or kShortWrite
};
// All zero before any code runs, so it needs no constructor; `asked` false makes the first Emit
// look the handle up.
Output gOutput;

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// What a viewer could take for a line end or a control: C0 and C1 controls, DEL, and
// the two Unicode separators.
bool Unprintable(WCHAR c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// The unit at text[i] is half of a pair that belongs together.
bool Paired(const WCHAR* text, std::size_t i) {
  if (IsHighSurrogate(text[i])) return IsLowSurrogate(text[i + 1]);
  return IsLowSurrogate(text[i]) && i > 0 && IsHighSurrogate(text[i - 1]);
}

void PutHexDigits(Line& line, unsigned long value, int digits, const char* alphabet) {
  while (digits--) PutChar(line, static_cast<WCHAR>(alphabet[(value >> (4 * digits)) & 15]));
}
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

}  // namespace

void Put(Line& line, const WCHAR* text) {
  if (text)
    for (; *text; ++text) PutChar(line, *text);
}

// Widens through unsigned char, so that a byte of 0x80 or more does not turn into 0xFFxx where
// char is signed. A null text adds nothing.
void Put(Line& line, const char* ascii) {
  if (ascii)
    for (; *ascii; ++ascii) PutChar(line, static_cast<WCHAR>(static_cast<unsigned char>(*ascii)));
}

// Collects the digits lowest first and writes them backwards: 407 is stored as 7, 0, 4. The do
// loop runs once even for 0, which gives "0", and 24 places hold the 20 digits of a 64-bit value.
void PutNumber(Line& line, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) PutChar(line, static_cast<WCHAR>(digits[--n]));
}

void PutHex(Line& line, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = kUpperDigits[value & 15];
    value >>= 4;
  } while (value);
  Put(line, "0x");
  while (n) PutChar(line, static_cast<WCHAR>(digits[--n]));
}

// A box's line feeds are taken in pairs: "a\n\nb" becomes "a / b", the same as with a single line
// feed. Outside a box a line feed falls to the next branch and becomes <0A>.
void PutHostText(Line& line, const WCHAR* text, bool box) {
  for (std::size_t i = 0; text && text[i]; ++i) {
    const WCHAR c = text[i];
    if (box && c == u'\n') {
      if (text[i + 1] == u'\n') ++i;
      Put(line, " / ");
    } else if (c == u'<' || Unprintable(c) || ((IsHighSurrogate(c) || IsLowSurrogate(c)) && !Paired(text, i))) {
      PutChar(line, u'<');
      PutHexDigits(line, c, c > 0xFF ? 4 : 2, kUpperDigits);
      PutChar(line, u'>');
    } else {
      PutChar(line, c);
    }
  }
}

namespace {

// The path with each run of backslashes after its start made one, in a buffer of the C
// heap; null when memory ran out.
WCHAR* CanonicalPath(const WCHAR* path) {
  std::size_t n = 0;
  while (path[n]) ++n;
  auto* out = static_cast<WCHAR*>(std::malloc((n + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::size_t at = 0;
  while (at < 2 && path[at] == u'\\') {  // \\server\share, \\?\C:\...
    out[at] = path[at];
    ++at;
  }
  const std::size_t lead = at;
  // A backslash is dropped when the last unit kept is one too. The at == lead test comes first, so
  // that out[at - 1] is not read while nothing has been copied.
  for (std::size_t i = lead; i < n; ++i)
    if (path[i] != u'\\' || at == lead || out[at - 1] != u'\\') out[at++] = path[i];
  out[at] = 0;
  return out;
}

}  // namespace

void PutPath(Line& line, const WCHAR* path) {
  if (!path) return;
  WCHAR* canonical = CanonicalPath(path);
  if (!canonical) {
    line.failed = true;
    return;
  }
  PutHostText(line, canonical);
  std::free(canonical);
}

void PutPathField(Line& line, const char* key, const WCHAR* path, bool first) {
  if (!path) {
    PutField(line, key, path, first);
    return;
  }
  WCHAR* canonical = CanonicalPath(path);
  if (!canonical) {
    line.failed = true;
    return;
  }
  PutField(line, key, canonical, first);
  std::free(canonical);
}

void PutJson(Line& line, const WCHAR* text) {
  PutChar(line, u'"');
  for (std::size_t i = 0; text && text[i]; ++i) {
    const WCHAR c = text[i];
    if (c == u'"' || c == u'\\') {
      PutChar(line, u'\\');
      PutChar(line, c);
    } else if (c == u'\n') {
      Put(line, "\\n");
    } else if (c == u'\r') {
      Put(line, "\\r");
    } else if (c == u'\t') {
      Put(line, "\\t");
    } else if (c == u'<' || Unprintable(c) || ((IsHighSurrogate(c) || IsLowSurrogate(c)) && !Paired(text, i))) {
      Put(line, "\\u");
      PutHexDigits(line, c, 4, kLowerDigits);
    } else {
      PutChar(line, c);
    }
  }
  PutChar(line, u'"');
}

// Goes through a buffer of 64 units, so at most 63 characters are written; keys and fixed names
// must stay within that.
void PutJson(Line& line, const char* ascii) {
  WCHAR wide[64];
  std::size_t n = 0;
  for (; ascii && ascii[n] && n + 1 < sizeof wide / sizeof wide[0]; ++n)
    wide[n] = static_cast<WCHAR>(static_cast<unsigned char>(ascii[n]));
  wide[n] = 0;
  PutJson(line, wide);
}

void PutField(Line& line, const char* key, const WCHAR* value, bool first) {
  PutKey(line, key, first);
  if (value) PutJson(line, value);
  else Put(line, "null");
}

void PutField(Line& line, const char* key, const char* value, bool first) {
  PutKey(line, key, first);
  if (value) PutJson(line, value);
  else Put(line, "null");
}

void PutNumberField(Line& line, const char* key, unsigned long value, bool first) {
  PutKey(line, key, first);
  PutNumber(line, value);
}

void PutBoolField(Line& line, const char* key, bool value, bool first) {
  PutKey(line, key, first);
  Put(line, value ? "true" : "false");
}

std::size_t ToUtf8(const WCHAR* text, std::size_t length, char* out, std::size_t capacity) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned long c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A pair carries 20 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
      // written below as F0 9F 98 80. The ++i skips its second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    char bytes[4];
    std::size_t k = 0;
    if (c < 0x80) {
      bytes[k++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[k++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[k++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[k++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    // Stops at the first character that does not fit, even if a shorter one after it would.
    if (n + k > capacity) break;
    std::memcpy(out + n, bytes, k);
    n += k;
  }
  return n;
}

namespace {

bool IsConsole(win::HANDLE handle) {
  win::DWORD mode = 0;
  return handle != win::INVALID_HANDLE_VALUE && handle && win::GetConsoleMode(handle, &mode);
}

// The line, with its line end, written whole: UTF-16 to a console, else UTF-8. 0, or why
// it was not: Windows' error, or kShortWrite for a write that took fewer bytes than it
// was given.
win::DWORD WriteLine(win::HANDLE handle, bool console, const Line& line) {
  if (line.failed) return win::ERROR_NOT_ENOUGH_MEMORY;
  if (!handle || handle == win::INVALID_HANDLE_VALUE) return win::ERROR_INVALID_HANDLE;
  win::DWORD done = 0;
  bool ok = false;
  std::size_t wanted = line.length;
  if (console) {
    ok = win::WriteConsoleW(handle, line.text, static_cast<win::DWORD>(wanted), &done) != 0;
  } else {
    // At most three bytes for each UTF-16 unit (a pair of them makes four).
    const std::size_t room = line.length * 3;
    // malloc(0) may return null, which would look like memory running out.
    char* bytes = static_cast<char*>(std::malloc(room ? room : 1));
    if (!bytes) return win::ERROR_NOT_ENOUGH_MEMORY;
    wanted = ToUtf8(line.text, line.length, bytes, room);
    ok = win::WriteFile(handle, bytes, static_cast<win::DWORD>(wanted), &done) != 0;
    std::free(bytes);
  }
  if (!ok) return win::GetLastError();
  return done == wanted ? 0 : kShortWrite;
}

}  // namespace

// Looks the handle up only on the first call or after ResetOutput. The line comes back empty, with
// its buffer kept and its failed mark cleared, whatever happened, so that the next line can still
// be written. Only the first error is kept for OutputError.
bool Emit(Line& line) {
  if (!gOutput.asked) {
    gOutput.asked = true;
    gOutput.handle = win::GetStdHandle(win::STD_OUTPUT_HANDLE);
    gOutput.console = IsConsole(gOutput.handle);
  }
  Put(line, "\r\n");
  const win::DWORD error = WriteLine(gOutput.handle, gOutput.console, line);
  line.length = 0;
  if (line.text) line.text[0] = 0;
  line.failed = false;
  if (error && !gOutput.failed) {
    gOutput.failed = true;
    gOutput.error = error;
  }
  return error == 0;
}

bool OutputFailed() { return gOutput.failed; }
win::DWORD OutputError() { return gOutput.error; }
// Also forgets a file given to OutputTo, so OutputTo must be called after it.
void ResetOutput() { gOutput = Output{}; }

// Setting `asked` keeps Emit from replacing the handle with standard output. The file is not
// closed here, and an error already noted stays.
void OutputTo(win::HANDLE file) {
  gOutput.asked = true;
  gOutput.handle = file;
  gOutput.console = false;
}

// Asks for the error handle on each call and tests it for a console by itself, as standard output
// may be redirected while this is not. A failure to write here is ignored and leaves OutputFailed
// as it was.
void ErrorLine(const Line& text) {
  Line line{};
  Put(line, "HaesolScan: ");
  if (text.failed) Put(line, "the report could not be written");
  else Put(line, text.text);
  Put(line, "\r\n");
  const win::HANDLE handle = win::GetStdHandle(win::STD_ERROR_HANDLE);
  WriteLine(handle, IsConsole(handle), line);
  Release(line);
}

void Release(Line& line) {
  std::free(line.text);
  line.text = nullptr;
  line.length = line.capacity = 0;
  line.failed = false;
}

void ErrorLine(const char* ascii) {
  Line line{};
  Put(line, ascii);
  ErrorLine(line);
  Release(line);
}

}  // namespace hc::scan
