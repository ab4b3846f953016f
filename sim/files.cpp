// Files and folders of the simulated host, and the file operations of platform.h.
//
// Paths are read as Windows reads them for the cleaner: '/' and '\' both separate, a run
// of separators is one, "." and ".." are resolved, trailing dots and blanks of a name are
// dropped, a path starting with one backslash is on the current drive (C:). A relative
// path is refused: the host's current folder is not modelled, and a path that would
// land in it by accident must never reach a file. Names compare with ASCII-only folding.
#include <algorithm>

#include "sim/state.h"

namespace sim {
namespace detail {

using namespace win;

namespace {

constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
// The shell's own result codes for a rename it refuses.
constexpr int DE_SOURCE_MISSING = 0x402;  // what the shell returns for a missing source
constexpr int DE_MANYSRC1DEST = 0x72;
constexpr int DE_DIFFDIR = 0x73;
constexpr int DE_INVALIDFILES = 0x7C;

// A path resolved to the native view.
struct Target {
  DWORD error = 0;                   // nonzero: the path itself is refused
  std::vector<std::u16string> comps;  // drive ("C:") and names
  std::u16string key;                // folded native path
  std::u16string display;            // native path as written
  bool trailing = false;             // written with a trailing separator
};

std::u16string join(const std::vector<std::u16string>& comps, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += u'\\';
    out += comps[i];
  }
  return out;
}

bool badNameChar(char16_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
         c == u'?' || c == u'*';
}

// Splits a path into its drive and names, as Windows normalises it.
DWORD parse(const std::u16string& raw, std::vector<std::u16string>& comps, bool& trailing) {
  if (raw.empty()) return ERROR_PATH_NOT_FOUND;
  if (raw.size() >= static_cast<size_t>(MAX_PATH)) return ERROR_FILENAME_EXCED_RANGE;
  std::u16string s(raw);
  std::replace(s.begin(), s.end(), u'/', u'\\');
  std::u16string rest;
  comps.clear();
  if (s.size() >= 2 && s[1] == u':' && ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z'))) {
    comps.push_back(std::u16string(1, upperAscii(s[0])) + u":");
    rest = s.substr(2);
    // "C:name" is relative to the drive's current folder, which is its root here.
  } else if (s[0] == u'\\' && (s.size() < 2 || s[1] != u'\\')) {
    comps.push_back(u"C:");  // the current drive
    rest = s;
  } else {
    return ERROR_PATH_NOT_FOUND;  // relative, UNC or device path: not modelled
  }
  trailing = !rest.empty() && rest.back() == u'\\';
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find(u'\\', pos);
    if (end == std::u16string::npos) end = rest.size();
    std::u16string name = rest.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == u".") continue;
    if (name == u"..") {
      if (comps.size() > 1) comps.pop_back();
      continue;
    }
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    if (name.empty()) continue;
    for (char16_t c : name)
      if (badNameChar(c)) return ERROR_INVALID_NAME;
    comps.push_back(name);
  }
  return 0;
}

// The 32-bit view of a 64-bit host: <windows>\system32 is <windows>\SysWOW64.
void redirect(std::vector<std::u16string>& comps) {
  std::vector<std::u16string> windows;
  bool unused;
  if (parse(S().windowsDir, windows, unused) != 0) return;
  if (comps.size() <= windows.size()) return;
  for (size_t i = 0; i < windows.size(); ++i)
    if (fold(comps[i]) != fold(windows[i])) return;
  if (fold(comps[windows.size()]) == u"system32") comps[windows.size()] = u"SysWOW64";
}

Target locate(LPCWSTR path, bool native) {
  Target t;
  if (!path) {
    t.error = ERROR_PATH_NOT_FOUND;
    return t;
  }
  t.error = parse(path, t.comps, t.trailing);
  if (t.error) return t;
  if (S().host64 && !native) redirect(t.comps);
  t.display = join(t.comps, t.comps.size());
  t.key = fold(t.display);
  return t;
}

Target locate(const std::u16string& path, bool native) { return locate(path.c_str(), native); }

std::u16string parentKey(const std::u16string& key) {
  size_t cut = key.rfind(u'\\');
  return cut == std::u16string::npos ? std::u16string() : key.substr(0, cut);
}

Node* find(const std::u16string& key) {
  auto it = S().files.find(key);
  return it == S().files.end() ? nullptr : &it->second;
}

// The node a target names; a name written with a trailing separator names only a folder.
Node* nodeOf(const Target& t) {
  if (t.error) return nullptr;
  Node* n = find(t.key);
  if (n && t.trailing && !n->folder) return nullptr;
  return n;
}

// Why a target is absent: its folder is there (file not found) or not (path not found).
DWORD missingError(const Target& t) {
  if (t.error) return t.error;
  if (t.trailing) return ERROR_PATH_NOT_FOUND;
  Node* parent = find(parentKey(t.key));
  return (parent && parent->folder) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

bool parentIsFolder(const Target& t) {
  Node* parent = find(parentKey(t.key));
  return parent && parent->folder;
}

int openCrtFiles(const std::u16string& key) {
  int count = 0;
  for (const auto& [value, h] : S().handles)
    if (h.kind == Kind::File && h.fileKey == key) ++count;
  return count;
}

enum class Need { Read, Write, Delete, Rename, Replace };

// What another program's handle, the file's ACL or its attributes refuse, as the error
// Windows gives (0 when nothing refuses). A handle without delete sharing makes deleting
// and renaming a sharing violation but renaming over the file access denied.
DWORD refusal(const Node& n, Need need) {
  bool mutate = need != Need::Read;
  if (n.lock == sim::Lock::Exclusive) return need == Need::Replace ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
  if (n.lock == sim::Lock::InUse && mutate)
    return need == Need::Replace ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
  // The cleaner's own size probe opens for reading, sharing read and write only.
  if (mutate && need != Need::Write && openCrtFiles(fold(n.path)) > 0)
    return need == Need::Replace ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
  if (n.unreadable && need == Need::Read) return ERROR_ACCESS_DENIED;
  if (n.undeletable && mutate) return ERROR_ACCESS_DENIED;
  if ((n.attributes & FILE_ATTRIBUTE_READONLY) && mutate && need != Need::Rename)
    return ERROR_ACCESS_DENIED;
  return 0;
}

// Keys of a node and everything below it.
std::vector<std::u16string> subtree(const std::u16string& key) {
  std::vector<std::u16string> out;
  auto& files = S().files;
  for (auto it = files.lower_bound(key); it != files.end(); ++it) {
    const auto& k = it->first;
    if (k != key && (k.size() <= key.size() || k.compare(0, key.size(), key) != 0 || k[key.size()] != u'\\'))
      break;
    out.push_back(k);
  }
  return out;
}

// A folder is renamed only when nothing inside it is held open or protected by its ACL.
DWORD folderRefusal(const std::u16string& key) {
  for (const auto& k : subtree(key)) {
    const Node& n = S().files[k];
    if (n.lock != sim::Lock::None || n.undeletable || openCrtFiles(k) > 0) return ERROR_ACCESS_DENIED;
  }
  return 0;
}

void moveTree(const Target& from, const Target& to) {
  auto& files = S().files;
  std::u16string fromDisplay = files[from.key].path;
  for (const auto& k : subtree(from.key)) {
    Node n = files[k];
    files.erase(k);
    n.path = to.display + n.path.substr(fromDisplay.size());
    files[fold(n.path)] = n;
  }
}

DWORD attributeValue(DWORD requested, bool folder) {
  constexpr DWORD settable = 0x01 | 0x02 | 0x04 | 0x20 | 0x100 | 0x1000 | 0x2000;
  DWORD a = requested & settable;
  if (folder) return a | FILE_ATTRIBUTE_DIRECTORY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL fail(DWORD error) {
  S().lastError = error;
  return FALSE;
}

BOOL deleteFile(LPCWSTR path) {
  Target t = locate(path, false);
  Node* n = nodeOf(t);
  if (!n) return fail(missingError(t));
  if (n->folder) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = refusal(*n, Need::Delete)) return fail(e);
  S().files.erase(t.key);
  return TRUE;
}

// A move now: MoveFileW, and MoveFileExW without the boot-time flag.
BOOL moveNow(LPCWSTR existing, LPCWSTR target, bool copyAllowed, bool replace) {
  Target from = locate(existing, false);
  Node* src = nodeOf(from);
  if (!src) return fail(missingError(from));
  DWORD e = src->folder ? folderRefusal(from.key) : refusal(*src, Need::Rename);
  if (e) return fail(e);
  Target to = locate(target, false);
  if (to.error) return fail(to.error);
  if (to.key == from.key) {  // a change of case only
    moveTree(from, to);
    return TRUE;
  }
  if (!parentIsFolder(to)) return fail(ERROR_PATH_NOT_FOUND);
  if (to.key.compare(0, from.key.size() + 1, from.key + u"\\") == 0)
    return fail(ERROR_SHARING_VIOLATION);  // into its own subtree
  if (Node* dst = find(to.key)) {
    if (!replace) return fail(ERROR_ALREADY_EXISTS);
    if (dst->folder || src->folder) return fail(ERROR_ACCESS_DENIED);
    if (DWORD r = refusal(*dst, Need::Replace)) return fail(r);
  }
  if (from.comps[0] != to.comps[0] && (src->folder || !copyAllowed))
    return fail(ERROR_NOT_SAME_DEVICE);
  S().files.erase(to.key);
  moveTree(from, to);
  return TRUE;
}

// Splits a double-terminated list.
std::vector<std::u16string> splitList(LPCWSTR list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  for (LPCWSTR p = list; *p; p += out.back().size() + 1) out.emplace_back(p);
  return out;
}

int shellRename(const SHFILEOPSTRUCTW* op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  if (op->wFunc != FO_RENAME) return ERROR_INVALID_PARAMETER;  // only renames are modelled
  auto sources = splitList(op->pFrom);
  auto targets = splitList(op->pTo);
  if (sources.empty() || targets.empty()) return DE_INVALIDFILES;
  if (sources.size() > 1 || targets.size() > 1) return DE_MANYSRC1DEST;
  for (const auto& s : {sources[0], targets[0]})
    if (s.find_first_of(u"*?") != std::u16string::npos) return DE_INVALIDFILES;
  Target from = locate(sources[0], false);
  Target to = locate(targets[0], false);
  if (from.error || to.error) return DE_INVALIDFILES;
  if (!nodeOf(from)) return DE_SOURCE_MISSING;
  if (parentKey(from.key) != parentKey(to.key)) return DE_DIFFDIR;
  if (to.key != from.key && find(to.key)) return ERROR_ALREADY_EXISTS;
  DWORD saved = S().lastError;
  BOOL done = moveNow(sources[0].c_str(), targets[0].c_str(), false, false);
  DWORD error = S().lastError;
  S().lastError = saved;  // the shell reports through its result, not the thread's error
  return done ? 0 : static_cast<int>(error);
}

UINT copyOut(const std::u16string& text, LPWSTR buffer, UINT size) {
  UINT needed = static_cast<UINT>(text.size()) + 1;
  if (!buffer || size < needed) return needed;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return needed - 1;
}

// A path as the boot-time list stores it: "\\??\\" and the full path, unredirected.
std::u16string ntPath(const std::u16string& path) {
  std::vector<std::u16string> comps;
  bool trailing;
  if (parse(path, comps, trailing) != 0) return u"\\??\\" + path;
  return u"\\??\\" + join(comps, comps.size()) + (comps.size() == 1 ? u"\\" : u"");
}

}  // namespace

// Windows keeps the boot-time list in Session Manager's PendingFileRenameOperations: pairs
// of paths, an empty second one for a deletion, a '!' before a target to be replaced.
void writePendingValue() {
  std::u16string text;
  for (const auto& e : S().pending) {
    text += ntPath(e.from) + u'\0';
    if (!e.to.empty()) text += (e.replace ? u"!" : u"") + ntPath(e.to);
    text += u'\0';
  }
  text += u'\0';
  std::vector<BYTE> data;
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  setValue(HKEY_LOCAL_MACHINE, kSessionManager, u"PendingFileRenameOperations", REG_MULTI_SZ,
           data, true);
}

void resetFiles() {
  State& s = S();
  addFolder(s.windowsDir, true);
  addFolder(s.systemDir, true);
  addFolder(s.tempDir, true);
  for (const auto& [csidl, path] : s.shellFolders)
    if (path) addFolder(*path, true);
}

void runPendingEntry(const PendingRename& entry, bool allowProtected) {
  auto& files = S().files;
  Target from = locate(entry.from, true);
  Node* src = nodeOf(from);
  if (!src) return;
  if (entry.to.empty()) {
    if (src->undeletable || (src->guarded && !allowProtected)) return;
    if (src->folder && subtree(from.key).size() > 1) return;  // only empty folders go
    files.erase(from.key);
    return;
  }
  Target to = locate(entry.to, true);
  if (to.error || !parentIsFolder(to)) return;
  if (Node* dst = find(to.key)) {
    if (to.key == from.key) return;
    if (!entry.replace || dst->folder || dst->undeletable) return;
    if (dst->guarded && !allowProtected) return;  // file protection puts the file back
    files.erase(to.key);
  }
  moveTree(from, to);
}

}  // namespace detail

using namespace detail;

// ---- setup interface ----

static Target must(const std::u16string& path, bool native) {
  Target t = locate(path, native);
  if (t.error) throw std::invalid_argument("sim: unusable path " + utf8(path));
  return t;
}

void addFolder(const std::u16string& path, bool native) {
  Target t = must(path, native);
  auto& files = S().files;
  for (size_t i = 1; i <= t.comps.size(); ++i) {
    std::u16string display = join(t.comps, i);
    auto& n = files[fold(display)];
    if (n.path.empty()) {
      n.path = display;
      n.folder = true;
      n.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (!n.folder) {
      throw std::invalid_argument("sim: a file is in the way of folder " + utf8(display));
    }
  }
}

void addFile(const std::u16string& path, const std::string& content, bool native) {
  Target t = must(path, native);
  if (t.comps.size() < 2) throw std::invalid_argument("sim: a drive is not a file");
  addFolder(join(t.comps, t.comps.size() - 1), true);
  Node& n = S().files[t.key];
  if (n.folder) throw std::invalid_argument("sim: a folder is in the way of file " + utf8(path));
  if (n.path.empty()) n.attributes = FILE_ATTRIBUTE_ARCHIVE;
  n.path = t.display;
  n.bytes = content;
}

void addFileOfSize(const std::u16string& path, std::uint32_t size, bool native) {
  addFile(path, std::string(size, '\0'), native);
}

static Node& existingFile(const std::u16string& path, bool native) {
  Node* n = find(must(path, native).key);
  if (!n || n->folder) throw std::invalid_argument("sim: no such file " + utf8(path));
  return *n;
}

void lockFile(const std::u16string& path, Lock lock, bool native) {
  existingFile(path, native).lock = lock;
}
void setUnreadable(const std::u16string& path, bool native) {
  existingFile(path, native).unreadable = true;
}
void setUndeletable(const std::u16string& path, bool native) {
  existingFile(path, native).undeletable = true;
}
void setProtected(const std::u16string& path, bool native) {
  existingFile(path, native).guarded = true;
}
void setAttributes(const std::u16string& path, DWORD attributes, bool native) {
  Node& n = existingFile(path, native);
  n.attributes = attributeValue(attributes, false);
}

bool fileExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(locate(path, native));
  return n && !n->folder;
}

bool folderExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(locate(path, native));
  return n && n->folder;
}

std::optional<std::string> fileContent(const std::u16string& path, bool native) {
  Node* n = nodeOf(locate(path, native));
  if (!n || n->folder) return std::nullopt;
  return n->bytes;
}

DWORD fileAttributes(const std::u16string& path, bool native) {
  Node* n = nodeOf(locate(path, native));
  return n ? n->attributes : 0xFFFFFFFFu;
}

std::vector<std::u16string> allFiles() {
  std::vector<std::u16string> out;
  for (const auto& [key, n] : S().files)
    if (!n.folder) out.push_back(n.path);
  return out;
}

void setWindowsDir(const std::u16string& path) {
  S().windowsDir = path;
  addFolder(path, true);
}
void setSystemDir(const std::u16string& path) {
  S().systemDir = path;
  addFolder(path);
}
void setTempDir(const std::u16string& path) {
  S().tempDir = path;
  addFolder(path);
}

}  // namespace sim

// ---- the platform operations ----
namespace win {

using namespace sim::detail;

BOOL PathFileExistsW(LPCWSTR path) {
  BOOL r = FALSE;
  if (injected("PathFileExistsW")) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else {
    Target t = locate(path, false);
    if (nodeOf(t)) r = TRUE;
    else S().lastError = missingError(t);
  }
  if (logging()) record("PathFileExistsW", Args().text(path), r);
  return r;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  BOOL r = FALSE;
  if (injected("SetFileAttributesW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else {
    Target t = locate(path, false);
    Node* n = nodeOf(t);
    if (!n) {
      r = fail(missingError(t));
    } else {
      // Attributes are not data: no sharing mode or lock stands in the way.
      n->attributes = attributeValue(attributes, n->folder);
      r = TRUE;
    }
  }
  if (logging()) record("SetFileAttributesW", Args().text(path).hex(attributes), r);
  return r;
}

BOOL DeleteFileW(LPCWSTR path) {
  BOOL r = injected("DeleteFileW") ? fail(ERROR_ACCESS_DENIED) : deleteFile(path);
  if (logging()) record("DeleteFileW", Args().text(path), r);
  return r;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  BOOL r = FALSE;
  if (injected("CopyFileW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else {
    Target from = locate(existing, false);
    Target to = locate(target, false);
    Node* src = nodeOf(from);
    Node* dst = to.error ? nullptr : find(to.key);
    if (!src) r = fail(missingError(from));
    else if (src->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = refusal(*src, Need::Read)) r = fail(e);
    else if (to.error) r = fail(to.error);
    else if (dst && dst->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (dst && failIfExists) r = fail(ERROR_FILE_EXISTS);
    else if (dst && to.key == from.key) r = fail(ERROR_SHARING_VIOLATION);
    else if (DWORD w = dst ? refusal(*dst, Need::Write) : 0) r = fail(w);
    else if (!dst && (to.trailing || !parentIsFolder(to))) r = fail(ERROR_PATH_NOT_FOUND);
    else {
      Node copy = *src;
      Node& out = S().files[to.key];
      copy.path = out.path.empty() ? to.display : out.path;
      copy.lock = sim::Lock::None;
      // The target keeps its own ACL and protection.
      copy.unreadable = out.path.empty() ? false : out.unreadable;
      copy.undeletable = out.path.empty() ? false : out.undeletable;
      copy.guarded = out.path.empty() ? false : out.guarded;
      out = copy;
      S().lastError = 0;  // the copy clears the thread's error on success
      r = TRUE;
    }
  }
  if (logging())
    record("CopyFileW", Args().text(existing).text(target).dec(failIfExists), r);
  return r;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  BOOL r = injected("MoveFileW") ? fail(ERROR_ACCESS_DENIED)
           : !existing || !target ? fail(ERROR_INVALID_PARAMETER)
                                  : moveNow(existing, target, true, false);
  if (logging()) record("MoveFileW", Args().text(existing).text(target), r);
  return r;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
  BOOL r = FALSE;
  if (injected("MoveFileExW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else if (!existing) {
    r = fail(ERROR_INVALID_PARAMETER);
  } else if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // Only recorded: nothing is checked now, not even that the source exists.
    if (flags & MOVEFILE_COPY_ALLOWED) {
      r = fail(ERROR_INVALID_PARAMETER);
    } else {
      S().pending.push_back(
          sim::PendingRename{existing, fromW(target), (flags & MOVEFILE_REPLACE_EXISTING) != 0});
      writePendingValue();
      r = TRUE;
    }
  } else if (!target) {
    r = deleteFile(existing);  // no new name and no delay: the file is deleted now
  } else {
    r = moveNow(existing, target, (flags & MOVEFILE_COPY_ALLOWED) != 0,
                (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  }
  if (logging()) record("MoveFileExW", Args().text(existing).text(target).hex(flags), r);
  return r;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  int r = injected("SHFileOperationW") ? static_cast<int>(ERROR_ACCESS_DENIED) : shellRename(op);
  if (op) op->fAnyOperationsAborted = FALSE;
  if (logging()) {
    Args a;
    if (!op) {
      a.plain("NULL");
    } else {
      a.dec(op->wFunc);
      auto from = splitList(op->pFrom), to = splitList(op->pTo);
      a.text(from.empty() ? std::u16string() : from[0]);
      a.text(to.empty() ? std::u16string() : to[0]);
      a.hex(op->fFlags);
    }
    record("SHFileOperationW", std::move(a), r);
  }
  return r;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetWindowsDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                            : copyOut(S().windowsDir, buffer, size);
  if (logging()) record("GetWindowsDirectoryW", Args().dec(size), r, r && r < size ? sim::utf8(buffer) : "");
  return r;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetSystemDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                           : copyOut(S().systemDir, buffer, size);
  if (logging()) record("GetSystemDirectoryW", Args().dec(size), r, r && r < size ? sim::utf8(buffer) : "");
  return r;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  DWORD r = 0;
  if (injected("GetTempPathW")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    r = copyOut(S().tempDir, buffer, size);
    // A buffer that is too small is cleared, not left holding a cut path.
    if (r > size && buffer) std::fill(buffer, buffer + size, u'\0');
  }
  if (logging()) record("GetTempPathW", Args().dec(size), r, r && r < size ? sim::utf8(buffer) : "");
  return r;
}

DWORD GetLastError() {
  DWORD r = S().lastError;
  if (logging()) record("GetLastError", Args(), r);
  return r;
}

void SetLastError(DWORD code) {
  S().lastError = code;
  if (logging()) record("SetLastError", Args().hex(code), 0);
}

// ---- the C runtime's size probe ----

CRTFILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  CRTFILE* r = nullptr;
  std::u16string m = fromW(mode);
  if (injected("_wfopen")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (m != u"r" && m != u"rb" && m != u"rt") {
    fail(ERROR_INVALID_PARAMETER);  // only reading is modelled
  } else {
    Target t = locate(path, false);
    Node* n = nodeOf(t);
    if (!n) fail(missingError(t));
    else if (n->folder) fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = refusal(*n, Need::Read)) fail(e);
    else {
      HandleRec h{Kind::File};
      h.fileKey = t.key;
      h.size = static_cast<long>(n->bytes.size());
      r = reinterpret_cast<CRTFILE*>(newHandle(std::move(h)));
    }
  }
  if (logging()) record("_wfopen", Args().text(path).text(mode), r != nullptr, r ? handleName(reinterpret_cast<std::uintptr_t>(r)) : "");
  return r;
}

int fseek(CRTFILE* file, long offset, int origin) {
  int r = -1;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(file), Kind::File);
  if (!injected("fseek") && h) {
    long base = origin == SEEK_SET_ ? 0 : origin == SEEK_END_ ? h->size : origin == 1 ? h->offset : -1;
    if (base >= 0 && base + offset >= 0) {
      h->offset = base + offset;
      r = 0;
    }
  }
  if (logging()) record("fseek", Args().handle(file).dec(offset).dec(origin), r);
  return r;
}

long ftell(CRTFILE* file) {
  long r = -1;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(file), Kind::File);
  if (!injected("ftell") && h) r = h->offset;
  if (logging()) record("ftell", Args().handle(file), r);
  return r;
}

int fclose(CRTFILE* file) {
  int r = -1;
  auto value = reinterpret_cast<std::uintptr_t>(file);
  std::string name = logging() ? handleName(value) : std::string();
  if (!injected("fclose") && findHandle(value, Kind::File)) {
    S().handles.erase(value);
    r = 0;
  }
  if (logging()) record("fclose", Args().plain(name), r);
  return r;
}

}  // namespace win
