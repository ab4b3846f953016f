// The registry of the simulated host and the registry operations of platform.h.
//
// Three roots (HKCR, HKCU, HKLM); names compare with ASCII-only folding. Key paths may
// hold doubled or trailing backslashes but may not start with one. Handles carry the
// rights they were opened with; a handle to a key deleted since reports the deletion.
// Registry calls return their error and leave the thread's last error alone.
#include <algorithm>

#include "sim/state.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_NOACCESS = 998;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_READ = 0x80000000u, GENERIC_WRITE = 0x40000000,
                 GENERIC_EXECUTE = 0x20000000, GENERIC_ALL = 0x10000000;

int rootIndex(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  return -1;
}

const char* rootName(int index) {
  static const char* const names[] = {"HKCR", "HKCU", "HKLM"};
  return names[index];
}

// A key path resolved to the native view: root and upper-cased names.
struct KeyPath {
  LONG error = 0;
  int root = 0;
  std::vector<std::u16string> names;  // upper-cased, for lookup
  std::vector<std::u16string> shown;  // as written, for creation
};

// The 32-bit view of a 64-bit host: HKLM\SOFTWARE\X is HKLM\SOFTWARE\Wow6432Node\X and
// HKCR\CLSID is HKCR\Wow6432Node\CLSID, unless the 64-bit view is asked for.
void redirect(KeyPath& p, REGSAM view) {
  if (!S().host64 || (view & KEY_WOW64_64KEY)) return;
  auto insertAt = [&](size_t at) {
    p.names.insert(p.names.begin() + static_cast<long>(at), u"WOW6432NODE");
    p.shown.insert(p.shown.begin() + static_cast<long>(at), u"Wow6432Node");
  };
  if (p.root == 2 && p.names.size() >= 2 && p.names[0] == u"SOFTWARE" && p.names[1] != u"WOW6432NODE")
    insertAt(1);
  else if (p.root == 0 && !p.names.empty() && p.names[0] == u"CLSID")
    insertAt(0);
}

Key* walk(int root, const std::vector<std::u16string>& names) {
  Key* k = &S().roots[root];
  for (const auto& n : names) {
    auto it = k->subkeys.find(n);
    if (it == k->subkeys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

// The key an open handle names, or the error for a stale or unknown handle.
Key* keyOfHandle(HKEY key, LONG& error, HandleRec** rec = nullptr) {
  int root = rootIndex(key);
  if (root >= 0) {
    if (rec) *rec = nullptr;
    return &S().roots[root];
  }
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key);
  if (!h) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (rec) *rec = h;
  Key* k = walk(h->root, h->keyPath);
  if (!k || k->id != h->keyId) {
    error = ERROR_KEY_DELETED;
    return nullptr;
  }
  return k;
}

KeyPath resolve(HKEY base, LPCWSTR sub, REGSAM view) {
  KeyPath p;
  int root = rootIndex(base);
  if (root >= 0) {
    p.root = root;
  } else {
    HandleRec* h = nullptr;
    if (!keyOfHandle(base, p.error, &h)) return p;
    p.root = h->root;
    p.names = h->keyPath;
    Key* k = &S().roots[p.root];
    for (const auto& n : p.names) {
      k = k->subkeys[n].get();
      p.shown.push_back(k->name);
    }
  }
  std::u16string s = fromW(sub);
  if (!s.empty() && s[0] == u'\\') {
    p.error = ERROR_BAD_PATHNAME;
    return p;
  }
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(u'\\', pos);
    if (end == std::u16string::npos) end = s.size();
    if (end > pos) {
      p.shown.push_back(s.substr(pos, end - pos));
      p.names.push_back(upper(p.shown.back()));
    }
    pos = end + 1;
  }
  redirect(p, view);
  return p;
}

REGSAM mapGeneric(REGSAM access, REGSAM allowed) {
  REGSAM a = access & ~KEY_WOW64_RES;
  if (a & GENERIC_READ) a = (a & ~GENERIC_READ) | KEY_READ;
  if (a & GENERIC_EXECUTE) a = (a & ~GENERIC_EXECUTE) | KEY_READ;
  if (a & GENERIC_WRITE) a = (a & ~GENERIC_WRITE) | KEY_WRITE;
  if (a & GENERIC_ALL) a = (a & ~GENERIC_ALL) | KEY_ALL_ACCESS;
  if (a & MAXIMUM_ALLOWED) a = (a & ~MAXIMUM_ALLOWED) | (allowed & KEY_ALL_ACCESS);
  return a;
}

// Rights a handle holds; the predefined roots hold them all.
REGSAM rightsOf(HKEY key) {
  if (rootIndex(key) >= 0) return KEY_ALL_ACCESS;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key);
  return h ? h->access : 0;
}

LONG openKey(HKEY root, LPCWSTR subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // A predefined root with no subkey opens as itself.
  if (rootIndex(root) >= 0 && (!subKey || !*subKey)) {
    *result = root;
    return ERROR_SUCCESS;
  }
  KeyPath p = resolve(root, subKey, access);
  if (p.error) return p.error;
  Key* k = walk(p.root, p.names);
  if (!k) return ERROR_FILE_NOT_FOUND;
  REGSAM wanted = mapGeneric(access, k->allowed);
  if (wanted & ~k->allowed) return ERROR_ACCESS_DENIED;
  HandleRec h{Kind::Key};
  h.root = p.root;
  h.keyPath = p.names;
  h.keyId = k->id;
  h.access = wanted;
  *result = reinterpret_cast<HKEY>(newHandle(std::move(h)));
  return ERROR_SUCCESS;
}

LONG deleteKey(HKEY key, LPCWSTR subKey, REGSAM view) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  KeyPath p = resolve(key, subKey, view);
  if (p.error) return p.error;
  Key* k = walk(p.root, p.names);
  if (!k) return ERROR_FILE_NOT_FOUND;
  // Deleting opens the key for DELETE first; roots, protected keys and keys that still
  // have subkeys refuse.
  if (p.names.empty() || !(k->allowed & DELETE_) || k->denyDelete || !k->subkeys.empty())
    return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> parentNames(p.names.begin(), p.names.end() - 1);
  walk(p.root, parentNames)->subkeys.erase(p.names.back());
  return ERROR_SUCCESS;
}

Key& createPath(HKEY root, const std::u16string& path, bool native) {
  int r = rootIndex(root);
  if (r < 0) throw std::invalid_argument("sim: not a registry root");
  KeyPath p = resolve(root, path.c_str(), native ? KEY_WOW64_64KEY : 0);
  if (p.error) throw std::invalid_argument("sim: unusable key path " + utf8(path));
  Key* k = &S().roots[r];
  for (size_t i = 0; i < p.names.size(); ++i) {
    auto& slot = k->subkeys[p.names[i]];
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = p.shown[i];
      slot->id = S().nextKeyId++;
    }
    k = slot.get();
  }
  return *k;
}

Key* existingKey(HKEY root, const std::u16string& path, bool native) {
  if (rootIndex(root) < 0) return nullptr;
  KeyPath p = resolve(root, path.c_str(), native ? KEY_WOW64_64KEY : 0);
  return p.error ? nullptr : walk(p.root, p.names);
}

void listKeys(const Key& k, const std::string& prefix, std::vector<std::u16string>& out) {
  for (const auto& [name, child] : k.subkeys) {
    std::string path = prefix + "\\" + utf8(child->name);
    out.push_back(utf16(path));
    listKeys(*child, path, out);
  }
}

}  // namespace

void resetRegistry() {
  for (int i = 0; i < 3; ++i) S().roots[i].id = S().nextKeyId++;
  // The keys every Windows of this generation has.
  static const std::pair<HKEY, const char16_t*> standard[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {HKEY_LOCAL_MACHINE,
       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects"},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager"},
      {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services"},
      {HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {HKEY_CLASSES_ROOT, u"CLSID"},
  };
  for (const auto& [root, path] : standard) addKey(root, path, true);
}

LSTATUS DeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved) {
  LSTATUS r = injected("RegDeleteKeyExW") ? ERROR_ACCESS_DENIED
                                          : deleteKey(key, subKey, view & KEY_WOW64_RES);
  if (logging())
    record("RegDeleteKeyExW", Args().root(key).text(subKey).hex(view).dec(reserved), r);
  return r;
}

void removeValue(HKEY root, const std::u16string& path, const std::u16string& name) {
  if (Key* k = existingKey(root, path, true)) k->values.erase(upper(name));
}

bool allowProtectedRenames() {
  Key* k = existingKey(HKEY_LOCAL_MACHINE, kSessionManager, true);
  if (!k) return false;
  auto it = k->values.find(u"ALLOWPROTECTEDRENAMES");
  if (it == k->values.end()) return false;
  const sim::Value& v = it->second.value;
  return v.type == REG_DWORD && v.data.size() >= 4 && v.data[0] == 1 && v.data[1] == 0 &&
         v.data[2] == 0 && v.data[3] == 0;
}

}  // namespace detail

using namespace detail;

// ---- setup interface ----

void addKey(HKEY root, const std::u16string& path, bool native) { createPath(root, path, native); }

void setValue(HKEY root, const std::u16string& path, const std::u16string& name, DWORD type,
              const std::vector<BYTE>& data, bool native) {
  Key& k = createPath(root, path, native);
  auto& slot = k.values[upper(name)];
  if (slot.name.empty()) slot.name = name;
  slot.value = Value{type, data};
}

void setStringValue(HKEY root, const std::u16string& path, const std::u16string& name,
                    const std::u16string& text, bool native) {
  std::vector<BYTE> data;
  for (char16_t c : text + u'\0') {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  setValue(root, path, name, win::REG_SZ, data, native);
}

void setDwordValue(HKEY root, const std::u16string& path, const std::u16string& name,
                   DWORD value, bool native) {
  setValue(root, path, name, win::REG_DWORD,
           {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)},
           native);
}

void denyAccess(HKEY root, const std::u16string& path, win::REGSAM allowed, bool native) {
  createPath(root, path, native).allowed = allowed;
}
void denyDelete(HKEY root, const std::u16string& path, bool native) {
  createPath(root, path, native).denyDelete = true;
}
void denyEnumerate(HKEY root, const std::u16string& path, bool native) {
  createPath(root, path, native).denyEnumerate = true;
}

bool keyExists(HKEY root, const std::u16string& path, bool native) {
  return existingKey(root, path, native) != nullptr;
}

std::optional<Value> value(HKEY root, const std::u16string& path, const std::u16string& name,
                           bool native) {
  Key* k = existingKey(root, path, native);
  if (!k) return std::nullopt;
  auto it = k->values.find(upper(name));
  if (it == k->values.end()) return std::nullopt;
  return it->second.value;
}

std::vector<std::u16string> allKeys() {
  std::vector<std::u16string> out;
  for (int i = 0; i < 3; ++i) listKeys(S().roots[i], rootName(i), out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sim

// ---- the platform operations ----
namespace win {

using namespace sim::detail;

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  LSTATUS r;
  if (injected("RegOpenKeyExW")) {
    if (result) *result = nullptr;
    r = ERROR_ACCESS_DENIED;
  } else {
    r = openKey(root, subKey, access, result);
  }
  if (logging()) {
    std::string out;
    if (r == ERROR_SUCCESS && result) out = Args().root(*result).list[0];
    record("RegOpenKeyExW", Args().root(root).text(subKey).dec(options).hex(access), r, out);
  }
  return r;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  if (injected("RegQueryValueExW")) r = ERROR_ACCESS_DENIED;
  else if (reserved || (data && !dataSize)) r = ERROR_INVALID_PARAMETER;
  else if (!(k = keyOfHandle(key, r))) {
  } else if (!(rightsOf(key) & KEY_QUERY_VALUE)) r = ERROR_ACCESS_DENIED;
  else {
    auto it = k->values.find(upper(fromW(name)));
    if (it == k->values.end()) {
      r = ERROR_FILE_NOT_FOUND;
    } else {
      const sim::Value& v = it->second.value;
      auto size = static_cast<DWORD>(v.data.size());
      if (type) *type = v.type;
      if (data && *dataSize < size) r = ERROR_MORE_DATA;
      else if (data) std::copy(v.data.begin(), v.data.end(), data);
      if (dataSize) *dataSize = size;
    }
  }
  if (logging()) record("RegQueryValueExW", Args().root(key).text(name), r);
  return r;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  if (injected("RegSetValueExW")) r = ERROR_ACCESS_DENIED;
  else if (!(k = keyOfHandle(key, r))) {
  } else if (!(rightsOf(key) & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  else if (!data && dataSize) r = ERROR_NOACCESS;
  else {
    std::u16string n = fromW(name);
    auto& slot = k->values[upper(n)];
    if (slot.name.empty()) slot.name = n;
    slot.value = sim::Value{type, std::vector<BYTE>(data, data + dataSize)};
  }
  if (logging()) {
    Args a;
    a.root(key).text(name).dec(reserved).dec(type);
    if (type == REG_DWORD && data && dataSize == 4)
      a.hex(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
    else
      a.plain(std::to_string(dataSize) + " bytes");
    record("RegSetValueExW", std::move(a), r);
  }
  return r;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  if (injected("RegDeleteValueW")) r = ERROR_ACCESS_DENIED;
  else if (!(k = keyOfHandle(key, r))) {
  } else if (!(rightsOf(key) & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  else if (!k->values.erase(upper(fromW(name)))) r = ERROR_FILE_NOT_FOUND;
  if (logging()) record("RegDeleteValueW", Args().root(key).text(name), r);
  return r;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  LSTATUS r = injected("RegDeleteKeyW") ? ERROR_ACCESS_DENIED : deleteKey(key, subKey, 0);
  if (logging()) record("RegDeleteKeyW", Args().root(key).text(subKey), r);
  return r;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved,
                      LPWSTR className, DWORD* classLength, FILETIME* lastWrite) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  std::string out;
  if (injected("RegEnumKeyExW")) r = ERROR_ACCESS_DENIED;
  else if (reserved || !name || !nameLength) r = ERROR_INVALID_PARAMETER;
  else if (!(k = keyOfHandle(key, r))) {
  } else if (!(rightsOf(key) & KEY_ENUMERATE_SUB_KEYS) || k->denyEnumerate) r = ERROR_ACCESS_DENIED;
  else if (index >= k->subkeys.size()) r = ERROR_NO_MORE_ITEMS;
  else {
    auto it = k->subkeys.begin();
    std::advance(it, index);
    const std::u16string& n = it->second->name;
    // The length counts characters and must leave room for the terminator; when it does
    // not, it is left as it was.
    if (*nameLength <= n.size()) {
      r = ERROR_MORE_DATA;
    } else {
      std::copy(n.begin(), n.end(), name);
      name[n.size()] = 0;
      *nameLength = static_cast<DWORD>(n.size());
      if (className && classLength && *classLength > 0) className[0] = 0;
      if (classLength) *classLength = 0;
      if (lastWrite) *lastWrite = FILETIME{0, 0};
      if (logging()) out = sim::utf8(n);
    }
  }
  if (logging()) record("RegEnumKeyExW", Args().root(key).dec(index), r, out);
  return r;
}

LSTATUS RegCloseKey(HKEY key) {
  LSTATUS r = ERROR_SUCCESS;
  std::string name = logging() ? Args().root(key).list[0] : std::string();
  if (injected("RegCloseKey")) r = ERROR_ACCESS_DENIED;
  else if (rootIndex(key) >= 0) r = ERROR_SUCCESS;  // the predefined roots stay open
  else if (!findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key)) r = ERROR_INVALID_HANDLE;
  else S().handles.erase(reinterpret_cast<std::uintptr_t>(key));
  if (logging()) record("RegCloseKey", Args().plain(name), r);
  return r;
}

}  // namespace win
