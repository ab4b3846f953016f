// hold.exe: stands in for a running program of the family. Copied under one of the
// family's image names and started, it shows up in the process list under that name;
// given file paths, it holds each open, until the process is ended.
//
//   hold.exe [--share-read | --share-all | --image] [PATH...]
//
// Without an option the files are held without any sharing, as a program that has them
// open exclusively: reading, deleting and overwriting them fail. With --share-read other
// programs may still read them. With --share-all every other open works and a delete
// succeeds, but the file stays, its deletion pending, until this process ends. With
// --image each file is mapped as an executable image, as the loader maps a library or a
// program's file: it can be read, opened for deleting and renamed, but neither written
// nor deleted (the file must be a valid image). Prints "ready" once every file is held;
// exits with 1 when a file cannot be held.
#include "console.h"

namespace {

enum class Mode { Exclusive, ShareRead, ShareAll, Image };

// Holds one file for the life of the process; the error of the call that failed, or 0.
DWORD HoldFile(const wchar_t* path, Mode mode) {
  const DWORD share = mode == Mode::ShareRead ? FILE_SHARE_READ
                      : mode == Mode::ShareAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                      : mode == Mode::Image    ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                               : 0;
  const DWORD access = mode == Mode::Image ? GENERIC_READ | GENERIC_EXECUTE : GENERIC_READ;
  HANDLE file = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  if (mode != Mode::Image) return 0;
  // The section holds the file as the loader's does; the file handle is not needed then.
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr);
  const DWORD error = section ? 0 : GetLastError();
  if (section && !MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0)) return GetLastError();
  CloseHandle(file);
  return error;
}

int Hold() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  Mode mode = Mode::Exclusive;
  for (int i = 1; argv && i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--share-read") == 0) {
      mode = Mode::ShareRead;
      continue;
    }
    if (lstrcmpW(argv[i], L"--share-all") == 0) {
      mode = Mode::ShareAll;
      continue;
    }
    if (lstrcmpW(argv[i], L"--image") == 0) {
      mode = Mode::Image;
      continue;
    }
    if (const DWORD error = HoldFile(argv[i], mode)) return Fail("cannot hold", i, error);
    // The handle (or the image section) stays open for the life of the process.
  }
  WriteTo(STD_OUTPUT_HANDLE, "ready\n");
  for (;;) Sleep(INFINITE);
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Hold())); }
