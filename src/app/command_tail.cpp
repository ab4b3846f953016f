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

bool IsHideTail(const win::WCHAR* tail) { return AsciiEqualNoCase(tail, u"/hide"); }

}  // namespace hc
