// The entry point of HaesolScan.exe, a console program. Of what Windows hands over only
// the command line matters, and the scan asks for it itself.
#include "scan/scan.h"

extern "C" int wmain() { return hc::scan::RunScan(); }
