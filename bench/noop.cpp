// noop.exe: a GUI program that does nothing, built as the cleaner is (same rules, its own
// entry point, no C runtime start-up) but importing from kernel32 alone. Under Wine, the
// cleaner's clean-host run is measured against its start.
#include <windows.h>

extern "C" void HcEntry() { ExitProcess(0); }
