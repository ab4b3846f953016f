#include "actions/actions.h"
#include "actions/late_bound.h"
#include "text/wtext.h"

namespace hc {

namespace {
// A link (REG_OPTION_CREATE_LINK) holds its target's name in this value, of type REG_LINK.
bool IsRegistryLink(HKEY key) {
  DWORD type = 0, size = 0;
  return win::RegQueryValueExW(key, Widened("SymbolicLinkValue"), nullptr, &type, nullptr, &size) ==
             win::ERROR_SUCCESS &&
         type == win::REG_LINK;
}

// The key goes through the handle it was opened and judged with. By name, the delete
// would open the name again and follow whatever link was put there meanwhile.
bool DeleteThroughHandle(HKEY key) {
  win::PFN_NtDeleteKey deleteKey = NtDeleteKeyEntry();
  return deleteKey && win::NT_SUCCESS(deleteKey(key));
}
}  // namespace

void CloseRegistryKey(RegistryKey& key) {
  if (key.handle) win::RegCloseKey(key.handle);
  key.handle = nullptr;
  key.viewBits = 0;
}

namespace {
// Deletes the value below the open key, and closes it.
ValueResult DeleteValueOf(HKEY key, const WCHAR* name) {
  const win::LONG deleted = win::RegDeleteValueW(key, name);
  // A refused delete leaves the value only where it is there.
  const bool there = deleted != win::ERROR_SUCCESS && deleted != win::ERROR_FILE_NOT_FOUND &&
                     win::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  if (deleted == win::ERROR_SUCCESS) return ValueResult::Deleted;
  return there ? ValueResult::Stays : ValueResult::Absent;
}
}  // namespace

ValueResult DeleteRegistryValue(HKEY root, const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, path, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS)
    return ValueResult::Absent;
  return DeleteValueOf(key, name);
}

KeyResult DeleteRegistryTree(HKEY root, const WCHAR* path) {
  return RecurseDeleteKey(RegistryKey{root, 0}, path);
}

KeyResult RecurseDeleteKey(const RegistryKey& key, const WCHAR* name) {
  // Enough to read the key, count and walk its subkeys, and delete it through the handle.
  const win::REGSAM access = win::KEY_READ | win::DELETE_ | key.viewBits;
  RegistryKey subkey{nullptr, access & win::KEY_WOW64_RES};
  // Every key is opened as itself: a link below a family key must never carry the delete
  // to the key it names.
  const win::LONG opened =
      win::RegOpenKeyExW(key.handle, name, win::REG_OPTION_OPEN_LINK, access, &subkey.handle);
  if (opened == win::ERROR_FILE_NOT_FOUND) return KeyResult::Absent;
  if (opened == win::ERROR_ACCESS_DENIED) return KeyResult::AccessDenied;
  if (opened != win::ERROR_SUCCESS) return KeyResult::NotDeleted;

  bool whole = true;
  if (!IsRegistryLink(subkey.handle)) {
    // Only the subkeys there when it was opened: one who adds subkeys as fast as they go
    // must not keep the run going for ever. What is left keeps the key in place.
    DWORD count = 0;
    if (win::RegQueryInfoKeyW(subkey.handle, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
      count = 0;
    WCHAR child[256];
    for (DWORD i = 0; i < count && whole; ++i) {
      DWORD length = 256;
      win::FILETIME lastWrite;
      // Always index 0: each child removed moves the next one to the front.
      if (win::RegEnumKeyExW(subkey.handle, 0, child, &length, nullptr, nullptr, nullptr,
                             &lastWrite) != win::ERROR_SUCCESS)
        break;
      const KeyResult result = RecurseDeleteKey(subkey, child);
      whole = result == KeyResult::Removed || result == KeyResult::Absent;
    }
  }
  // A link is deleted as itself and never descended into.
  const bool deleted = whole && DeleteThroughHandle(subkey.handle);
  CloseRegistryKey(subkey);
  return deleted ? KeyResult::Removed : KeyResult::NotDeleted;
}

UserKey OpenUserKey(HKEY root, const WCHAR* path, win::REGSAM access, HKEY& key) {
  key = nullptr;
  HKEY at = root;  // the predefined root, then each key on the way, held until the next opens
  WCHAR name[256];
  for (const WCHAR* p = path; *p;) {
    std::size_t n = 0;
    while (p[n] && p[n] != u'\\') ++n;
    const bool last = p[n] == 0;
    if (n > 0) {
      if (n >= sizeof name / sizeof name[0]) {
        if (at != root) win::RegCloseKey(at);
        return UserKey::Missing;  // no key has so long a name
      }
      for (std::size_t i = 0; i < n; ++i) name[i] = p[i];
      name[n] = 0;
      HKEY next = nullptr;
      const win::LONG opened = win::RegOpenKeyExW(
          at, name, win::REG_OPTION_OPEN_LINK, (last ? access : 0) | win::KEY_QUERY_VALUE, &next);
      if (at != root) win::RegCloseKey(at);
      if (opened != win::ERROR_SUCCESS)
        return opened == win::ERROR_FILE_NOT_FOUND ? UserKey::Missing : UserKey::Refused;
      at = next;
      if (IsRegistryLink(at)) {
        win::RegCloseKey(at);
        return UserKey::ThroughLink;
      }
    }
    p += last ? n : n + 1;
  }
  if (at == root) return UserKey::Missing;  // an empty path names no key of the user's
  key = at;
  return UserKey::Opened;
}

ValueResult DeleteUserValue(HKEY root, const WCHAR* path, const WCHAR* name) {
  HKEY key = nullptr;
  switch (OpenUserKey(root, path, win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key)) {
    case UserKey::Opened: break;
    case UserKey::ThroughLink: {
      // Left alone: the value a link leads to is someone else's key's, or stands for one.
      HKEY reached = nullptr;
      if (win::RegOpenKeyExW(root, path, 0, win::KEY_QUERY_VALUE, &reached) != win::ERROR_SUCCESS)
        return ValueResult::Absent;
      const bool there = win::RegQueryValueExW(reached, name, nullptr, nullptr, nullptr, nullptr) ==
                         win::ERROR_SUCCESS;
      win::RegCloseKey(reached);
      return there ? ValueResult::ThroughLink : ValueResult::Absent;
    }
    case UserKey::Missing:
    case UserKey::Refused: return ValueResult::Absent;
  }
  return DeleteValueOf(key, name);
}

UserKey DeleteUserTree(HKEY root, const WCHAR* parent, const WCHAR* name, KeyResult& result) {
  RegistryKey key{nullptr, 0};
  const UserKey opened = OpenUserKey(root, parent, win::KEY_ALL_ACCESS, key.handle);
  if (opened != UserKey::Opened) return opened;
  result = RecurseDeleteKey(key, name);
  CloseRegistryKey(key);
  return opened;
}

bool KeyReachable(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, path, 0, win::KEY_QUERY_VALUE, &key) != win::ERROR_SUCCESS) return false;
  win::RegCloseKey(key);
  return true;
}

int EnableProtectedRenames() {
  HKEY key = nullptr;
  if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE,
                         Widened("SYSTEM\\CurrentControlSet\\Control\\Session Manager"), 0,
                         win::KEY_SET_VALUE, &key) != win::ERROR_SUCCESS)
    return 0;
  const DWORD one = 1;
  win::RegSetValueExW(key, Widened("AllowProtectedRenames"), 0, win::REG_DWORD,
                      reinterpret_cast<const win::BYTE*>(&one), sizeof one);
  win::RegCloseKey(key);
  return 1;
}

}  // namespace hc
