#include "app/command_tail.h"

#include "text/wtext.h"

namespace hc {

const win::WCHAR* CommandTail(const win::WCHAR* commandLine) {
  if (commandLine == nullptr) return u"";
  const win::WCHAR* p = commandLine;
  bool quoted = false;
  // The name ends at the first control character or blank outside quotes; inside
  // quotes only the terminator ends it. The quotes belong to the name.
  for (; *p; ++p) {
    if (*p == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && *p <= 0x20) break;
  }
  while (*p >= 1 && *p <= 0x20) ++p;
  return p;
}

bool IsHideTail(const win::WCHAR* tail) {
  // A batch line "HaesolClear.exe /hide >nul" hands over "/hide ": blanks and tabs at the
  // end count no more than those before the tail.
  static constexpr win::WCHAR kHide[] = u"/hide";
  constexpr std::size_t kLength = sizeof kHide / sizeof kHide[0] - 1;
  for (std::size_t i = 0; i < kLength; ++i)
    if (AsciiLower(tail[i]) != kHide[i]) return false;  // the terminator too
  for (const win::WCHAR* rest = tail + kLength; *rest; ++rest)
    if (*rest != u' ' && *rest != u'\t') return false;
  return true;
}

}  // namespace hc
