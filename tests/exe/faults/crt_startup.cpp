// A program built the ordinary way, with the C runtime's start-up and wWinMain.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
