// The entry point of HaesolScan.exe, a console program. The image has no C runtime
// start-up: Windows calls HcEntry directly, so nothing has parsed a command line, run a
// static constructor or registered an atexit handler before it. The scan asks for the
// command line itself, and the process ends here with the scan's exit code.
#include "scan/scan.h"

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);

extern "C" void HcEntry() { ExitProcess(static_cast<unsigned>(hc::scan::RunScan())); }
