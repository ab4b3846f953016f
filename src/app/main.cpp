// The entry point of HaesolClear.exe. The image has no C runtime start-up: Windows
// calls HcEntry directly, so nothing has parsed a command line, run a static
// constructor or registered an atexit handler before it. The run driver asks for the
// command line itself, and the process ends here.
#include "app/run.h"

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);

extern "C" void HcEntry() { ExitProcess(static_cast<unsigned>(hc::RunCleaner())); }
