// UTF-16 text helpers: bounded formatting that reports overflow instead of cutting, and
// case folding that touches only the 26 ASCII letters (no locale is ever consulted).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/platform.h"

namespace hc {

using win::WCHAR;

// A character as a wide one: an ASCII byte is one character.
inline WCHAR Wide(char c) { return static_cast<unsigned char>(c); }
inline WCHAR Wide(WCHAR c) { return c; }

// One argument of a template: a string for %s (wide, or ASCII bytes widened as they are
// written), a character for %c and %C, a number for %d and %02d.
// The kind tells which of the two is held.
struct FormatArg {
  enum Kind : unsigned char { String, AsciiString, Char, Int } kind;
  union {
    const void* text;  // a string: WCHARs, or ASCII bytes; null stands for an empty one
    long number;       // a number, or a character
  };
  FormatArg(const WCHAR* s) : kind(String), text(s) {}
  FormatArg(const char* s) : kind(AsciiString), text(s) {}
  FormatArg(WCHAR c) : kind(Char), number(c) {}
  FormatArg(int n) : kind(Int), number(n) {}
  FormatArg(long n) : kind(Int), number(n) {}
};

// Formats `tmpl` into `out` (capacity in characters, terminator included). Returns true
// when the whole text fits. On overflow, or a template the arguments do not match,
// returns false and leaves `out` empty: a cut path could name another file.
// Templates are ASCII, kept as bytes: half the room of UTF-16 in the image; each byte is
// one character.
bool FormatBounded(WCHAR* out, size_t capacity, const char* tmpl, const FormatArg* args,
                   size_t count);
inline bool FormatBounded(WCHAR* out, size_t capacity, const char* tmpl,
                          std::initializer_list<FormatArg> args) {
  return FormatBounded(out, capacity, tmpl, args.begin(), args.size());
}

template <size_t N>
bool FormatBounded(WCHAR (&out)[N], const char* tmpl, std::initializer_list<FormatArg> args) {
  return FormatBounded(out, N, tmpl, args);
}

// An ASCII text widened for Windows; empty when it does not fit.
struct Widened {
  WCHAR text[win::MAX_PATH];
  explicit Widened(const char* ascii);
  operator const WCHAR*() const { return text; }
};

size_t TextLength(const WCHAR* text);
size_t TextLength(const char* text);

// Copies `text` whole into `out`, or leaves `out` empty and returns false when it does
// not fit.
bool CopyBounded(WCHAR* out, size_t capacity, const WCHAR* text);

inline WCHAR AsciiLower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? WCHAR(c + 0x20) : c; }

// Lower-cases in place, A-Z only.
void AsciiLowerInPlace(WCHAR* text);

// Whole-string comparison that treats A-Z as a-z and nothing else.
bool AsciiEqualNoCase(const WCHAR* a, const WCHAR* b);
// The same between a text of bytes (ASCII, each byte one character) and a wide one.
bool AsciiEqualNoCase(const char* a, const WCHAR* b);

// Plain substring test, exact characters (callers fold both sides first).
bool ContainsText(const WCHAR* haystack, const WCHAR* needle);

}  // namespace hc
