// Files and folders of the simulated host, and the file operations of platform.h.
//
// Paths are read as Windows reads them for the cleaner: '/' and '\' both separate, a run
// of separators is one, "." and ".." are resolved, trailing dots and blanks of a name are
// dropped, a path starting with one backslash is on the current drive (C:). A relative
// path is refused: the host's current folder is not modelled, and a path that would
// land in it by accident must never reach a file. Names compare with ASCII-only folding.
#include <algorithm>
#include <cstring>

#include "sim/files.h"

namespace sim {
namespace detail {

using namespace win;

// ---- the file table ----

std::uint64_t hashKey(std::u16string_view key) {
  // Four characters at a time, mixed by multiplication; then the length and a final mix.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0;
  size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    std::uint64_t chunk;
    std::memcpy(&chunk, key.data() + i, sizeof chunk);
    h = (h ^ chunk) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (size_t k = 0; i < key.size(); ++i, ++k) tail |= std::uint64_t{key[i]} << (16 * k);
  h = (h ^ tail ^ (std::uint64_t{key.size()} << 56)) * kMul;
  return h ^ (h >> 32);
}

namespace {
FileTable::Map::value_type* const kErased = reinterpret_cast<FileTable::Map::value_type*>(1);
}

static bool sameKey(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

Node* FileTable::find(std::u16string_view key, std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.entry) return nullptr;
    if (slot.entry != kErased && slot.hash == hash && sameKey(slot.entry->first, key))
      return &slot.entry->second;
  }
}

void FileTable::insertIndex(std::uint64_t hash, Map::value_type* entry) {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].entry) i = (i + 1) & mask;
  slots_[i] = Slot{hash, entry};
  ++used_;
}

// A fresh index of `capacity` slots (rounded up to a power of two), without erased marks.
void FileTable::rebuild(size_t capacity) {
  size_t size = 1;
  while (size < capacity) size *= 2;
  slots_.assign(size, Slot{});
  used_ = 0;
  for (auto& entry : map_) {
    std::uint64_t hash = hashKey(entry.first);
    size_t i = hash & (size - 1);
    while (slots_[i].entry) i = (i + 1) & (size - 1);
    slots_[i] = Slot{hash, &entry};
    ++used_;
  }
}

Node& FileTable::operator[](std::u16string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) return it->second;
  // At most half the slots in use, erased marks included.
  if ((used_ + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(64, (map_.size() + 1) * 4));
  it = map_.emplace(std::u16string(key), Node{}).first;
  it->second.id = newId();
  insertIndex(hashKey(key), &*it);
  ++changes_;
  return it->second;
}

Node* FileTable::findFolderOf(std::u16string_view parentKey) {
  if (cachedAt_ != changes_ || !sameKey(cachedKey_, parentKey)) {
    cachedNode_ = find(parentKey);
    cachedKey_.assign(parentKey);
    cachedAt_ = changes_;
  }
  return cachedNode_;
}

void FileTable::erase(std::u16string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return;
  std::uint64_t hash = hashKey(key);
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i].entry; i = (i + 1) & mask)
    if (slots_[i].entry == &*it) {
      slots_[i].entry = kErased;  // stays used: later entries of the chain are found past it
      break;
    }
  map_.erase(it);
  ++changes_;
}

namespace {

void put(Target& t, char16_t c) {
  t.display[t.size] = c;
  t.folded[t.size] = foldAscii(c);
  ++t.size;
}

// Characters a file name may not hold: controls and <>:"|?*.
constexpr bool badNameChar(char16_t c) {
  return c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
         c == u'?' || c == u'*';
}

constexpr bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// How each ASCII character is read while a path is parsed.
enum CharClass : std::uint8_t { kPlain, kBad, kSeparator, kEnd };
struct CharTable {
  CharClass cls[128];
  constexpr CharTable() : cls() {
    for (int c = 0; c < 128; ++c)
      cls[c] = c == 0 ? kEnd : isSeparator(char16_t(c)) ? kSeparator : badNameChar(char16_t(c)) ? kBad : kPlain;
  }
};
constexpr CharTable kChars;

size_t lengthUpTo(LPCWSTR s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

// Splits a path into its drive and names, as Windows normalises it, in one pass: each
// name is copied as it is read and dropped or trimmed when its end is seen.
DWORD parse(LPCWSTR raw, Target& t) {
  t.size = t.count = 0;
  if (!raw[0]) return ERROR_PATH_NOT_FOUND;
  size_t pos;
  char16_t d = raw[0];
  if (raw[1] == u':' && ((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z'))) {
    put(t, upperAscii(d));
    put(t, u':');
    pos = 2;
    // "C:name" is relative to the drive's current folder, which is its root here.
  } else if (isSeparator(d) && !isSeparator(raw[1])) {
    put(t, u'C');  // the current drive
    put(t, u':');
    pos = 0;
  } else {
    if (lengthUpTo(raw, MAX_PATH) >= static_cast<size_t>(MAX_PATH)) return ERROR_FILENAME_EXCED_RANGE;
    return ERROR_PATH_NOT_FOUND;  // relative, UNC or device path: not modelled
  }
  t.ends[t.count++] = t.size;
  DWORD error = 0;  // a bad name; the length is still checked first
  // Locals in the loop: the compiler cannot tell the output from the caller's text.
  char16_t* shown = t.display;
  char16_t* folded = t.folded;
  size_t size = t.size, count = t.count;
  size_t i = pos;
  for (;;) {
    // Each name is written after a separator, taken back if the name is dropped.
    shown[size] = folded[size] = u'\\';
    size_t start = ++size;
    CharClass cls;
    for (;; ++i) {
      if (i >= static_cast<size_t>(MAX_PATH)) return ERROR_FILENAME_EXCED_RANGE;
      char16_t c = raw[i];
      cls = c < 128 ? kChars.cls[c] : kPlain;
      if (cls == kSeparator || cls == kEnd) break;
      if (cls == kBad && !error) error = ERROR_INVALID_NAME;
      shown[size] = c;
      folded[size] = foldAscii(c);
      ++size;
    }
    // The end of a name: "." is dropped, ".." takes the previous name away (never the
    // drive), trailing dots and blanks go, and an empty name is dropped.
    size_t n = size - start;
    bool dot = n == 1 && shown[start] == u'.';
    bool dotdot = n == 2 && shown[start] == u'.' && shown[start + 1] == u'.';
    if (!dot && !dotdot)
      while (size > start && (shown[size - 1] == u'.' || shown[size - 1] == u' ')) --size;
    if (dot || dotdot || size == start) {
      size = start - 1;
      if (dotdot && count > 1) size = t.ends[--count - 1];
    } else {
      t.ends[count++] = static_cast<std::uint16_t>(size);
    }
    if (cls == kEnd) break;
    ++i;
  }
  t.size = static_cast<std::uint16_t>(size);
  t.count = static_cast<std::uint16_t>(count);
  t.rawSize = static_cast<std::uint16_t>(i);
  t.trailing = i > pos && isSeparator(raw[i - 1]);
  return error;
}

// The Windows folder as the redirection compares it: folded and normalised, kept until
// the host's Windows folder changes.
struct WindowsPrefix {
  std::u16string source;  // the windowsDir it was made from
  bool usable = false;
  std::u16string folded;
  size_t count = 0;       // its drive and names
};

const WindowsPrefix& windowsPrefix() {
  static WindowsPrefix cached;
  static bool made = false;
  const std::u16string& dir = S().windowsDir;
  if (!made || cached.source != dir) {
    made = true;
    cached.source = dir;
    Target t;
    cached.usable = parse(dir.c_str(), t) == 0;
    cached.folded.assign(t.folded, cached.usable ? t.size : 0);
    cached.count = cached.usable ? t.count : 0;
  }
  return cached;
}

// The 32-bit view of a 64-bit host: <windows>\system32 is <windows>\SysWOW64.
void redirect(Target& t) {
  const WindowsPrefix& w = windowsPrefix();
  if (!w.usable || t.count <= w.count) return;
  if (t.ends[w.count - 1] != w.folded.size() || t.key().substr(0, w.folded.size()) != w.folded)
    return;
  size_t from = t.ends[w.count - 1] + 1, to = t.ends[w.count];
  if (t.key().substr(from, to - from) != u"system32") return;
  std::u16string_view name = u"SysWOW64";  // as long as "system32": nothing moves
  for (size_t i = 0; i < name.size(); ++i) {
    t.display[from + i] = name[i];
    t.folded[from + i] = foldAscii(name[i]);
  }
}

// Reads the path on through every junction on its way, as Windows does: a folder that is
// a junction stands for its target, and so does a final link when `followLast` (reading
// a file follows a link; deleting, renaming or asking its attributes acts on the link).
void followLinks(Target& t, bool followLast) {
  const std::uint16_t rawSize = t.rawSize;
  const bool trailing = t.trailing;
  for (int hop = 0; hop < 32; ++hop) {
    const size_t last = followLast ? t.count : t.count - 1;
    size_t linkAt = 0;
    const Node* link = nullptr;
    for (size_t i = 2; i <= last && !link; ++i) {
      const Node* n = find(t.key().substr(0, t.ends[i - 1]));
      if (!n) break;  // nothing lies below an absent name
      if (!n->linkTarget.empty()) link = n, linkAt = i;
    }
    if (!link) return;
    const std::u16string path = link->linkTarget + std::u16string(t.shown().substr(t.ends[linkAt - 1]));
    t.error = parse(path.c_str(), t);
    t.rawSize = rawSize;  // the caller's path keeps its own length
    t.trailing = trailing;
    if (t.error) return;
  }
  t.error = ERROR_CANT_RESOLVE_FILENAME;  // a loop of links
}

}  // namespace

void locate(LPCWSTR path, bool native, Target& t, bool followLast) {
  if (!path) {
    t.error = ERROR_PATH_NOT_FOUND;
    return;
  }
  t.error = parse(path, t);
  if (t.error) return;
  if (S().host64 && !native) redirect(t);
  // Link targets are native paths: the kernel reads them without the 32-bit view.
  if (S().anyLinks) followLinks(t, followLast);
}

Node* find(std::u16string_view key) { return S().files.find(key); }

// The node a target names; a name written with a trailing separator names only a folder.
Node* nodeOf(const Target& t) {
  if (t.error) return nullptr;
  Node* n = find(t.key());
  if (n && t.trailing && !n->folder) return nullptr;
  return n;
}

bool parentIsFolder(const Target& t) {
  Node* parent = S().files.findFolderOf(t.parentKey());
  return parent && parent->folder;
}

// Why a target is absent: its folder is there (file not found) or not (path not found).
DWORD missingError(const Target& t) {
  if (t.error) return t.error;
  if (t.trailing) return ERROR_PATH_NOT_FOUND;
  return parentIsFolder(t) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

namespace {

std::u16string_view parentKey(std::u16string_view key) {
  size_t cut = key.rfind(u'\\');
  return cut == std::u16string_view::npos ? std::u16string_view() : key.substr(0, cut);
}

// Bytes of file data on a drive (its folded name, "c:").
std::uint64_t bytesOnDrive(std::u16string_view drive) {
  std::uint64_t total = 0;
  auto& files = S().files;
  for (auto it = files.lower_bound(drive); it != files.end(); ++it) {
    const auto& k = it->first;
    if (k.compare(0, drive.size(), drive) != 0) break;
    total += it->second.bytes.size();
  }
  return total;
}

// How many bytes a copy onto `to` may write: all it wants on a drive that cannot fill up;
// else the drive's free room, with the bytes of the file the copy overwrites counted free.
std::uint64_t roomFor(const Target& to, const Node* overwritten) {
  const std::u16string_view drive = to.key().substr(0, to.ends[0]);
  auto it = S().driveCapacity.find(drive);
  if (it == S().driveCapacity.end()) return ~0ull;
  std::uint64_t used = bytesOnDrive(drive) - (overwritten ? overwritten->bytes.size() : 0);
  return it->second > used ? it->second - used : 0;
}

}  // namespace

// Keys of a node and everything below it.
std::vector<std::u16string> subtree(std::u16string_view key) {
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

// Moves a node and everything below it to a new name; handles opened below it follow.
void moveTree(std::u16string_view fromKey, std::u16string_view toShown) {
  auto& files = S().files;
  const std::u16string fromDisplay = files[fromKey].path;
  const std::u16string oldKey(fromKey), newKey = fold(std::u16string(toShown));
  for (const auto& k : subtree(oldKey)) {
    Node n = files[k];
    files.erase(k);
    n.path = std::u16string(toShown) + n.path.substr(fromDisplay.size());
    files[fold(n.path)] = n;
  }
  if (S().openHandleCount == 0) return;
  for (auto& h : S().handles) {
    if (!h.open || (h.kind != Kind::File && h.kind != Kind::FileHandle)) continue;
    const std::u16string& k = h.fileKey;
    if (k.compare(0, oldKey.size(), oldKey) == 0 && (k.size() == oldKey.size() || k[oldKey.size()] == u'\\'))
      h.fileKey = newKey + k.substr(oldKey.size());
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

// True when `inner` lies below `outer` (both folded keys).
bool below(std::u16string_view inner, std::u16string_view outer) {
  return inner.size() > outer.size() && inner[outer.size()] == u'\\' &&
         inner.substr(0, outer.size()) == outer;
}

namespace {

BOOL deleteFile(LPCWSTR path) {
  Target t;
  locate(path, false, t);
  Node* n = nodeOf(t);
  if (!n) return fail(missingError(t));
  if (n->folder) return fail(ERROR_ACCESS_DENIED);
  if (DWORD e = refusal(*n, Need::Delete)) return fail(e);
  removeName(t.key());
  return TRUE;
}

// A move now: MoveFileW, and MoveFileExW without the boot-time flag.
BOOL moveNow(LPCWSTR existing, LPCWSTR target, bool copyAllowed, bool replace) {
  Target from;
  locate(existing, false, from);
  Node* src = nodeOf(from);
  if (!src) return fail(missingError(from));
  DWORD e = src->folder ? folderRefusal(from.key()) : refusal(*src, Need::Rename);
  if (e) return fail(e);
  Target to;
  locate(target, false, to);
  if (to.error) return fail(to.error);
  if (to.key() == from.key()) {  // a change of case only
    moveTree(from.key(), to.shown());
    return TRUE;
  }
  if (!parentIsFolder(to)) return fail(ERROR_PATH_NOT_FOUND);
  if (below(to.key(), from.key())) return fail(ERROR_SHARING_VIOLATION);  // into its own subtree
  if (Node* dst = find(to.key())) {
    if (dst->deletePending) return fail(ERROR_ACCESS_DENIED);  // the name is not free yet
    if (!replace) return fail(ERROR_ALREADY_EXISTS);
    if (dst->folder || src->folder) return fail(ERROR_ACCESS_DENIED);
    if (DWORD r = refusal(*dst, Need::Replace)) return fail(r);
  }
  if (from.drive() != to.drive() && (src->folder || !copyAllowed))
    return fail(ERROR_NOT_SAME_DEVICE);
  S().files.erase(to.key());
  moveTree(from.key(), to.shown());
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
  Target from, to;
  locate(sources[0].c_str(), false, from);
  locate(targets[0].c_str(), false, to);
  if (from.error || to.error) return DE_INVALIDFILES;
  if (!nodeOf(from)) return DE_SOURCE_MISSING;
  if (parentKey(from.key()) != parentKey(to.key())) return DE_DIFFDIR;
  if (to.key() != from.key() && find(to.key())) return ERROR_ALREADY_EXISTS;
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
  Target t;
  if (parse(path.c_str(), t) != 0) return u"\\??\\" + path;
  return u"\\??\\" + std::u16string(t.shown()) + (t.count == 1 ? u"\\" : u"");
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
  Target from;
  locate(entry.from.c_str(), true, from);
  Node* src = nodeOf(from);
  if (!src) return;
  if (entry.to.empty()) {
    if (src->undeletable || (src->guarded && !allowProtected)) return;
    if (src->folder && subtree(from.key()).size() > 1) return;  // only empty folders go
    files.erase(from.key());
    return;
  }
  Target to;
  locate(entry.to.c_str(), true, to);
  if (to.error || !parentIsFolder(to)) return;
  if (Node* dst = find(to.key())) {
    if (to.key() == from.key()) return;
    if (!entry.replace || dst->folder || dst->undeletable) return;
    if (dst->guarded && !allowProtected) return;  // file protection puts the file back
    files.erase(to.key());
  }
  moveTree(from.key(), to.shown());
}

}  // namespace detail

using namespace detail;

// ---- setup interface ----

static Target located(const std::u16string& path, bool native) {
  Target t;
  locate(path.c_str(), native, t);
  return t;
}

static Target must(const std::u16string& path, bool native) {
  Target t = located(path, native);
  if (t.error) throw std::invalid_argument("sim: unusable path " + utf8(path));
  return t;
}

void addFolder(const std::u16string& path, bool native) {
  Target t = must(path, native);
  auto& files = S().files;
  for (size_t i = 1; i <= t.count; ++i) {
    std::u16string display(t.shownPrefix(i));
    auto& n = files[t.key().substr(0, t.ends[i - 1])];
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
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a file");
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  Node& n = S().files[t.key()];
  if (n.folder) throw std::invalid_argument("sim: a folder is in the way of file " + utf8(path));
  if (n.path.empty()) n.attributes = FILE_ATTRIBUTE_ARCHIVE;
  n.path = t.shown();
  n.bytes = content;
  shareWithLinks(n);
}

void addFileOfSize(const std::u16string& path, std::uint32_t size, bool native) {
  addFile(path, std::string(size, '\0'), native);
}

static void makeLink(const std::u16string& path, const std::u16string& target, bool native,
                     bool folder) {
  Target t = must(path, native);
  Target to = must(target, true);
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a link");
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  auto& files = S().files;
  if (Node* n = find(t.key()); n && subtree(t.key()).size() > 1)
    throw std::invalid_argument("sim: a link cannot hide what is in " + utf8(path));
  Node& n = files[t.key()];
  n = Node{};
  n.id = files.newId();
  n.path = t.shown();
  n.folder = folder;
  n.attributes = (folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE) | FILE_ATTRIBUTE_REPARSE_POINT;
  n.linkTarget = to.shown();
  S().anyLinks = true;
}
void addJunction(const std::u16string& path, const std::u16string& target, bool native) {
  makeLink(path, target, native, true);
}
void addFileLink(const std::u16string& path, const std::u16string& target, bool native) {
  makeLink(path, target, native, false);
}

static Node& existingFile(const std::u16string& path, bool native) {
  Node* n = find(must(path, native).key());
  if (!n || n->folder) throw std::invalid_argument("sim: no such file " + utf8(path));
  return *n;
}

void lockFile(const std::u16string& path, Lock lock, bool native) {
  Node& n = existingFile(path, native);
  n.lock = lock;
  shareWithLinks(n);
}
void setUnreadable(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.unreadable = true;
  shareWithLinks(n);
}
void setUndeletable(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.undeletable = true;
  shareWithLinks(n);
}
void setProtected(const std::u16string& path, bool native) {
  Node& n = existingFile(path, native);
  n.guarded = true;
  shareWithLinks(n);
}
void setAttributes(const std::u16string& path, DWORD attributes, bool native) {
  Node& n = existingFile(path, native);
  n.attributes = attributeValue(attributes, false);
  shareWithLinks(n);
}

void addHardLink(const std::u16string& path, const std::u16string& existing, bool native) {
  Target t = must(path, native);
  const Node& file = existingFile(existing, native);
  if (t.count < 2) throw std::invalid_argument("sim: a drive is not a file");
  if (find(t.key())) throw std::invalid_argument("sim: the name of the link is taken: " + utf8(path));
  if (t.key().substr(0, t.ends[0]) != fold(file.path.substr(0, 2)))
    throw std::invalid_argument("sim: a hard link stays on its file's drive: " + utf8(path));
  addFolder(std::u16string(t.shownPrefix(t.count - 1)), true);
  Node copy = existingFile(existing, native);  // the same file: its index, bytes and holds
  copy.path = t.shown();
  copy.deletePending = false;
  S().files[t.key()] = copy;
  S().anyHardLinks = true;
}

void setFailedCopiesRemoved(bool on) { S().failedCopiesRemoved = on; }

bool swapFolderForJunction(const std::u16string& folder, const std::u16string& aside,
                           const std::u16string& target, bool native) {
  Target from = must(folder, native), to = must(aside, native);
  Target leadsTo = must(target, true);
  const Node* n = find(from.key());
  if (!n || !n->folder || !n->linkTarget.empty() || from.count < 2)
    throw std::invalid_argument("sim: no folder to swap at " + utf8(folder));
  if (find(to.key()) || !parentIsFolder(to) || to.drive() != from.drive() || below(to.key(), from.key()))
    throw std::invalid_argument("sim: the folder cannot be moved to " + utf8(aside));
  // The other program's rename asks what MoveFileW asks.
  if (folderRefusal(from.key())) return false;
  moveTree(from.key(), to.shown());
  Node& j = S().files[from.key()];
  j.path = from.shown();
  j.folder = true;
  j.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  j.linkTarget = leadsTo.shown();
  S().anyLinks = true;
  return true;
}

bool fileExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n && !n->folder;
}

bool folderExists(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n && n->folder;
}

std::optional<std::string> fileContent(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  if (!n || n->folder) return std::nullopt;
  return n->bytes;
}

DWORD fileAttributes(const std::u16string& path, bool native) {
  Node* n = nodeOf(located(path, native));
  return n ? n->attributes : 0xFFFFFFFFu;
}

std::vector<std::u16string> allFiles() {
  std::vector<std::u16string> out;
  for (const auto& [key, n] : S().files)
    if (!n.folder) out.push_back(n.path);
  return out;
}

void setFreeSpace(const std::u16string& drive, std::optional<std::uint64_t> bytes) {
  Target t = must(drive.substr(0, 2) + u"\\", true);
  std::u16string key(t.key().substr(0, t.ends[0]));
  if (bytes) S().driveCapacity[key] = bytesOnDrive(key) + *bytes;
  else S().driveCapacity.erase(key);
}

// An empty folder is one the platform does not deliver: its query returns 0.
void setWindowsDir(const std::u16string& path) {
  S().windowsDir = path;
  if (!path.empty()) addFolder(path, true);
}
void setSystemDir(const std::u16string& path) {
  S().systemDir = path;
  if (!path.empty()) addFolder(path);
}
void setTempDir(const std::u16string& path) {
  S().tempDir = path;
  if (!path.empty()) addFolder(path);
}

}  // namespace sim

// ---- the platform operations ----
namespace win {

using namespace sim::detail;

// What a folder query handed back: the path, when there was a buffer and it fitted.
Args handedBack(UINT result, UINT size, LPCWSTR buffer) {
  Args out;
  if (buffer && result && result < size) out.text(buffer);
  return out;
}

// ---- the host's file queries and changes (real.h; direct.cpp forwards to them) ----
namespace real {

BOOL PathFileExistsW(LPCWSTR path) {
  BOOL r = FALSE;
  size_t length = 0;  // of the path, when parsing has measured it
  if (injected("PathFileExistsW")) {
    S().lastError = ERROR_ACCESS_DENIED;
  } else {
    Target t;
    // Asked of the name itself, as GetFileAttributesW is: a link whose target is gone
    // still exists.
    locate(path, false, t);
    if (!t.error) length = t.rawSize;
    const Node* n = nodeOf(t);
    if (n && !n->deletePending) r = TRUE;
    else S().lastError = n ? ERROR_ACCESS_DENIED : missingError(t);  // a deleted name reads so
  }
  if (logging()) {
    if (length) record("PathFileExistsW", Args().text(std::u16string_view(path, length)), r);
    else record("PathFileExistsW", Args().text(path), r);
  }
  return r;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  BOOL r = FALSE;
  if (injected("SetFileAttributesW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else {
    Target t;
    locate(path, false, t, true);
    Node* n = nodeOf(t);
    if (!n) {
      r = fail(missingError(t));
    } else {
      // Attributes are not data: no sharing mode or lock stands in the way.
      n->attributes = attributeValue(attributes, n->folder) |
                      (n->linkTarget.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
      shareWithLinks(*n);
      r = TRUE;
    }
  }
  if (logging()) record("SetFileAttributesW", Args().text(path).hex(attributes), r);
  return r;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  DWORD r = INVALID_FILE_ATTRIBUTES;
  if (injected("GetFileAttributesW")) {
    fail(ERROR_ACCESS_DENIED);
  } else {
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (n && !n->deletePending) r = n->attributes;
    else fail(n ? ERROR_ACCESS_DENIED : missingError(t));
  }
  if (logging()) record("GetFileAttributesW", Args().text(path), r);
  return r;
}

BOOL GetFileAttributesExW(LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data) {
  BOOL r = FALSE;
  if (injected("GetFileAttributesExW")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (infoLevel != GetFileExInfoStandard) {
    fail(ERROR_INVALID_PARAMETER);
  } else if (!data) {
    fail(ERROR_NOACCESS);
  } else {
    // The directory entry of the name itself: no open, so no holder stands in the way,
    // and a final junction or link shows its own entry, which has no bytes.
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (!n) {
      fail(missingError(t));
    } else if (n->deletePending) {
      fail(ERROR_ACCESS_DENIED);
    } else {
      *data = WIN32_FILE_ATTRIBUTE_DATA{};
      data->dwFileAttributes = n->attributes;
      data->nFileSizeLow = static_cast<DWORD>(n->bytes.size());
      r = TRUE;
    }
  }
  if (logging())
    record("GetFileAttributesExW", Args().text(path).dec(infoLevel), r,
           r ? Args().hex(data->dwFileAttributes).dec(data->nFileSizeLow) : Args());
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
    Target from, to;
    locate(existing, false, from, true);
    locate(target, false, to, true);
    Node* src = nodeOf(from);
    Node* dst = to.error ? nullptr : find(to.key());
    if (!src) r = fail(missingError(from));
    else if (src->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = refusal(*src, Need::Read)) r = fail(e);
    else if (to.error) r = fail(to.error);
    else if (dst && dst->folder) r = fail(ERROR_ACCESS_DENIED);
    else if (dst && failIfExists) r = fail(ERROR_FILE_EXISTS);
    // Onto itself, under its own name or another of its hard links.
    else if (dst && dst->id == src->id) r = fail(ERROR_SHARING_VIOLATION);
    else if (DWORD w = dst ? refusal(*dst, Need::Write) : 0) r = fail(w);
    else if (!dst && (to.trailing || !parentIsFolder(to))) r = fail(ERROR_PATH_NOT_FOUND);
    else {
      Node copy = *src;
      const std::uint64_t room = roomFor(to, dst);
      const bool fits = copy.bytes.size() <= room;
      if (!fits) copy.bytes.resize(static_cast<size_t>(room));
      Node& out = S().files[to.key()];
      copy.path = out.path.empty() ? std::u16string(to.shown()) : out.path;
      copy.lock = out.lock;  // the target is the file it was, written anew
      copy.id = out.id;
      copy.deletePending = false;
      // The target keeps its own ACL and protection.
      copy.unreadable = out.path.empty() ? false : out.unreadable;
      copy.undeletable = out.path.empty() ? false : out.undeletable;
      copy.guarded = out.path.empty() ? false : out.guarded;
      out = copy;
      shareWithLinks(out);
      if (fits) {
        S().lastError = 0;  // the copy clears the thread's error on success
        r = TRUE;
      } else {
        // Windows' CopyFileW deletes what it wrote; Wine's leaves it, cut short.
        if (S().failedCopiesRemoved) removeName(to.key());
        r = fail(ERROR_DISK_FULL);
      }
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
  BOOL r = FALSE;
  if (injected("MoveFileExW")) {
    r = fail(ERROR_ACCESS_DENIED);
  } else if (!existing) {
    r = fail(ERROR_INVALID_PARAMETER);
  } else if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // Only recorded: nothing is checked now, not even that the source exists. The list is
    // Session Manager's value, which the caller must be let write.
    if (flags & MOVEFILE_COPY_ALLOWED) {
      r = fail(ERROR_INVALID_PARAMETER);
    } else if (!bootListWritable()) {
      r = fail(ERROR_ACCESS_DENIED);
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
      a.literal("NULL");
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

}  // namespace real

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetWindowsDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                            : copyOut(S().windowsDir, buffer, size);
  if (logging()) record("GetWindowsDirectoryW", Args().dec(size), r, handedBack(r, size, buffer));
  return r;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  UINT r = injected("GetSystemDirectoryW") ? (fail(ERROR_ACCESS_DENIED), 0)
                                           : copyOut(S().systemDir, buffer, size);
  if (logging()) record("GetSystemDirectoryW", Args().dec(size), r, handedBack(r, size, buffer));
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
  if (logging()) record("GetTempPathW", Args().dec(size), r, handedBack(r, size, buffer));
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

// ---- what the recorder asks before it answers a change (real.h) ----
namespace real {

// A delete or a rename acts on the name itself; reading and writing follow a final link.
DWORD FileRefusal(LPCWSTR path, FileAccess access) {
  Target t;
  locate(path, false, t, access == FileAccess::Read || access == FileAccess::Write);
  Node* n = nodeOf(t);
  DWORD r = 0;
  if (!n) r = missingError(t);
  else if (n->folder) r = ERROR_ACCESS_DENIED;
  else {
    const Need need = access == FileAccess::Read    ? Need::Read
                      : access == FileAccess::Write ? Need::Write
                      : access == FileAccess::Rename ? Need::Rename
                                                      : Need::Delete;
    r = refusal(*n, need, false);
  }
  if (logging()) record("FileRefusal", Args().text(path).dec(static_cast<int>(access)), r);
  return r;
}

BOOL FileSize(LPCWSTR path, DWORD* size) {
  Target t;
  locate(path, false, t, true);
  Node* n = nodeOf(t);
  BOOL r = n && !n->folder && !n->deletePending;
  if (r && size) *size = static_cast<DWORD>(n->bytes.size());
  if (logging()) record("FileSize", Args().text(path), r);
  return r;
}

// The path as parsed, in the 32-bit view the cleaner names it in.
DWORD FullPathName(LPCWSTR path, LPWSTR out, DWORD size) {
  Target t;
  DWORD r = 0;
  if (path && parse(path, t) == 0 && t.size < size) {
    std::copy(t.display, t.display + t.size, out);
    out[t.size] = 0;
    r = t.size;
  }
  if (logging()) record("FullPathName", Args().text(path).dec(size), r);
  return r;
}

DWORD LinkTarget(LPCWSTR path, LPWSTR out, DWORD size) {
  DWORD r = 0;
  if (S().anyLinks) {
    Target t;
    locate(path, false, t);
    const Node* n = nodeOf(t);
    if (n && !n->linkTarget.empty() && n->linkTarget.size() < size) {
      std::copy(n->linkTarget.begin(), n->linkTarget.end(), out);
      out[n->linkTarget.size()] = 0;
      r = static_cast<DWORD>(n->linkTarget.size());
    }
  }
  if (logging()) record("LinkTarget", Args().text(path).dec(size), r);
  return r;
}

// As much as roomFor gives a new copy there.
BOOL DriveRoom(LPCWSTR path, std::uint64_t* bytes) {
  Target t;
  BOOL r = FALSE;
  if (path && parse(path, t) == 0) {
    if (bytes) *bytes = roomFor(t, nullptr);
    r = TRUE;
  }
  if (logging()) record("DriveRoom", Args().text(path), r);
  return r;
}

}  // namespace real

// ---- the C runtime's size probe ----
namespace real {


CRTFILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  CRTFILE* r = nullptr;
  std::u16string m = fromW(mode);
  if (injected("_wfopen")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (m != u"r" && m != u"rb" && m != u"rt") {
    fail(ERROR_INVALID_PARAMETER);  // only reading is modelled
  } else {
    Target t;
    locate(path, false, t, true);
    Node* n = nodeOf(t);
    if (!n) fail(missingError(t));
    else if (n->folder) fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = refusal(*n, Need::Open)) fail(e);
    else {
      HandleRec h{Kind::File};
      h.fileKey = t.key();
      h.fileId = n->id;
      h.size = static_cast<long>(n->bytes.size());
      r = reinterpret_cast<CRTFILE*>(newHandle(std::move(h)));
    }
  }
  if (logging())
    record("_wfopen", Args().text(path).text(mode), r != nullptr, r ? Args().handle(r) : Args());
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
  Args name;
  if (logging()) name.handle(value);  // the name it had before it was closed
  if (!injected("fclose") && findHandle(value, Kind::File)) {
    closeHandle(value);
    r = 0;
  }
  if (logging()) record("fclose", name, r);
  return r;
}

}  // namespace real

}  // namespace win
