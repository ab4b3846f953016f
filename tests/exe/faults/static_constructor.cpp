// A lean program with an object that needs a constructor at start-up: without the C
// runtime's start-up nothing runs it, and check_exe.py lean must say so.
#include <windows.h>

namespace {
struct StartTick {
  StartTick() : value(GetTickCount()) {}
  DWORD value;
};
StartTick startTick;
}  // namespace

extern "C" void HcEntry() { ExitProcess(startTick.value); }
