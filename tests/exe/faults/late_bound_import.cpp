// A lean program that imports GetNativeSystemInfo, which Windows 2000 lacks.
#include <windows.h>

extern "C" __declspec(dllimport) void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);

extern "C" void HcEntry() {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  ExitProcess(info.dwNumberOfProcessors);
}
