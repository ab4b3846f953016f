// The registry operations of platform.h on the simulated host: keys opened, closed,
// enumerated and deleted (through a handle, as ntdll's NtDeleteKey does),
// values read, written and deleted; and what the recorder asks before it answers a
// deletion. Handles carry the rights they were opened with; a handle to a key deleted
// since reports the deletion. Registry calls return their error and leave the thread's
// last error alone.
#include "sim/registry.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_READ = 0x80000000u, GENERIC_WRITE = 0x40000000,
                 GENERIC_EXECUTE = 0x20000000, GENERIC_ALL = 0x10000000;

// A value's name as its key's table holds it.
std::u16string_view upperName(LPCWSTR name, std::u16string& buffer) {
  buffer.clear();
  if (name)
    for (LPCWSTR c = name; *c; ++c) buffer += upperAscii(*c);
  return buffer;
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

LONG openKey(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // A predefined root with no subkey opens as itself.
  if (rootIndex(root) >= 0 && (!subKey || !*subKey)) {
    *result = root;
    return ERROR_SUCCESS;
  }
  KeyPath p;
  resolve(root, subKey, access, p);
  if (p.error) return p.error;
  LONG error = 0;
  Key* k = walkLinks(p, (options & REG_OPTION_OPEN_LINK) != 0, access, error);
  if (!k) return error;
  REGSAM wanted = mapGeneric(access, k->allowed);
  if (wanted & ~k->allowed) return ERROR_ACCESS_DENIED;
  HandleRec h{Kind::Key};
  h.root = p.root;
  h.keyId = k->id;
  h.access = wanted;
  *result = reinterpret_cast<HKEY>(newHandle(std::move(h)));
  return ERROR_SUCCESS;
}

}  // namespace

// ntdll's NtDeleteKey: the key the handle names goes, a link opened as itself too; the
// handle stays open, and every later use of it finds the key deleted.
NTSTATUS HC_WINAPI DeleteKeyNt(HKEY key) {
  NTSTATUS r = STATUS_SUCCESS;
  HandleRec* h = rootIndex(key) >= 0 ? nullptr : findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key);
  auto live = h ? S().liveKeys.find(h->keyId) : S().liveKeys.end();
  if (injected("NtDeleteKey")) r = STATUS_ACCESS_DENIED;
  else if (!h) r = STATUS_INVALID_HANDLE;  // the predefined roots are no handles of the kernel
  else if (live == S().liveKeys.end()) r = STATUS_KEY_DELETED;
  else if (!(h->access & DELETE_) || live->second->denyDelete) r = STATUS_ACCESS_DENIED;
  else if (!live->second->subkeys.empty() || !live->second->parent) r = STATUS_CANNOT_DELETE;
  else removeKey(*live->second);
  if (logging()) record("NtDeleteKey", Args().root(key), r);
  return r;
}

}  // namespace detail
}  // namespace sim

// ---- the platform operations ----
namespace win {

using namespace sim::detail;

// ---- the host's registry queries and changes (host.h) ----
namespace host {

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  LSTATUS r;
  if (injected("RegOpenKeyExW")) {
    if (result) *result = nullptr;
    r = ERROR_ACCESS_DENIED;
  } else {
    r = openKey(root, subKey, options, access, result);
  }
  if (logging()) {
    Args out;
    if (r == ERROR_SUCCESS && result) out.root(*result);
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
    std::u16string buffer;
    auto it = k->values.find(upperName(name, buffer));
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
  else {
    std::u16string buffer;
    auto it = k->values.find(upperName(name, buffer));
    if (it == k->values.end()) r = ERROR_FILE_NOT_FOUND;
    else k->values.erase(it);
  }
  if (logging()) record("RegDeleteValueW", Args().root(key).text(name), r);
  return r;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved,
                      LPWSTR className, DWORD* classLength, FILETIME* lastWrite) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  Args out;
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
      if (logging()) out.text(n);
    }
  }
  if (logging()) record("RegEnumKeyExW", Args().root(key).dec(index), r, out);
  return r;
}

LSTATUS RegCloseKey(HKEY key) {
  LSTATUS r = ERROR_SUCCESS;
  Args name;
  if (logging()) name.root(key);  // the name it had before it was closed
  if (injected("RegCloseKey")) r = ERROR_ACCESS_DENIED;
  else if (rootIndex(key) >= 0) r = ERROR_SUCCESS;  // the predefined roots stay open
  else if (!findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key)) r = ERROR_INVALID_HANDLE;
  else closeHandle(reinterpret_cast<std::uintptr_t>(key));
  if (logging()) record("RegCloseKey", name, r);
  return r;
}

// Needs the right to query values, as Windows asks; only the counts the system uses are
// answered, the rest as 0.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved,
                         DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                         DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                         DWORD* securityDescriptor, FILETIME* lastWrite) {
  LSTATUS r = ERROR_SUCCESS;
  Key* k = nullptr;
  Args out;
  if (injected("RegQueryInfoKeyW")) r = ERROR_ACCESS_DENIED;
  else if (reserved || (className && !classLength)) r = ERROR_INVALID_PARAMETER;
  else if (!(k = keyOfHandle(key, r))) {
  } else if (!(rightsOf(key) & KEY_QUERY_VALUE)) r = ERROR_ACCESS_DENIED;
  else {
    if (className && *classLength > 0) className[0] = 0;
    if (classLength) *classLength = 0;
    for (DWORD* zero : {maxSubKeyLength, maxClassLength, maxValueNameLength, maxValueLength,
                        securityDescriptor})
      if (zero) *zero = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(k->subkeys.size());
    if (values) *values = static_cast<DWORD>(k->values.size());
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    if (logging()) out.dec(static_cast<DWORD>(k->subkeys.size()));
  }
  if (logging()) record("RegQueryInfoKeyW", Args().root(key), r, out);
  return r;
}

// What NtDeleteKey checks on the key the handle names, the handle's own right to delete aside.
LSTATUS KeyHandleDeletion(HKEY key, DWORD* subkeys) {
  if (subkeys) *subkeys = 0;
  LSTATUS r = ERROR_SUCCESS;
  HandleRec* h = rootIndex(key) >= 0 ? nullptr : findHandle(reinterpret_cast<std::uintptr_t>(key), Kind::Key);
  auto live = h ? S().liveKeys.find(h->keyId) : S().liveKeys.end();
  if (!h) r = ERROR_INVALID_HANDLE;
  else if (live == S().liveKeys.end()) r = ERROR_KEY_DELETED;
  else if (!live->second->parent || live->second->denyDelete) r = ERROR_ACCESS_DENIED;
  else if (subkeys) *subkeys = static_cast<DWORD>(live->second->subkeys.size());
  if (logging()) record("KeyHandleDeletion", Args().root(key), r);
  return r;
}

}  // namespace host

}  // namespace win
