// The registry of the simulated host: its key tree, how a key path is read into it, and
// the setup of a test's keys and values (host.h).
//
// Four roots (HKCR, HKCU, HKLM, and HKU for the hives of other users, each under its
// SID, with its classes under "<SID>_Classes"; the simulated user's own hive is HKCU
// alone); names compare with ASCII-only folding. Key paths may
// hold doubled or trailing backslashes but may not start with one. A 64-bit host shows
// the cleaner its 32-bit view (Wow6432Node), except for the keys both views share.
//
// A registry link is a key whose "SymbolicLinkValue" (REG_LINK) names another key by its
// native name ("\Registry\Machine\..." or "\Registry\User\<SID>\...": the token user's
// SID names HKCU, any other SID a hive of HKU).
// Every name on a path that is a link is read at its target, the last one too unless it
// is opened with REG_OPTION_OPEN_LINK.
#include <algorithm>

#include "sim/registry.h"

namespace sim {
namespace detail {

using namespace win;

int rootIndex(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  if (key == HKEY_USERS) return 3;
  return -1;
}

namespace {

constexpr LONG ERROR_BAD_PATHNAME = 161;

const char* rootName(int index) {
  static const char* const names[] = {"HKCR", "HKCU", "HKLM", "HKU"};
  return names[index];
}

constexpr std::u16string_view kMachinePrefix = u"\\REGISTRY\\MACHINE";
constexpr std::u16string_view kUserPrefix = u"\\REGISTRY\\USER\\";
constexpr LONG ERROR_CANT_RESOLVE_FILENAME = 1921;

// The keys below HKLM\SOFTWARE that 64-bit Windows 7 keeps as one for 32- and 64-bit
// programs (upper-cased, one name per level), as a Wine 64-bit prefix links them too.
const std::vector<std::vector<std::u16string_view>> kSharedKeys = {
    {u"MICROSOFT", u"CLIENTS"},
    {u"MICROSOFT", u"CRYPTOGRAPHY", u"CALAIS", u"CURRENT"},
    {u"MICROSOFT", u"CRYPTOGRAPHY", u"CALAIS", u"READERS"},
    {u"MICROSOFT", u"CRYPTOGRAPHY", u"SERVICES"},
    {u"MICROSOFT", u"CTF", u"SYSTEMSHARED"},
    {u"MICROSOFT", u"CTF", u"TIP"},
    {u"MICROSOFT", u"DFS"},
    {u"MICROSOFT", u"DRIVER SIGNING"},
    {u"MICROSOFT", u"ENTERPRISECERTIFICATES"},
    {u"MICROSOFT", u"EVENTSYSTEM"},
    {u"MICROSOFT", u"MSMQ"},
    {u"MICROSOFT", u"NON-DRIVER SIGNING"},
    {u"MICROSOFT", u"NOTEPAD", u"DEFAULTFONTS"},
    {u"MICROSOFT", u"OLE"},
    {u"MICROSOFT", u"RAS"},
    {u"MICROSOFT", u"RPC"},
    {u"MICROSOFT", u"SYSTEMCERTIFICATES"},
    {u"MICROSOFT", u"TERMSERVLICENSING"},
    {u"MICROSOFT", u"TRANSACTION SERVER"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"APP PATHS"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"CONTROL PANEL", u"CURSORS", u"SCHEMES"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"EXPLORER", u"AUTOPLAYHANDLERS"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"EXPLORER", u"DRIVEICONS"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"EXPLORER", u"KINDMAP"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"GROUP POLICY"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"POLICIES"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"PREVIEWHANDLERS"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"SETUP"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"TELEPHONY", u"LOCATIONS"},
    {u"MICROSOFT", u"WINDOWS", u"CURRENTVERSION", u"TIME ZONES"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"CONSOLE"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"FONTDPI"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"FONTLINK"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"FONTMAPPER"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"FONTS"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"FONTSUBSTITUTES"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"GRE_INITIALIZE"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"IMAGE FILE EXECUTION OPTIONS"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"LANGUAGEPACK"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"NETWORKCARDS"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"PERFLIB"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"PORTS"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"PRINT"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"PROFILELIST"},
    {u"MICROSOFT", u"WINDOWS NT", u"CURRENTVERSION", u"TIME ZONES"},
    {u"POLICIES"},
    {u"REGISTERED APPLICATIONS"},
};

// True when the path below HKLM\SOFTWARE lies in a key both views share.
bool sharedByBothViews(const NameList& names) {
  for (const auto& shared : kSharedKeys) {
    if (names.size() < shared.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < shared.size() && same; ++i) same = names[i + 1] == shared[i];
    if (same) return true;
  }
  return false;
}

// The 32-bit view of a 64-bit host: HKLM\SOFTWARE\X is HKLM\SOFTWARE\Wow6432Node\X and
// HKCR\CLSID is HKCR\Wow6432Node\CLSID, unless the 64-bit view is asked for or the key is
// one both views share.
void redirect(KeyPath& p, REGSAM view) {
  if (!S().host64 || (view & KEY_WOW64_64KEY)) return;
  auto insertAt = [&](size_t at) {
    p.names.insert(at, u"WOW6432NODE");
    p.shown.insert(at, u"Wow6432Node");
  };
  if (p.root == 2 && p.names.size() >= 2 && p.names[0] == u"SOFTWARE" && p.names[1] != u"WOW6432NODE" &&
      !sharedByBothViews(p.names))
    insertAt(1);
  else if (p.root == 0 && !p.names.empty() && p.names[0] == u"CLSID")
    insertAt(0);
  else if (p.root == 3 && p.names.size() >= 2 && p.names[1] == u"CLSID" && p.names[0].size() > 8 &&
           p.names[0].substr(p.names[0].size() - 8) == u"_CLASSES")
    insertAt(1);  // a user's own classes, as HKCR shows them merged
}

Key* walk(int root, const NameList& names, size_t count) {
  Key* k = &S().roots[root];
  for (size_t i = 0; i < count; ++i) {
    auto it = k->subkeys.find(names[i]);
    if (it == k->subkeys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

Key* walk(int root, const NameList& names) {
  return walk(root, names, names.size());
}

// The root and names a link's value leads to; false when it names no key of this host.
bool linkTarget(const Key& link, int& root, std::vector<std::u16string>& names) {
  auto it = link.values.find(u"SYMBOLICLINKVALUE");
  if (it == link.values.end() || it->second.value.type != REG_LINK) return false;
  const std::vector<BYTE>& data = it->second.value.data;
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) text += upperAscii(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  std::u16string_view rest(text);
  std::u16string sid = upper(S().userSid);
  if (rest.substr(0, kMachinePrefix.size()) == kMachinePrefix) {
    root = 2;
    rest.remove_prefix(kMachinePrefix.size());
  } else if (rest.substr(0, kUserPrefix.size()) == kUserPrefix &&
             rest.substr(kUserPrefix.size(), sid.size()) == sid &&
             (rest.size() == kUserPrefix.size() + sid.size() || rest[kUserPrefix.size() + sid.size()] == u'\\')) {
    root = 1;
    rest.remove_prefix(kUserPrefix.size() + sid.size());
  } else if (rest.substr(0, kUserPrefix.size()) == kUserPrefix) {
    root = 3;  // another user's hive: its SID is the first name
    rest.remove_prefix(kUserPrefix.size() - 1);
  } else {
    return false;
  }
  if (!rest.empty() && rest[0] != u'\\') return false;
  names.clear();
  for (size_t pos = 0; pos <= rest.size();) {
    size_t end = rest.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = rest.size();
    if (end > pos) names.emplace_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  return true;
}

// Reads the path on from the link at names[at - 1]: its target's names, then the names
// after it, in the view the open asks for.
bool readThrough(KeyPath& p, const Key& link, size_t at, REGSAM view) {
  int root = 0;
  std::vector<std::u16string> target;
  if (!linkTarget(link, root, target)) return false;
  NameList names, shown;
  for (const auto& name : target) {
    p.linkNames.push_back(name);  // upper-cased already; shown as the link spells it
    names.push_back(p.linkNames.back());
    shown.push_back(p.linkNames.back());
  }
  for (size_t i = at; i < p.names.size(); ++i) {
    names.push_back(p.names[i]);
    shown.push_back(p.shown[i]);
  }
  p.root = root;
  p.names = names;
  p.shown = shown;
  redirect(p, view);
  return true;
}

}  // namespace

// The key a path names, read through every link on the way; the last name is opened as
// itself when `openLink`.
Key* walkLinks(KeyPath& p, bool openLink, REGSAM view, LONG& error) {
  for (int hop = 0; hop < 32; ++hop) {
    Key* k = &S().roots[p.root];
    const Key* link = nullptr;
    size_t i = 0;
    for (; i < p.names.size() && !link; ++i) {
      auto it = k->subkeys.find(p.names[i]);
      if (it == k->subkeys.end()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      k = it->second.get();
      if (k->link && (i + 1 < p.names.size() || !openLink)) link = k;
    }
    if (!link) return k;
    if (!readThrough(p, *link, i, view)) {
      error = ERROR_FILE_NOT_FOUND;  // a link to a key no hive holds
      return nullptr;
    }
  }
  error = ERROR_CANT_RESOLVE_FILENAME;  // a loop of links
  return nullptr;
}

// The key an open handle names, or the error for a stale or unknown handle.
Key* keyOfHandle(HKEY key, LONG& error, HandleRec** rec) {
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
  // Keys never move: the key with the handle's id is the one it was opened on, unless
  // that key was deleted (a key made again at the same path has an id of its own).
  auto it = S().liveKeys.find(h->keyId);
  if (it == S().liveKeys.end()) {
    error = ERROR_KEY_DELETED;
    return nullptr;
  }
  return it->second;
}

void resolve(HKEY base, LPCWSTR sub, REGSAM view, KeyPath& p) {
  int root = rootIndex(base);
  if (root >= 0) {
    p.root = root;
  } else {
    HandleRec* h = nullptr;
    Key* k = keyOfHandle(base, p.error, &h);
    if (!k) return;
    p.root = h->root;
    // The names from the root down to the handle's key.
    for (Key* up = k; up->parent; up = up->parent) {
      p.names.push_back(up->upperName);
      p.shown.push_back(up->name);
    }
    p.names.reverse();
    p.shown.reverse();
  }
  std::u16string_view s = sub ? std::u16string_view(sub) : std::u16string_view();
  if (!s.empty() && s[0] == u'\\') {
    p.error = ERROR_BAD_PATHNAME;
    return;
  }
  // Upper-cased and as written, side by side in one buffer that no longer grows.
  p.text.reserve(2 * s.size());
  for (char16_t c : s) p.text += upperAscii(c);
  p.text += s;
  std::u16string_view upperText(p.text.data(), s.size());
  std::u16string_view shownText(p.text.data() + s.size(), s.size());
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = s.size();
    if (end > pos) {
      p.shown.push_back(shownText.substr(pos, end - pos));
      p.names.push_back(upperText.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  redirect(p, view);
}

// Takes a key that has no subkeys out of its parent; handles to it see it deleted.
void removeKey(Key& k) {
  S().liveKeys.erase(k.id);
  Key* parent = k.parent;
  parent->subkeys.erase(parent->subkeys.find(k.upperName));
}

namespace {

Key& createPath(HKEY root, const std::u16string& path, bool native) {
  int r = rootIndex(root);
  if (r < 0) throw std::invalid_argument("sim: not a registry root");
  KeyPath p;
  resolve(root, path.c_str(), native ? KEY_WOW64_64KEY : 0, p);
  if (p.error) throw std::invalid_argument("sim: unusable key path " + utf8(path));
  Key* k = &S().roots[r];
  for (size_t i = 0; i < p.names.size(); ++i) {
    if (k->link) throw std::invalid_argument("sim: a link has no subkeys: " + utf8(path));
    auto it = k->subkeys.find(p.names[i]);
    if (it == k->subkeys.end()) {
      auto made = std::make_unique<Key>();
      made->name = p.shown[i];
      made->upperName = p.names[i];
      made->parent = k;
      made->id = S().nextKeyId++;
      S().liveKeys[made->id] = made.get();
      it = k->subkeys.emplace(std::u16string(p.names[i]), std::move(made)).first;
    }
    k = it->second.get();
  }
  return *k;
}

Key* existingKey(HKEY root, const std::u16string& path, bool native) {
  if (rootIndex(root) < 0) return nullptr;
  KeyPath p;
  resolve(root, path.c_str(), native ? KEY_WOW64_64KEY : 0, p);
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
  for (int i = 0; i < 4; ++i) {
    S().roots[i].id = S().nextKeyId++;
    S().liveKeys[S().roots[i].id] = &S().roots[i];
  }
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

// The boot-time list is a value of Session Manager, which MoveFileExW opens with full
// access to append to it: a key that refuses that (to a user who is not an
// administrator, or by a changed ACL) refuses every boot-time entry.
bool bootListWritable() {
  Key* k = existingKey(HKEY_LOCAL_MACHINE, kSessionManager, true);
  return !k || (KEY_ALL_ACCESS & ~k->allowed) == 0;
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

void addRegistryLink(HKEY root, const std::u16string& path, HKEY targetRoot,
                     const std::u16string& targetPath, bool native) {
  // The target's native name; HKCR is a view of two hives, not a hive a link can name.
  const int target = rootIndex(targetRoot);
  if (target != 1 && target != 2 && target != 3)
    throw std::invalid_argument("sim: a link names a key of HKLM, HKCU or HKU");
  KeyPath p;
  resolve(targetRoot, targetPath.c_str(), native ? KEY_WOW64_64KEY : 0, p);
  if (p.error) throw std::invalid_argument("sim: unusable key path " + utf8(targetPath));
  std::u16string text = target == 2   ? u"\\Registry\\Machine"
                        : target == 3 ? u"\\Registry\\User"
                                      : u"\\Registry\\User\\" + S().userSid;
  for (size_t i = 0; i < p.shown.size(); ++i) text += u"\\" + std::u16string(p.shown[i]);
  Key& k = createPath(root, path, native);
  if (!k.subkeys.empty()) throw std::invalid_argument("sim: a link cannot hide the subkeys of " + utf8(path));
  k.link = true;
  k.values.clear();
  std::vector<BYTE> data;  // UTF-16 without a terminator
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  k.values[u"SYMBOLICLINKVALUE"] = NamedValue{u"SymbolicLinkValue", Value{REG_LINK, data}};
}

namespace {
// Every key below `k` first, then `k`: handles open on any of them see them deleted.
void removeTree(Key& k) {
  while (!k.subkeys.empty()) removeTree(*k.subkeys.begin()->second);
  removeKey(k);
}
}  // namespace

bool swapKeyForLink(HKEY root, const std::u16string& path, HKEY targetRoot,
                    const std::u16string& targetPath, bool native) {
  Key* k = existingKey(root, path, native);
  if (!k || k->link || !k->parent) return false;
  removeTree(*k);
  addRegistryLink(root, path, targetRoot, targetPath, native);
  return true;
}

bool isRegistryLink(HKEY root, const std::u16string& path, bool native) {
  const Key* k = existingKey(root, path, native);
  return k && k->link;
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
  for (int i = 0; i < 4; ++i) listKeys(S().roots[i], rootName(i), out);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sim
