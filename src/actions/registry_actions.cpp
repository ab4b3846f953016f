#include "actions/actions.h"

namespace hc {

namespace {
// The looked-up RegDeleteKeyExW, made once per process at the first tree deletion.
win::PFN_RegDeleteKeyExW gRegDeleteKeyEx = nullptr;
bool gRegDeleteKeyExLooked = false;

win::LONG DeleteOneKey(const RegistryKey& key, const WCHAR* name) {
  if (!gRegDeleteKeyExLooked) {
    gRegDeleteKeyExLooked = true;
    // Windows 2000 and 32-bit XP have no RegDeleteKeyExW; the plain call serves there.
    gRegDeleteKeyEx = reinterpret_cast<win::PFN_RegDeleteKeyExW>(
        win::GetProcAddress(win::GetModuleHandleW(u"Advapi32.dll"), "RegDeleteKeyExW"));
  }
  if (gRegDeleteKeyEx) return gRegDeleteKeyEx(key.handle, name, key.viewBits, 0);
  return win::RegDeleteKeyW(key.handle, name);
}
}  // namespace

void ForgetRegDeleteKeyExLookup() {
  gRegDeleteKeyEx = nullptr;
  gRegDeleteKeyExLooked = false;
}

void CloseRegistryKey(RegistryKey& key) {
  if (key.handle) win::RegCloseKey(key.handle);
  key.handle = nullptr;
  key.viewBits = 0;
}

void DeleteRegistryValue(HKEY root, const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, path, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS) return;
  win::RegDeleteValueW(key, name);
  win::RegCloseKey(key);
}

bool RegistryKeyExists(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, path, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS)
    return false;
  win::RegCloseKey(key);
  return true;
}

bool DeleteRegistryTree(HKEY root, const WCHAR* parent, const WCHAR* name) {
  RegistryKey key{nullptr, 0};
  if (win::RegOpenKeyExW(root, parent, 0, win::KEY_ALL_ACCESS, &key.handle) != win::ERROR_SUCCESS)
    return false;
  RecurseDeleteKey(key, name);
  CloseRegistryKey(key);
  return true;
}

win::LONG RecurseDeleteKey(const RegistryKey& key, const WCHAR* name) {
  const win::REGSAM access = (win::KEY_READ | win::KEY_WRITE) | key.viewBits;
  RegistryKey subkey{nullptr, access & win::KEY_WOW64_RES};
  const win::LONG opened = win::RegOpenKeyExW(key.handle, name, 0, access, &subkey.handle);
  if (opened != win::ERROR_SUCCESS) return opened;

  WCHAR child[256];
  for (;;) {
    DWORD length = 256;
    win::FILETIME lastWrite;
    // Always index 0: each child removed moves the next one to the front.
    if (win::RegEnumKeyExW(subkey.handle, 0, child, &length, nullptr, nullptr, nullptr,
                           &lastWrite) != win::ERROR_SUCCESS)
      break;
    const win::LONG result = RecurseDeleteKey(subkey, child);
    if (result != win::ERROR_SUCCESS) {
      CloseRegistryKey(subkey);
      return result;
    }
  }
  CloseRegistryKey(subkey);
  return DeleteOneKey(key, name);
}

int EnableProtectedRenames() {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE,
                         u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                         win::KEY_SET_VALUE, &key) != win::ERROR_SUCCESS)
    return 0;
  const DWORD one = 1;
  win::RegSetValueExW(key, u"AllowProtectedRenames", 0, win::REG_DWORD,
                      reinterpret_cast<const win::BYTE*>(&one), sizeof one);
  win::RegCloseKey(key);
  return 1;
}

}  // namespace hc
