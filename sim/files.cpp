// The files and folders of the simulated host: the table that holds them, and how a path
// is read into it.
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

}  // namespace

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

namespace {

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
DWORD missingError(const Target& t, bool opened) {
  if (t.error) return t.error;
  // A file's name written with a separator after it, as a folder's, is no name an open
  // takes, and a path the attribute queries do not find; a missing name is missing with
  // or without one.
  if (t.trailing && find(t.key())) return opened ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
  return parentIsFolder(t) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Bytes of file data on a drive (its folded name, "c:").
std::uint64_t bytesOnDrive(std::u16string_view drive) {
  std::uint64_t total = 0;
  auto& files = S().files;
  for (auto it = files.lower_bound(drive); it != files.end(); ++it) {
    const auto& k = it->first;
    if (k.compare(0, drive.size(), drive) != 0) break;
    total += sizeOf(it->second);
  }
  return total;
}

std::uint64_t driveRoom(std::u16string_view drive, std::uint64_t freed) {
  auto it = S().driveCapacity.find(drive);
  if (it == S().driveCapacity.end()) return ~0ull;
  const std::uint64_t used = bytesOnDrive(drive) - freed;
  return it->second > used ? it->second - used : 0;
}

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
    if (!h.open || h.kind != Kind::FileHandle) continue;
    const std::u16string& k = h.fileKey;
    if (k.compare(0, oldKey.size(), oldKey) == 0 && (k.size() == oldKey.size() || k[oldKey.size()] == u'\\'))
      h.fileKey = newKey + k.substr(oldKey.size());
  }
}

// True when `inner` lies below `outer` (both folded keys).
bool below(std::u16string_view inner, std::u16string_view outer) {
  return inner.size() > outer.size() && inner[outer.size()] == u'\\' &&
         inner.substr(0, outer.size()) == outer;
}

}  // namespace detail
}  // namespace sim
