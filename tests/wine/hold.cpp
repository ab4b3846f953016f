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
#include "console.h"

namespace {

int Hold() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  DWORD share = 0;
  for (int i = 1; argv && i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--share-read") == 0) {
      share = FILE_SHARE_READ;
      continue;
    }
    HANDLE file = CreateFileW(argv[i], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      char number[12];
      WriteTo(STD_OUTPUT_HANDLE, "cannot hold argument ");
      WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, static_cast<unsigned long>(i)));
      WriteTo(STD_OUTPUT_HANDLE, ": error ");
      WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, error));
      WriteTo(STD_OUTPUT_HANDLE, "\n");
      return 1;
    }
    // The handle stays open for the life of the process.
  }
  WriteTo(STD_OUTPUT_HANDLE, "ready\n");
  for (;;) Sleep(INFINITE);
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Hold())); }
