// fileattr.exe: files' attributes as Windows programs see them. Wine keeps them apart
// from a file's bytes (read-only in the Unix mode, hidden and system in an extended
// attribute of the inode, so that every hard link of a file shares them): only a Windows
// call sets and reads them truthfully.
//
//   fileattr.exe [--native] --set HEX PATH [HEX PATH...]
//   fileattr.exe [--native] PATH...
//
// The first form gives each PATH the attributes HEX (SetFileAttributesW) and prints
// "ready"; the second prints each PATH's attributes as 0x... (GetFileAttributesW), or
// "absent", one line each. --native turns off the 64-bit host's redirection of the
// system folder, for the 64-bit view. Exits with 1 when a call fails.
#include "console.h"

namespace {

bool ParseHex(const wchar_t* text, DWORD& value) {
  if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) text += 2;
  value = 0;
  if (!*text) return false;
  for (; *text; ++text) {
    const wchar_t c = *text;
    const int digit = (c >= L'0' && c <= L'9')   ? c - L'0'
                      : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                      : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                 : -1;
    if (digit < 0 || value > 0x0FFFFFFFu) return false;
    value = value * 16 + static_cast<DWORD>(digit);
  }
  return true;
}

void WriteHex(DWORD value) {
  char text[12] = "0x";
  char digits[8];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value);
  for (size_t i = 0; i < n; ++i) text[2 + i] = digits[n - 1 - i];
  text[2 + n] = '\n';
  WriteTo(STD_OUTPUT_HANDLE, text, 3 + n);
}

// The 64-bit view: a 32-bit program reaches the real System32 only with the redirection
// off (kernel32 has the call from XP x64 on, late-bound so the helper loads everywhere).
bool NativeView() {
  using Disable = BOOL(WINAPI*)(PVOID*);
  auto disable = reinterpret_cast<Disable>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Wow64DisableWow64FsRedirection")));
  PVOID old = nullptr;
  return disable && disable(&old);
}

int Run() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  int i = 1;
  if (argv && i < argc && lstrcmpW(argv[i], L"--native") == 0) {
    if (!NativeView()) return Fail("cannot reach the 64-bit view before", i + 1, GetLastError());
    ++i;
  }
  if (argv && i < argc && lstrcmpW(argv[i], L"--set") == 0) {
    for (++i; i + 1 < argc; i += 2) {
      DWORD attributes = 0;
      if (!ParseHex(argv[i], attributes)) return Fail("not a hexadecimal number:", i, 0);
      if (!SetFileAttributesW(argv[i + 1], attributes)) return Fail("cannot set the attributes of", i + 1, GetLastError());
    }
    if (i != argc) return Fail("no path after", i, 0);
    WriteTo(STD_OUTPUT_HANDLE, "ready\n");
    return 0;
  }
  for (; argv && i < argc; ++i) {
    const DWORD attributes = GetFileAttributesW(argv[i]);
    const DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES) WriteHex(attributes);
    else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) WriteTo(STD_OUTPUT_HANDLE, "absent\n");
    else return Fail("cannot read the attributes of", i, error);
  }
  return 0;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Run())); }
