// A lean program linked without base relocations (the build gives it
// --disable-reloc-section): Windows can load it only at its preferred base.
#include <windows.h>

extern "C" void HcEntry() { ExitProcess(0); }
