// noop.exe: a GUI program that does nothing, linked as the cleaner is (static runtime, GUI
// subsystem). Under Wine, the cleaner's clean-host run is measured against its start.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
