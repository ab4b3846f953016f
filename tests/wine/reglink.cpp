// reglink.exe: registry links, which regedit cannot make. Each link is a key created with
// REG_OPTION_CREATE_LINK that holds one value, SymbolicLinkValue, of type REG_LINK: the
// native name of the key it leads to ("\Registry\Machine\SOFTWARE\...", or
// "\Registry\User\<sid>\..." for the user's keys), without a terminator.
//
//   reglink.exe KEY TARGET [KEY TARGET...]
//
// KEY is HKCR\..., HKCU\... or HKLM\... and must not exist yet; its parent keys are made
// when missing. Prints "ready" once every link is made; exits with 1 when one cannot be.
#include "console.h"

namespace {

constexpr DWORD kCreateLinkAccess = 0x20;  // KEY_CREATE_LINK

// The root a key path starts with, and the rest after its backslash.
HKEY SplitRoot(const wchar_t* key, const wchar_t*& rest) {
  struct Root {
    const wchar_t* name;
    HKEY root;
  };
  const Root roots[] = {{L"HKCR\\", HKEY_CLASSES_ROOT}, {L"HKCU\\", HKEY_CURRENT_USER},
                        {L"HKLM\\", HKEY_LOCAL_MACHINE}};
  for (const Root& r : roots) {
    int n = 0;
    while (r.name[n] && key[n] == r.name[n]) ++n;
    if (!r.name[n] && key[n]) {
      rest = key + n;
      return r.root;
    }
  }
  return nullptr;
}

int Run() {
  int argc = 0;
  wchar_t** argv = Arguments(argc);
  if (!argv || argc < 3 || argc % 2 == 0) return Fail("expected pairs of KEY and TARGET from", 1, 0);
  for (int i = 1; i + 1 < argc; i += 2) {
    const wchar_t* path = nullptr;
    const HKEY root = SplitRoot(argv[i], path);
    if (!root) return Fail("not a key of HKCR, HKCU or HKLM:", i, 0);
    HKEY link = nullptr;
    DWORD made = 0;
    LONG error = RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_CREATE_LINK,
                                 KEY_ALL_ACCESS | kCreateLinkAccess, nullptr, &link, &made);
    if (error != ERROR_SUCCESS) return Fail("cannot create the link of", i, error);
    if (made != REG_CREATED_NEW_KEY) {
      RegCloseKey(link);
      return Fail("a key is already there:", i, ERROR_ALREADY_EXISTS);
    }
    const DWORD bytes = static_cast<DWORD>(lstrlenW(argv[i + 1])) * sizeof(wchar_t);
    error = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                           reinterpret_cast<const BYTE*>(argv[i + 1]), bytes);
    RegCloseKey(link);
    if (error != ERROR_SUCCESS) return Fail("cannot name the target of", i, error);
  }
  WriteTo(STD_OUTPUT_HANDLE, "ready\n");
  return 0;
}

}  // namespace

extern "C" void HcEntry() { ExitProcess(static_cast<UINT>(Run())); }
