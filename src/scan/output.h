// The scanner's standard output, a line at a time: UTF-16 to a console, UTF-8 to a file
// or pipe it is redirected to (a deployment tool's log, a share). Plain buffers on the C
// heap: the scanner has no C++ runtime library.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace hc::scan {

using win::WCHAR;

// A line being built; Emit writes it with its line end and empties it.
struct Line {
  WCHAR* text;
  std::size_t length;
  std::size_t capacity;
  bool failed;  // memory ran out: the line is not written
};

void Put(Line& line, const WCHAR* text);
void Put(Line& line, const char* ascii);
void PutNumber(Line& line, unsigned long value);
void PutHex(Line& line, unsigned long value);  // 0x1A
// A text the host named (a path, a key or value name, the service pack, a box's text) in
// a readable line: every control character, U+2028 and U+2029 as <XX> in hexadecimal
// (<0D><0A> for CR LF), so that no host text can break a line or begin one; a lone
// surrogate as <D800>, and '<' itself as <3C>, so that two names never print alike (a
// name that holds "<0D>" is "<3C>0D>"). A box's line feeds are the cleaner's own: `box`
// writes them as " / ".
void PutHostText(Line& line, const WCHAR* text, bool box = false);
// A file's path as the report names it, one separator between names: a run of
// backslashes is one, as Windows reads it ("C:\Temp\\ah.exe", as the cleaner joins a folder
// and a name, is "C:\Temp\ah.exe"), so that a search of the reports by path finds it. A
// UNC or device path keeps the two it starts with. Written as PutHostText writes text.
void PutPath(Line& line, const WCHAR* path);
// The same as a JSON field.
void PutPathField(Line& line, const char* key, const WCHAR* path, bool first = false);
// A JSON string: quoted, with quotes, backslashes and the characters above escaped
// (\n, \u001f, \u2028, \ud800), so that every line parses and every name round-trips.
void PutJson(Line& line, const WCHAR* text);
void PutJson(Line& line, const char* ascii);
// `key`: "value" with a comma before it unless it is the object's first.
void PutField(Line& line, const char* key, const WCHAR* value, bool first = false);
void PutField(Line& line, const char* key, const char* value, bool first = false);
void PutNumberField(Line& line, const char* key, unsigned long value, bool first = false);
void PutBoolField(Line& line, const char* key, bool value, bool first = false);

// Writes the line and a line end to standard output; false when that failed (memory for
// the line ran out, or the write did).
bool Emit(Line& line);
void Release(Line& line);
// Whether a line could not be written since the last ResetOutput; the scan goes on
// writing the rest. ResetOutput also asks for standard output again, as a new process.
bool OutputFailed();
// Why the first of them was not: Windows' error, or kShortWrite for a write that took
// fewer bytes than it was given.
constexpr win::DWORD kShortWrite = 0xFFFFFFFFu;
win::DWORD OutputError();
void ResetOutput();
// The lines go to `file` from now on, as UTF-8, in place of standard output.
void OutputTo(win::HANDLE file);
// One line on standard error, "HaesolScan: " and `text`, for what keeps the report from
// its reader where the report itself cannot say it.
void ErrorLine(const Line& text);
void ErrorLine(const char* ascii);

// A UTF-16 text as UTF-8 into `out` (`capacity` bytes); the bytes written, unpaired
// surrogates (which the writers above never leave in a line) as U+FFFD. The output is cut at a whole character when it does not fit.
std::size_t ToUtf8(const WCHAR* text, std::size_t length, char* out, std::size_t capacity);

}  // namespace hc::scan
