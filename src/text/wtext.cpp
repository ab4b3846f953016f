#include "text/wtext.h"

namespace hc {

namespace {

// Appends characters to a bounded buffer, remembering whether anything was lost.
struct Writer {
  WCHAR* out;
  size_t capacity;
  size_t used = 0;
  bool overflow = false;

  void put(WCHAR c) {
    if (used + 1 >= capacity) {  // keep room for the terminator
      overflow = true;
      return;
    }
    out[used++] = c;
  }
  // A text up to its terminator or `stop`, copied in the same single pass that finds its
  // end: as many characters as fit before the terminator's place, as put() would copy
  // them one by one, and a text that does not fit overflows. Returns how many were copied.
  template <typename Char>
  size_t putText(const Char* s, Char stop = 0) {
    size_t room = capacity - 1 - used;
    WCHAR* to = out + used;
    size_t n = 0;
    for (; n < room && s[n] && s[n] != stop; ++n) to[n] = Wide(s[n]);
    used += n;
    if (s[n] && s[n] != stop) overflow = true;
    return n;
  }
  // A number, its digits written from the last one back, then copied as a text.
  void putNumber(long n, int minDigits) {
    char digits[24];
    char* first = digits + sizeof digits;
    *--first = 0;
    int count = 0;
    unsigned long magnitude = n < 0 ? 0ul - static_cast<unsigned long>(n) : n;
    do {
      *--first = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
      ++count;
    } while (magnitude != 0);
    for (; count < minDigits; ++count) *--first = '0';
    if (n < 0) *--first = '-';
    putText(first);
  }
};

}  // namespace

bool FormatBounded(WCHAR* out, size_t capacity, const char* tmpl, const FormatArg* args,
                   size_t count) {
  if (out == nullptr || capacity == 0) return false;
  Writer w{out, capacity};
  const FormatArg* arg = args;
  const FormatArg* const end = args + count;
  bool bad = false;
  for (const char* p = tmpl; !w.overflow && !bad && *p;) {
    if (*p != '%') {
      // The literal text up to the next directive, copied as one run.
      p += w.putText(p, '%');
      continue;
    }
    ++p;
    int minDigits = 1;
    if (p[0] == '0' && p[1] >= '1' && p[1] <= '9') {
      minDigits = p[1] - '0';
      p += 2;
    }
    if (*p == '%') {
      w.put(u'%');
      ++p;
      continue;
    }
    if (arg == end) {
      bad = true;
      break;
    }
    switch (*p++) {
      case 's':
        bad = arg->kind != FormatArg::String && arg->kind != FormatArg::AsciiString;
        if (bad || !arg->text) break;
        if (arg->kind == FormatArg::String)
          w.putText(static_cast<const WCHAR*>(arg->text));
        else
          w.putText(static_cast<const char*>(arg->text));
        break;
      case 'c':
      case 'C':
        bad = arg->kind != FormatArg::Char;
        if (!bad) w.put(static_cast<WCHAR>(arg->number));
        break;
      case 'd':
        bad = arg->kind != FormatArg::Int;
        if (!bad) w.putNumber(arg->number, minDigits);
        break;
      default:
        bad = true;
    }
    ++arg;
  }
  if (w.overflow || bad || arg != end) {
    out[0] = 0;
    return false;
  }
  out[w.used] = 0;
  return true;
}

namespace {

template <typename Char>
size_t Length(const Char* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Whole-string comparison, `a` wide or ASCII bytes, A-Z taken as a-z and nothing else.
template <typename Char>
bool EqualNoCase(const Char* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (AsciiLower(Wide(*a)) != AsciiLower(*b)) return false;
    if (*a == 0) return true;
  }
}

}  // namespace

size_t TextLength(const WCHAR* text) { return Length(text); }

size_t TextLength(const char* text) { return Length(text); }

Widened::Widened(const char* ascii) { FormatBounded(text, "%s", {ascii}); }

bool CopyBounded(WCHAR* out, size_t capacity, const WCHAR* text) {
  return FormatBounded(out, capacity, "%s", {text});
}

void AsciiLowerInPlace(WCHAR* text) {
  for (; *text; ++text) *text = AsciiLower(*text);
}

bool AsciiEqualNoCase(const WCHAR* a, const WCHAR* b) { return EqualNoCase(a, b); }

bool AsciiEqualNoCase(const char* a, const WCHAR* b) { return EqualNoCase(a, b); }

bool ContainsText(const WCHAR* haystack, const WCHAR* needle) {
  if (*needle == 0) return true;
  for (; *haystack; ++haystack) {
    const WCHAR* h = haystack;
    const WCHAR* n = needle;
    while (*n && *h == *n) ++h, ++n;
    if (*n == 0) return true;
  }
  return false;
}

}  // namespace hc
