// hold.exe: stands in for a running program of the family. Copied under one of the
// family's image names and started, it shows up in the process list under that name;
// given file paths, it holds each open so that Windows refuses to delete or overwrite
// it, until the process is ended.
//
//   hold.exe [--share-read] [PATH...]
//
// Without --share-read the files are held without any sharing, as a program that has
// them open exclusively; with it, other programs may still read them, as with the image
// file of a running program. Prints "ready" once every file is held; exits with 1 when a
// file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
            &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD share = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--share-read") == 0) {
      share = FILE_SHARE_READ;
      continue;
    }
    HANDLE file = CreateFileW(argv[i], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      char line[64];
      std::snprintf(line, sizeof line, "cannot hold argument %d: error %lu\n", i,
                    GetLastError());
      Say(line);
      return 1;
    }
    // The handle stays open for the life of the process.
  }
  Say("ready\n");
  for (;;) Sleep(INFINITE);
}
