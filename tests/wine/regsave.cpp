// regsave.exe: the registry of a running host as its server holds it, saved into two
// files in the form of the prefix's own system.reg and user.reg: HKEY_LOCAL_MACHINE
// into MACHINE and HKEY_USERS into USERS. One request to the server each, where walking
// the registry (regedit /e) takes requests for every key and value: seconds on a 64-bit
// host. Volatile keys are left out, as the prefix's files leave them out.
//
//   regsave.exe MACHINE USERS
//
// Exits with 0 once both are saved, else with the Windows error of what failed (87 on
// wrong use); a file already there is replaced.
#include "console.h"

namespace {

// Saving a key asks for the backup privilege, which an administrator's token holds but
// has not enabled.
void EnableBackup() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &privileges.Privileges[0].Luid))
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  CloseHandle(token);
}

DWORD Save(HKEY root, const wchar_t* path) {
  DeleteFileW(path);  // RegSaveKeyW refuses a file that is there
  return static_cast<DWORD>(RegSaveKeyW(root, path, nullptr));
}

DWORD SaveBoth() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  if (!argv || argc != 3) {
    WriteTo(STD_ERROR_HANDLE, "usage: regsave.exe MACHINE USERS\n");
    return ERROR_INVALID_PARAMETER;
  }
  EnableBackup();
  if (DWORD error = Save(HKEY_LOCAL_MACHINE, argv[1])) return error;
  return Save(HKEY_USERS, argv[2]);
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(SaveBoth()); }
