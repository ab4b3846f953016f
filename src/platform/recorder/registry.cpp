// The recording binding's registry: a key deleted is gone with everything below it, a
// value deleted or written reads as the change left it; the key handles the cure code
// holds, with the path and access each was opened with. Key paths are compared with
// separators collapsed and ASCII letters folded; value names with ASCII letters folded.
#include "platform/recorder/state.h"
#include "text/wtext.h"

namespace win::record {
using namespace detail;
namespace {

// The key a handle names: a predefined root or a handle the cure code opened.
struct KeyRef {
  const WCHAR* shown;
  const WCHAR* id;
  REGSAM access;
};

bool IsRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE ||
         key == HKEY_USERS;
}

bool KeyOf(HKEY key, KeyRef& k) {
  if (IsRoot(key)) {
    k.shown = k.id = key == HKEY_CLASSES_ROOT   ? u"HKCR"
                     : key == HKEY_CURRENT_USER ? u"HKCU"
                     : key == HKEY_USERS        ? u"HKU"
                                                : u"HKLM";
    k.access = KEY_ALL_ACCESS;
    return true;
  }
  for (std::size_t i = 0; i < g.keys.count; ++i)
    if (g.keys.items[i].handle == key) {
      k.shown = g.keys.items[i].shown;
      k.id = g.keys.items[i].id;
      k.access = g.keys.items[i].access;
      return true;
    }
  return false;
}

// The id of `sub` below the key `base`: empty names dropped, ASCII folded.
WCHAR* SubkeyId(const WCHAR* base, const WCHAR* sub) {
  const std::size_t n = hc::TextLength(base), m = hc::TextLength(sub);
  auto* out = static_cast<WCHAR*>(Allocate((n + m + 2) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, base, n * sizeof(WCHAR));
  std::size_t at = n;
  for (std::size_t i = 0; i < m; ++i) {
    if (sub[i] == u'\\') continue;
    if (i == 0 || sub[i - 1] == u'\\') out[at++] = u'\\';
    out[at++] = hc::AsciiLower(sub[i]);
  }
  out[at] = 0;
  return out;
}

WCHAR* SubkeyShown(const WCHAR* base, const WCHAR* sub) {
  if (!sub || !*sub) return Copy(base);
  WCHAR* withSeparator = Join(base, hc::TextLength(base), u"\\");
  WCHAR* out = withSeparator ? Join(withSeparator, hc::TextLength(withSeparator), sub) : nullptr;
  std::free(withSeparator);
  return out;
}

bool KeyGone(const WCHAR* id) {
  for (std::size_t i = 0; i < g.deletedKeys.count; ++i) {
    const WCHAR* d = g.deletedKeys.items[i];
    if (hc::AsciiEqualNoCase(id, d) || Below(id, d)) return true;
  }
  return false;
}

// Deleted keys right below `id`.
DWORD DeletedChildren(const WCHAR* id) {
  DWORD n = 0;
  for (std::size_t i = 0; i < g.deletedKeys.count; ++i) {
    std::size_t at = 0;
    const WCHAR* d = g.deletedKeys.items[i];
    if (!Below(d, id, &at)) continue;
    bool direct = true;
    for (const WCHAR* p = d + at + 1; *p; ++p)
      if (*p == u'\\') direct = false;
    if (direct) ++n;
  }
  return n;
}

ValueEntry* FindValue(const WCHAR* keyId, const WCHAR* name) {
  for (std::size_t i = 0; i < g.values.count; ++i)
    if (hc::AsciiEqualNoCase(g.values.items[i].keyId, keyId) &&
        hc::AsciiEqualNoCase(g.values.items[i].name, name ? name : u""))
      return &g.values.items[i];
  return nullptr;
}

ValueEntry* ValueFor(const WCHAR* keyId, const WCHAR* name) {
  if (ValueEntry* v = FindValue(keyId, name)) return v;
  ValueEntry* v = g.values.Add();
  if (!v) return nullptr;
  v->keyId = Copy(keyId);
  v->name = Copy(name ? name : u"");
  if (!v->keyId || !v->name) {
    std::free(v->keyId);
    std::free(v->name);
    --g.values.count;
    return nullptr;
  }
  return v;
}

// Whether the value is there as the host would hold it now, asked through a handle of
// our own, since the cure code's handle may not be allowed to read. `data` (`size` bytes)
// receives its data when it fits (`filled`); `size` gets its size.
bool ValueThere(HKEY key, const WCHAR* keyId, LPCWSTR name, DWORD& type, BYTE* data,
                DWORD& size, bool& filled) {
  filled = false;
  if (ValueEntry* v = FindValue(keyId, name)) {
    if (v->gone) return false;
    type = v->type;
    filled = v->size <= size;
    if (filled && v->size) std::memcpy(data, v->data, v->size);
    size = v->size;
    return true;
  }
  HKEY reader = nullptr;
  if (host::RegOpenKeyExW(key, u"", 0, KEY_QUERY_VALUE, &reader) != ERROR_SUCCESS) return false;
  const LSTATUS r = host::RegQueryValueExW(reader, name, nullptr, &type, data, &size);
  if (reader != key) host::RegCloseKey(reader);
  filled = r == ERROR_SUCCESS;
  return r == ERROR_SUCCESS || r == ERROR_MORE_DATA;
}

// The id of `subKey` below a key the cure code holds open (`id`, owned), or the error
// when that key or the subkey was deleted.
LSTATUS LiveSubkey(const KeyRef& k, LPCWSTR subKey, WCHAR*& id) {
  id = nullptr;
  if (KeyGone(k.id)) return ERROR_KEY_DELETED;
  id = SubkeyId(k.id, subKey);
  if (!id) return ERROR_NOT_ENOUGH_MEMORY;
  if (!KeyGone(id)) return ERROR_SUCCESS;
  std::free(id);
  id = nullptr;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

// ---- Queries ----

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  KeyRef base;
  if (!KeyOf(root, base)) return host::RegOpenKeyExW(root, subKey, options, access, result);
  if (result) *result = nullptr;
  WCHAR* id = nullptr;
  if (LSTATUS gone = LiveSubkey(base, subKey, id)) return gone;
  const LSTATUS r = host::RegOpenKeyExW(root, subKey, options, access, result);
  KeyRef opened;
  if (r != ERROR_SUCCESS || !result || KeyOf(*result, opened)) {
    std::free(id);  // failed, or a predefined root opened as itself
    return r;
  }
  KeyHandle* h = g.keys.Add();
  if (!h) {
    std::free(id);
    return r;
  }
  h->handle = *result;
  h->id = id;
  h->shown = SubkeyShown(base.shown, subKey);
  h->access = access;
  return r;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
  KeyRef k;
  if (!KeyOf(key, k)) return host::RegQueryValueExW(key, name, reserved, type, data, dataSize);
  if (KeyGone(k.id)) return ERROR_KEY_DELETED;
  ValueEntry* v = FindValue(k.id, name);
  if (!v) return host::RegQueryValueExW(key, name, reserved, type, data, dataSize);
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (v->gone) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  LSTATUS r = ERROR_SUCCESS;
  if (data && *dataSize < v->size) r = ERROR_MORE_DATA;
  else if (data && v->size) std::memcpy(data, v->data, v->size);
  if (dataSize) *dataSize = v->size;
  return r;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved,
                      LPWSTR className, DWORD* classLength, FILETIME* lastWrite) {
  KeyRef k;
  const bool known = KeyOf(key, k);
  if (known && KeyGone(k.id)) return ERROR_KEY_DELETED;
  if (!known || DeletedChildren(k.id) == 0)
    return host::RegEnumKeyExW(key, index, name, nameLength, reserved, className, classLength,
                               lastWrite);
  // The host's subkeys, those recorded as deleted passed over.
  DWORD visible = 0;
  for (DWORD i = 0;; ++i) {
    WCHAR child[256];
    DWORD length = 256;
    const LSTATUS r = host::RegEnumKeyExW(key, i, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    WCHAR* id = SubkeyId(k.id, child);
    if (!id) return ERROR_NOT_ENOUGH_MEMORY;
    const bool gone = KeyGone(id);
    std::free(id);
    if (gone) continue;
    if (visible++ == index)
      return host::RegEnumKeyExW(key, i, name, nameLength, reserved, className, classLength,
                                 lastWrite);
  }
}

// The host's count, less the subkeys recorded as deleted.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved,
                         DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                         DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                         DWORD* securityDescriptor, FILETIME* lastWrite) {
  KeyRef k;
  const bool known = KeyOf(key, k);
  if (known && KeyGone(k.id)) return ERROR_KEY_DELETED;
  const LSTATUS r = host::RegQueryInfoKeyW(key, className, classLength, reserved, subKeys,
                                           maxSubKeyLength, maxClassLength, values,
                                           maxValueNameLength, maxValueLength,
                                           securityDescriptor, lastWrite);
  if (r == ERROR_SUCCESS && known && subKeys) {
    const DWORD gone = DeletedChildren(k.id);
    *subKeys = *subKeys > gone ? *subKeys - gone : 0;
  }
  return r;
}

LSTATUS RegCloseKey(HKEY key) {
  for (std::size_t i = 0; i < g.keys.count; ++i)
    if (g.keys.items[i].handle == key) {
      std::free(g.keys.items[i].id);
      std::free(g.keys.items[i].shown);
      g.keys.RemoveAt(i);
      break;
    }
  return host::RegCloseKey(key);
}

// ---- Changes: recorded, and answered ----

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  KeyRef k{};
  LSTATUS r = ERROR_SUCCESS;
  bool changed = true;
  if (!KeyOf(key, k)) r = ERROR_INVALID_HANDLE;
  else if (KeyGone(k.id)) r = ERROR_KEY_DELETED;
  else if (!(k.access & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  else if (!data && dataSize) r = ERROR_NOACCESS;
  if (r == ERROR_SUCCESS) {
    // Writing what is there already changes nothing.
    DWORD oldType = 0;
    BYTE old[64];
    DWORD oldSize = sizeof old;
    bool filled = false;
    if (ValueThere(key, k.id, name, oldType, old, oldSize, filled) && filled && oldType == type &&
        oldSize == dataSize && (!dataSize || std::memcmp(old, data, dataSize) == 0))
      changed = false;
    ValueEntry* v = ValueFor(k.id, name);
    BYTE* copy = static_cast<BYTE*>(Allocate(dataSize));
    if (!v || !copy) {
      std::free(copy);
      r = ERROR_NOT_ENOUGH_MEMORY;
    } else {
      if (dataSize) std::memcpy(copy, data, dataSize);
      std::free(v->data);
      v->gone = false;
      v->type = type;
      v->data = copy;
      v->size = dataSize;
    }
  }
  Change* c = Record(Kind::SetValue, "RegSetValueExW", r, r == ERROR_SUCCESS && changed);
  Texts(c, k.shown ? k.shown : u"?", name);
  if (c) {
    c->number[0] = type;
    c->number[1] = reserved;
    c->data = static_cast<BYTE*>(Allocate(dataSize));
    if (c->data && data && dataSize) std::memcpy(c->data, data, dataSize);
    c->dataSize = data ? dataSize : 0;
  }
  return r;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
  KeyRef k{};
  LSTATUS r = ERROR_SUCCESS;
  if (!KeyOf(key, k)) r = ERROR_INVALID_HANDLE;
  else if (KeyGone(k.id)) r = ERROR_KEY_DELETED;
  else if (!(k.access & KEY_SET_VALUE)) r = ERROR_ACCESS_DENIED;
  else {
    DWORD type = 0, size = 0;
    bool filled = false;
    if (!ValueThere(key, k.id, name, type, nullptr, size, filled)) r = ERROR_FILE_NOT_FOUND;
  }
  if (r == ERROR_SUCCESS) {
    if (ValueEntry* v = ValueFor(k.id, name)) v->gone = true;
    else r = ERROR_NOT_ENOUGH_MEMORY;
  }
  Texts(Record(Kind::DeleteValue, "RegDeleteValueW", r, r == ERROR_SUCCESS), k.shown ? k.shown : u"?",
        name);
  return r;
}

// ntdll's, as GetProcAddress hands it out: the key the handle was opened by goes, a link
// opened as itself as the link (the key it names stays).
NTSTATUS HC_WINAPI NtDeleteKey(HKEY key) {
  KeyRef k{};
  NTSTATUS r = STATUS_SUCCESS;
  const bool root = IsRoot(key);
  DWORD subkeys = 0;
  if (root || !KeyOf(key, k)) r = STATUS_INVALID_HANDLE;  // the roots are no handles of the kernel
  else if (KeyGone(k.id)) r = STATUS_KEY_DELETED;
  else if (!(k.access & DELETE_)) r = STATUS_ACCESS_DENIED;
  else if (const LSTATUS refused = host::KeyHandleDeletion(key, &subkeys))
    r = refused == ERROR_KEY_DELETED ? STATUS_KEY_DELETED : STATUS_ACCESS_DENIED;
  else if (subkeys > DeletedChildren(k.id)) r = STATUS_CANNOT_DELETE;
  else if (WCHAR** slot = g.deletedKeys.Add()) {
    *slot = Copy(k.id);
    if (!*slot) --g.deletedKeys.count, r = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    r = STATUS_INSUFFICIENT_RESOURCES;
  }
  // Shown as a subkey of its parent.
  const WCHAR* shown = k.shown ? k.shown : u"?";
  std::size_t cut = hc::TextLength(shown);
  while (cut > 0 && shown[cut - 1] != u'\\') --cut;
  Change* c = Record(Kind::DeleteKey, "NtDeleteKey", r, r == STATUS_SUCCESS);
  if (c) {
    c->text[0] = cut ? Join(shown, cut - 1) : Copy(shown);
    c->text[1] = cut ? Copy(shown + cut) : nullptr;
  }
  return r;
}

}  // namespace win::record
