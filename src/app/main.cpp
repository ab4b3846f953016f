// The entry point of HaesolClear.exe. Of what Windows hands over only the command line
// matters, and the run driver asks for it itself.
#include "app/run_state.h"

extern "C" int __stdcall wWinMain(void*, void*, wchar_t*, int) { return hc::RunCleaner(); }
