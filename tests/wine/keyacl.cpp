// keyacl.exe: keys of the machine's registry that grant reading only, to everyone, as a
// policy may leave Session Manager so that no program can add to the boot-time list.
//
//   keyacl.exe KEY [KEY...]
//
// KEY is a path below HKLM and must exist. Its DACL becomes one entry, everyone may read,
// not inherited. Prints "ready" once every key has it; exits with 1 when one cannot.
#include "console.h"

#include <sddl.h>

namespace {

int Fail(const char* what, int argument, LONG error) {
  char number[12];
  WriteTo(STD_OUTPUT_HANDLE, what);
  WriteTo(STD_OUTPUT_HANDLE, " argument ");
  WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, static_cast<unsigned long>(argument)));
  WriteTo(STD_OUTPUT_HANDLE, ": error ");
  WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, static_cast<unsigned long>(error)));
  WriteTo(STD_OUTPUT_HANDLE, "\n");
  return 1;
}

int Run() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  if (!argv || argc < 2) return Fail("expected keys of HKLM from", 1, 0);
  PSECURITY_DESCRIPTOR readOnly = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly,
                                                            nullptr))
    return Fail("cannot build the descriptor for", 1, static_cast<LONG>(GetLastError()));
  for (int i = 1; i < argc; ++i) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[i], 0, READ_CONTROL | WRITE_DAC, &key);
    if (error != ERROR_SUCCESS) return Fail("cannot open the key of", i, error);
    error = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readOnly);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return Fail("cannot set the DACL of", i, error);
  }
  WriteTo(STD_OUTPUT_HANDLE, "ready\n");
  return 0;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Run())); }
