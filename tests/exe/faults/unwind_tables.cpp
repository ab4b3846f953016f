// A lean program compiled with unwind tables (the build gives it
// -fasynchronous-unwind-tables): its image carries .eh_frame.
#include <windows.h>

extern "C" void HcEntry() { ExitProcess(GetTickCount() & 1); }
