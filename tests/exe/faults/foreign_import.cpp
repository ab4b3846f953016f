// A lean program that imports from a library beyond the six (ole32).
#include <windows.h>
#include <objbase.h>

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(CoInitialize(nullptr))); }
