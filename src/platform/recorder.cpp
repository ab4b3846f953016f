// The recording binding (recorder.h): the host's view as the recorded changes leave it,
// and the answers Windows would give to the changes themselves.
//
// What is kept: file entries (a path deleted or moved away, with everything below it; a
// file moved, copied or given other attributes, with its attributes, its size when its
// content is new, and the real file whose handles and permissions stand for it), deleted
// keys (with everything below them), deleted or written values, ended processes, the
// handles the cure code holds, the bytes the changes wrote to each drive, and the
// records. Paths are compared in the form the host reads them in (real::FullPathName,
// then read on through the junctions and links the host has: real::LinkTarget), ASCII
// letters folded; key paths with separators collapsed and ASCII letters upper-cased.
#include "platform/recorder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/real.h"

namespace win::record {
namespace {

// Room for a path as the host reads it; the cure code builds some paths past MAX_PATH.
constexpr DWORD kPathRoom = 1024;
constexpr const WCHAR* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

bool gOutOfMemory = false;

// ---- Text ----
std::size_t Length(const WCHAR* s) {
  std::size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

WCHAR FoldAscii(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c + 0x20) : c; }
WCHAR UpperAscii(WCHAR c) { return c >= u'a' && c <= u'z' ? WCHAR(c - 0x20) : c; }

bool Same(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// `text` starts with `prefix` followed by a separator; the separator's position.
bool Below(const WCHAR* text, const WCHAR* prefix, std::size_t* at = nullptr) {
  std::size_t i = 0;
  while (prefix[i] && text[i] == prefix[i]) ++i;
  if (prefix[i] || text[i] != u'\\') return false;
  if (at) *at = i;
  return true;
}

void* Allocate(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) gOutOfMemory = true;
  return p;
}

// A copy of up to `n` characters of `s` followed by `tail`, on the heap; null when `s` is.
WCHAR* Join(const WCHAR* s, std::size_t n, const WCHAR* tail = nullptr) {
  if (!s) return nullptr;
  const std::size_t m = Length(tail);
  auto* out = static_cast<WCHAR*>(Allocate((n + m + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, s, n * sizeof(WCHAR));
  if (m) std::memcpy(out + n, tail, m * sizeof(WCHAR));
  out[n + m] = 0;
  return out;
}
WCHAR* Copy(const WCHAR* s) { return Join(s, Length(s)); }

// A growable array of plain records.
template <typename T>
struct List {
  T* items;
  std::size_t count;
  std::size_t capacity;

  T* Add() {
    if (count == capacity) {
      const std::size_t more = capacity ? capacity * 2 : 16;
      void* grown = std::realloc(items, more * sizeof(T));
      if (!grown) {
        gOutOfMemory = true;
        return nullptr;
      }
      items = static_cast<T*>(grown);
      capacity = more;
    }
    T* item = &items[count++];
    std::memset(static_cast<void*>(item), 0, sizeof(T));
    return item;
  }
  void RemoveAt(std::size_t i) {
    items[i] = items[--count];
  }
  void Free() {
    std::free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

// ---- What the host looks like after the recorded changes ----

struct FileEntry {
  WCHAR* key;        // the path as the host reads it, ASCII folded, no trailing separator
  bool gone;         // deleted or moved away, with everything below it
  bool folder;
  bool sized;        // its content is new (a copy): `size` is its size
  DWORD attributes;  // when not gone
  DWORD size;
  WCHAR* backing;    // the real file whose handles and permissions stand for it (and,
                     // unless sized, whose content it has); a folder moved here: names
                     // below it are read there. Null: a new file, nobody holds it.
};

struct KeyHandle {
  HKEY handle;
  WCHAR* shown;   // root and path as the cure code named them
  WCHAR* id;      // the same, separators collapsed and upper-cased
  REGSAM access;  // as asked for
};

struct ValueEntry {
  WCHAR* keyId;
  WCHAR* name;    // upper-cased
  bool gone;
  DWORD type;
  BYTE* data;
  DWORD size;
};

struct ProcessHandle {
  HANDLE handle;
  DWORD id;       // as passed to OpenProcess
  DWORD access;
};

struct SeenProcess {
  DWORD id;
  WCHAR image[MAX_PATH];
};

// A file of the size probe that the recorder answers itself: new content.
struct FakeFile {
  bool open;
  long size;
  long offset;
};
constexpr int kFakeFiles = 8;

struct State {
  List<FileEntry> files;
  List<KeyHandle> keys;
  List<WCHAR*> deletedKeys;  // ids
  List<ValueEntry> values;
  List<DWORD> ended;         // process ids, low two bits clear
  List<ProcessHandle> processes;
  List<SeenProcess> seen;
  List<Change> changes;
  FakeFile fake[kFakeFiles];
  // Bytes of file data the recorded changes wrote to each drive (A: to Z:), less those
  // they freed: a copy must fit in what the host's drive has room for, less these.
  std::int64_t written[26];
  int routine;
};
State g;  // zero at start: no constructor runs

BOOL Fail(DWORD error) {
  win::SetLastError(error);
  return FALSE;
}

// ---- Files ----

// The host's reading of `path`, folded; false when it cannot be had.
bool Canonical(const WCHAR* path, WCHAR (&key)[kPathRoom]) {
  if (!path) return false;
  const DWORD n = real::FullPathName(path, key, kPathRoom);
  if (n == 0) return false;
  std::size_t end = n;
  for (std::size_t i = 0; i < end; ++i) key[i] = key[i] == u'/' ? u'\\' : FoldAscii(key[i]);
  while (end > 3 && key[end - 1] == u'\\') --end;  // "c:\" keeps its separator
  key[end] = 0;
  return true;
}

FileEntry* FindFile(const WCHAR* key) {
  for (std::size_t i = 0; i < g.files.count; ++i)
    if (Same(g.files.items[i].key, key)) return &g.files.items[i];
  return nullptr;
}

enum class Seen { Host, Gone, Entry };

// How the cure code's path is seen: on the host (at `host`, which a moved folder may
// have changed), absent, or as an entry.
struct FileView {
  Seen seen;
  FileEntry* entry;
  const WCHAR* host;
  bool keyed;              // `key` holds the host's reading of the path
  WCHAR key[kPathRoom];
  WCHAR mapped[kPathRoom]; // a path below a folder moved here, where it really lies
};

// Walks the key from the drive down, as Windows reads a path: a name recorded as gone
// ends it; a folder moved here maps the names below it onto where they really lie; a
// junction or link the host has (and no change replaced) stands for its target, the last
// name only when `follow` (reading a file follows a link; deleting, renaming or asking
// its attributes acts on the link itself). The key ends as the name Windows reaches.
void Walk(FileView& v, bool follow) {
  bool followed = false;  // the host is then asked at the name reached
  for (int hop = 0; hop < 32; ++hop) {
    const std::size_t length = Length(v.key);
    const WCHAR* mappedFrom = nullptr;  // the moved folder's backing, ...
    std::size_t mappedAt = 0;           // ... and where its name ends in the key
    bool relinked = false;
    for (std::size_t end = 3; end <= length && !relinked; ++end) {
      if (end < length && v.key[end] != u'\\') continue;
      const WCHAR saved = v.key[end];
      v.key[end] = 0;
      FileEntry* e = FindFile(v.key);
      if (e && e->gone) {
        v.key[end] = saved;
        v.seen = Seen::Gone;
        v.entry = end == length ? e : nullptr;
        return;
      }
      if (e && end == length) {
        v.seen = Seen::Entry;
        v.entry = e;
        return;
      }
      if (e && e->folder && e->backing) {
        mappedFrom = e->backing;
        mappedAt = end;
      } else if (!e && (end < length || follow)) {
        // A name no change touched: the host says whether it is a junction or a link
        // (below a folder moved here, asked where the folder really lies).
        WCHAR name[kPathRoom], target[kPathRoom];
        const WCHAR* asked = v.key;
        if (mappedFrom) {
          const std::size_t base = Length(mappedFrom), rest = end - mappedAt;
          if (base + rest < kPathRoom) {
            std::memcpy(name, mappedFrom, base * sizeof(WCHAR));
            std::memcpy(name + base, v.key + mappedAt, (rest + 1) * sizeof(WCHAR));
            asked = name;
          }
        }
        const DWORD n = real::LinkTarget(asked, target, kPathRoom);
        v.key[end] = saved;
        if (n && n + (length - end) < kPathRoom) {
          std::memcpy(target + n, v.key + end, (length - end + 1) * sizeof(WCHAR));
          if (!Canonical(target, v.key)) {
            v.keyed = false;
            return;
          }
          relinked = followed = true;
          continue;
        }
      }
      v.key[end] = saved;
    }
    if (relinked) continue;
    if (mappedFrom) {
      const std::size_t base = Length(mappedFrom), rest = length - mappedAt;
      if (base + rest >= kPathRoom) return;
      std::memcpy(v.mapped, mappedFrom, base * sizeof(WCHAR));
      std::memcpy(v.mapped + base, v.key + mappedAt, (rest + 1) * sizeof(WCHAR));
      v.host = v.mapped;
    } else if (followed) {
      v.host = v.key;
    }
    return;
  }
  v.keyed = false;  // a loop of links: Windows cannot resolve the name either
}

// `withKey`: a change needs the key even where nothing is recorded yet. `follow`: the
// operation reads or writes the file, so a final link is followed.
void Resolve(const WCHAR* path, FileView& v, bool withKey, bool follow) {
  v.seen = Seen::Host;
  v.entry = nullptr;
  v.host = path;
  v.keyed = false;
  if (g.files.count == 0 && !withKey) return;
  v.keyed = Canonical(path, v.key);
  if (v.keyed) Walk(v, follow);
}

// Its attributes, or false when it is not there.
bool AttributesOf(const FileView& v, DWORD& attributes) {
  if (v.seen == Seen::Gone) return false;
  if (v.seen == Seen::Entry) {
    attributes = v.entry->attributes;
    return true;
  }
  attributes = real::GetFileAttributesW(v.host);
  return attributes != INVALID_FILE_ATTRIBUTES;
}

// Whether the folder of a keyed path is there.
bool ParentIsFolder(const FileView& v) {
  WCHAR parent[kPathRoom];
  std::size_t cut = Length(v.key);
  while (cut > 0 && v.key[cut - 1] != u'\\') --cut;
  if (cut == 0) return false;
  std::memcpy(parent, v.key, cut * sizeof(WCHAR));
  parent[cut > 3 ? cut - 1 : cut] = 0;  // "c:\" stays a root
  FileView p;
  Resolve(parent, p, false, true);
  DWORD attributes = 0;
  return AttributesOf(p, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why a path that is not there fails: its folder is there or not.
DWORD MissingError(const FileView& v) {
  if (!v.keyed) return ERROR_PATH_NOT_FOUND;
  return ParentIsFolder(v) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// What stands in the way of `access` at a file that is there, its attributes aside.
DWORD HeldOff(const FileView& v, real::FileAccess access) {
  if (v.seen == Seen::Entry) return v.entry->backing ? real::FileRefusal(v.entry->backing, access) : 0;
  return real::FileRefusal(v.host, access);
}

// Its attributes; when it is not there, false, with the error the operation meets.
bool ThereOrFail(const FileView& v, DWORD& attributes) {
  if (AttributesOf(v, attributes)) return true;
  Fail(v.seen == Seen::Gone || !v.keyed ? MissingError(v) : win::GetLastError());
  return false;
}

FileEntry* EntryFor(const WCHAR* key) {
  if (FileEntry* e = FindFile(key)) return e;
  FileEntry* e = g.files.Add();
  if (!e) return nullptr;
  e->key = Copy(key);
  if (!e->key) {
    --g.files.count;
    return nullptr;
  }
  return e;
}

// A moved or copied file's backing: the entry's, or the host path itself.
WCHAR* BackingOf(const FileView& v) {
  if (v.seen == Seen::Entry) return Copy(v.entry->backing);
  return Copy(v.host);
}

// A file or folder at `key` as a move or a copy leaves it; false when memory ran out.
bool Place(const WCHAR* key, bool folder, DWORD attributes, bool sized, DWORD size, WCHAR* backing) {
  FileEntry* e = EntryFor(key);
  if (!e) {
    std::free(backing);
    return false;
  }
  std::free(e->backing);
  e->gone = false;
  e->folder = folder;
  e->attributes = attributes;
  e->sized = sized;
  e->size = size;
  e->backing = backing;
  return true;
}

// The attribute value a file or folder keeps, as SetFileAttributesW stores it.
DWORD AttributeValue(DWORD requested, DWORD current) {
  constexpr DWORD settable = 0x01 | 0x02 | 0x04 | 0x20 | 0x100 | 0x1000 | 0x2000;
  DWORD a = requested & settable;
  if (current & FILE_ATTRIBUTE_DIRECTORY) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a | (current & FILE_ATTRIBUTE_REPARSE_POINT);
}

// ---- Room on the drives ----

// The drive a key lies on, 0 for A: to 25 for Z:, or -1 (a share).
int DriveOf(const WCHAR* key) {
  return key[0] >= u'a' && key[0] <= u'z' && key[1] == u':' ? key[0] - u'a' : -1;
}

void Account(const WCHAR* key, std::int64_t bytes) {
  const int drive = DriveOf(key);
  if (drive >= 0) g.written[drive] += bytes;
}

// The bytes of data a file that is there holds on its drive: none for a folder or a link.
DWORD DataOf(const FileView& v, DWORD attributes) {
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  if (v.seen == Seen::Entry && v.entry->sized) return v.entry->size;
  const WCHAR* file = v.seen == Seen::Entry ? v.entry->backing : v.host;
  DWORD size = 0;
  return file && real::FileSize(file, &size) ? size : 0;
}

// How many bytes a copy onto `to` may write: the room the host's drive has, less what the
// recorded changes wrote there, with the `overwritten` bytes of the file it replaces
// counted free. A drive whose room cannot be had is taken to have room for everything.
// (Windows counts room in clusters: on a drive all but full the answer is near, not exact.)
std::uint64_t RoomFor(const FileView& to, DWORD overwritten) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0}, kCap = std::uint64_t{1} << 62;
  const int drive = DriveOf(to.key);
  std::uint64_t room = 0;
  if (drive < 0 || !real::DriveRoom(to.key, &room) || room == kAll) return kAll;
  const std::int64_t left =
      static_cast<std::int64_t>(room < kCap ? room : kCap) - g.written[drive] + overwritten;
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

// ---- Records ----
Change* Record(Kind kind, const char* op, long result, bool effective) {
  Change* c = g.changes.Add();
  if (!c) return nullptr;
  c->kind = kind;
  c->op = op;
  c->routine = g.routine;
  c->result = result;
  c->effective = effective;
  return c;
}

void Texts(Change* c, const WCHAR* a, const WCHAR* b = nullptr, const WCHAR* d = nullptr) {
  if (!c) return;
  c->text[0] = Copy(a);
  c->text[1] = Copy(b);
  c->text[2] = Copy(d);
}

// ---- The file changes, as Windows carries them out ----

BOOL DeleteNow(const WCHAR* path) {
  FileView v;
  Resolve(path, v, true, false);
  DWORD attributes = 0;
  if (!ThereOrFail(v, attributes)) return FALSE;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = HeldOff(v, real::FileAccess::Delete)) return Fail(e);
  if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  const DWORD data = DataOf(v, attributes);
  FileEntry* e = EntryFor(v.key);
  if (!e) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  e->gone = true;
  Account(v.key, -static_cast<std::int64_t>(data));
  return TRUE;
}

// A move now: MoveFileW, MoveFileExW without a delay, and the shell's rename.
BOOL MoveNow(const WCHAR* existing, const WCHAR* target, bool copyAllowed, bool replace) {
  FileView from, to;
  Resolve(existing, from, true, false);
  DWORD attributes = 0;
  if (!ThereOrFail(from, attributes)) return FALSE;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // What is held open inside a folder is not asked (Windows has no open of a folder that
  // would tell): a cure moves a folder only where one stands at imm32.dll's name.
  if (!folder)
    if (DWORD e = HeldOff(from, real::FileAccess::Rename)) return Fail(e);
  Resolve(target, to, true, false);
  if (!to.keyed || !from.keyed) return Fail(ERROR_PATH_NOT_FOUND);
  if (Same(to.key, from.key)) return TRUE;  // a change of case only
  if (!ParentIsFolder(to)) return Fail(ERROR_PATH_NOT_FOUND);
  if (Below(to.key, from.key)) return Fail(ERROR_SHARING_VIOLATION);  // into itself
  DWORD targetAttributes = 0;
  DWORD replaced = 0;  // bytes of the file the move replaces
  if (AttributesOf(to, targetAttributes)) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (folder || (targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_ACCESS_DENIED);
    if (HeldOff(to, real::FileAccess::Delete) || (targetAttributes & FILE_ATTRIBUTE_READONLY))
      return Fail(ERROR_ACCESS_DENIED);
    replaced = DataOf(to, targetAttributes);
  }
  const bool sameDrive = from.key[0] == to.key[0] && from.key[1] == to.key[1];
  if ((folder || !copyAllowed) && !sameDrive) return Fail(ERROR_NOT_SAME_DEVICE);
  // A move to another drive takes the file's data with it.
  const DWORD data = sameDrive ? 0 : DataOf(from, attributes);
  Account(from.key, -static_cast<std::int64_t>(data));
  Account(to.key, static_cast<std::int64_t>(data) - replaced);

  const bool sized = from.seen == Seen::Entry && from.entry->sized;
  const DWORD size = sized ? from.entry->size : 0;
  WCHAR* backing = BackingOf(from);
  FileEntry* gone = EntryFor(from.key);
  if (!gone) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::free(gone->backing);
  gone->backing = nullptr;
  gone->gone = true;
  return Place(to.key, folder, attributes, sized, size, backing) ? TRUE
                                                                 : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL CopyNow(const WCHAR* existing, const WCHAR* target, BOOL failIfExists) {
  FileView from, to;
  Resolve(existing, from, true, true);
  Resolve(target, to, true, true);
  DWORD attributes = 0, size = 0;
  if (!ThereOrFail(from, attributes)) return FALSE;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = HeldOff(from, real::FileAccess::Read)) return Fail(e);
  if (from.seen == Seen::Entry && from.entry->sized) {
    size = from.entry->size;
  } else {
    const WCHAR* source = from.seen == Seen::Entry ? from.entry->backing : from.host;
    if (!source || !real::FileSize(source, &size)) return Fail(ERROR_FILE_NOT_FOUND);
  }
  if (!to.keyed) return Fail(ERROR_PATH_NOT_FOUND);
  DWORD targetAttributes = 0;
  const bool exists = AttributesOf(to, targetAttributes);
  if (exists) {
    if (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (from.keyed && Same(from.key, to.key)) return Fail(ERROR_SHARING_VIOLATION);
    if (DWORD e = HeldOff(to, real::FileAccess::Write)) return Fail(e);
    if (targetAttributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  } else if (!ParentIsFolder(to)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  // A copy that does not fit writes what fits and fails, leaving the cut file behind.
  const DWORD overwritten = exists ? DataOf(to, targetAttributes) : 0;
  const std::uint64_t room = RoomFor(to, overwritten);
  const DWORD cut = room < size ? static_cast<DWORD>(room) : size;
  // The target keeps its own permissions: the real file there still stands for them.
  WCHAR* backing = exists ? BackingOf(to) : nullptr;
  if (!Place(to.key, false, attributes, true, cut, backing)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  Account(to.key, static_cast<std::int64_t>(cut) - overwritten);
  return cut == size ? TRUE : Fail(ERROR_DISK_FULL);
}

// ---- Registry ----

// The key a handle names: a predefined root or a handle the cure code opened.
struct KeyRef {
  const WCHAR* shown;
  const WCHAR* id;
  REGSAM access;
};

bool KeyOf(HKEY key, KeyRef& k) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    k.shown = k.id = key == HKEY_CLASSES_ROOT ? u"HKCR" : key == HKEY_CURRENT_USER ? u"HKCU" : u"HKLM";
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

// The id of `sub` below the key `base`: empty names dropped, ASCII upper-cased.
WCHAR* SubkeyId(const WCHAR* base, const WCHAR* sub) {
  const std::size_t n = Length(base), m = Length(sub);
  auto* out = static_cast<WCHAR*>(Allocate((n + m + 2) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, base, n * sizeof(WCHAR));
  std::size_t at = n;
  for (std::size_t i = 0; i < m; ++i) {
    if (sub[i] == u'\\') continue;
    if (i == 0 || sub[i - 1] == u'\\') out[at++] = u'\\';
    out[at++] = UpperAscii(sub[i]);
  }
  out[at] = 0;
  return out;
}

WCHAR* SubkeyShown(const WCHAR* base, const WCHAR* sub) {
  if (!sub || !*sub) return Copy(base);
  WCHAR* withSeparator = Join(base, Length(base), u"\\");
  WCHAR* out = withSeparator ? Join(withSeparator, Length(withSeparator), sub) : nullptr;
  std::free(withSeparator);
  return out;
}

bool KeyGone(const WCHAR* id) {
  for (std::size_t i = 0; i < g.deletedKeys.count; ++i) {
    const WCHAR* d = g.deletedKeys.items[i];
    if (Same(id, d) || Below(id, d)) return true;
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
  WCHAR upper[256];
  std::size_t n = 0;
  for (; name && name[n] && n + 1 < sizeof upper / sizeof upper[0]; ++n) upper[n] = UpperAscii(name[n]);
  upper[n] = 0;
  for (std::size_t i = 0; i < g.values.count; ++i)
    if (Same(g.values.items[i].keyId, keyId) && Same(g.values.items[i].name, upper))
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
  for (WCHAR* p = v->name; *p; ++p) *p = UpperAscii(*p);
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
  if (real::RegOpenKeyExW(key, u"", 0, KEY_QUERY_VALUE, &reader) != ERROR_SUCCESS) return false;
  const LSTATUS r = real::RegQueryValueExW(reader, name, nullptr, &type, data, &size);
  if (reader != key) real::RegCloseKey(reader);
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

// A key deletion as RegDeleteKeyW and RegDeleteKeyExW carry it out.
LSTATUS DeleteKeyNow(HKEY key, LPCWSTR subKey, REGSAM view) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  KeyRef k;
  if (!KeyOf(key, k)) return ERROR_INVALID_HANDLE;
  WCHAR* id = nullptr;
  LSTATUS r = LiveSubkey(k, subKey, id);
  if (r != ERROR_SUCCESS) return r;
  DWORD subkeys = 0;
  r = real::KeyDeletion(key, subKey, view, &subkeys);
  // Windows refuses to delete a key that still has subkeys.
  if (r == ERROR_SUCCESS && subkeys > DeletedChildren(id)) r = ERROR_ACCESS_DENIED;
  if (r == ERROR_SUCCESS) {
    WCHAR** slot = g.deletedKeys.Add();
    if (!slot) r = ERROR_NOT_ENOUGH_MEMORY;
    else *slot = id, id = nullptr;
  }
  std::free(id);
  return r;
}

// ---- Processes ----
bool Ended(DWORD id) {
  for (std::size_t i = 0; i < g.ended.count; ++i)
    if (g.ended.items[i] == (id & ~DWORD{3})) return true;
  return false;
}

void Remember(const PROCESSENTRY32W* entry) {
  SeenProcess* p = nullptr;
  for (std::size_t i = 0; i < g.seen.count && !p; ++i)
    if (g.seen.items[i].id == entry->th32ProcessID) p = &g.seen.items[i];
  if (!p) p = g.seen.Add();
  if (!p) return;
  p->id = entry->th32ProcessID;
  std::memcpy(p->image, entry->szExeFile, sizeof p->image);
  p->image[MAX_PATH - 1] = 0;
}

const WCHAR* ImageOf(DWORD id) {
  for (std::size_t i = 0; i < g.seen.count; ++i)
    if (g.seen.items[i].id == (id & ~DWORD{3})) return g.seen.items[i].image;
  return u"";
}

ProcessHandle* TrackedProcess(HANDLE h) {
  for (std::size_t i = 0; i < g.processes.count; ++i)
    if (g.processes.items[i].handle == h) return &g.processes.items[i];
  return nullptr;
}

FakeFile* FakeOf(CRTFILE* file) {
  for (int i = 0; i < kFakeFiles; ++i)
    if (reinterpret_cast<CRTFILE*>(&g.fake[i]) == file && g.fake[i].open) return &g.fake[i];
  return nullptr;
}

}  // namespace

// ---- Queries ----

BOOL PathFileExistsW(LPCWSTR path) {
  FileView v;
  Resolve(path, v, false, false);
  if (v.seen == Seen::Gone) return Fail(MissingError(v));
  if (v.seen == Seen::Entry) return TRUE;
  return real::PathFileExistsW(v.host);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  FileView v;
  Resolve(path, v, false, false);
  if (v.seen == Seen::Gone) {
    Fail(MissingError(v));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (v.seen == Seen::Entry) return v.entry->attributes;
  return real::GetFileAttributesW(v.host);
}

CRTFILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  FileView v;
  Resolve(path, v, false, true);
  if (v.seen == Seen::Gone) {
    Fail(MissingError(v));
    return nullptr;
  }
  if (v.seen == Seen::Host) return real::_wfopen(v.host, mode);
  const FileEntry& e = *v.entry;
  if (!e.sized) return e.backing ? real::_wfopen(e.backing, mode) : nullptr;
  if (e.backing)
    if (DWORD refused = real::FileRefusal(e.backing, real::FileAccess::Read)) {
      Fail(refused);
      return nullptr;
    }
  for (int i = 0; i < kFakeFiles; ++i)
    if (!g.fake[i].open) {
      g.fake[i].open = true;
      g.fake[i].size = static_cast<long>(e.size);
      g.fake[i].offset = 0;
      return reinterpret_cast<CRTFILE*>(&g.fake[i]);
    }
  Fail(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

int fseek(CRTFILE* file, long offset, int origin) {
  FakeFile* f = FakeOf(file);
  if (!f) return real::fseek(file, offset, origin);
  const long base = origin == SEEK_SET_ ? 0 : origin == SEEK_END_ ? f->size : origin == 1 ? f->offset : -1;
  if (base < 0 || base + offset < 0) return -1;
  f->offset = base + offset;
  return 0;
}

long ftell(CRTFILE* file) {
  FakeFile* f = FakeOf(file);
  return f ? f->offset : real::ftell(file);
}

int fclose(CRTFILE* file) {
  FakeFile* f = FakeOf(file);
  if (!f) return real::fclose(file);
  f->open = false;
  return 0;
}

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result) {
  KeyRef base;
  if (!KeyOf(root, base)) return real::RegOpenKeyExW(root, subKey, options, access, result);
  if (result) *result = nullptr;
  WCHAR* id = nullptr;
  if (LSTATUS gone = LiveSubkey(base, subKey, id)) return gone;
  const LSTATUS r = real::RegOpenKeyExW(root, subKey, options, access, result);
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
  if (!KeyOf(key, k)) return real::RegQueryValueExW(key, name, reserved, type, data, dataSize);
  if (KeyGone(k.id)) return ERROR_KEY_DELETED;
  ValueEntry* v = FindValue(k.id, name);
  if (!v) return real::RegQueryValueExW(key, name, reserved, type, data, dataSize);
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
    return real::RegEnumKeyExW(key, index, name, nameLength, reserved, className, classLength,
                               lastWrite);
  // The host's subkeys, those recorded as deleted passed over.
  DWORD visible = 0;
  for (DWORD i = 0;; ++i) {
    WCHAR child[256];
    DWORD length = 256;
    const LSTATUS r = real::RegEnumKeyExW(key, i, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) return r;
    WCHAR* id = SubkeyId(k.id, child);
    if (!id) return ERROR_NOT_ENOUGH_MEMORY;
    const bool gone = KeyGone(id);
    std::free(id);
    if (gone) continue;
    if (visible++ == index)
      return real::RegEnumKeyExW(key, i, name, nameLength, reserved, className, classLength,
                                 lastWrite);
  }
}

LSTATUS RegCloseKey(HKEY key) {
  for (std::size_t i = 0; i < g.keys.count; ++i)
    if (g.keys.items[i].handle == key) {
      std::free(g.keys.items[i].id);
      std::free(g.keys.items[i].shown);
      g.keys.RemoveAt(i);
      break;
    }
  return real::RegCloseKey(key);
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  return real::CreateToolhelp32Snapshot(flags, processId);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = real::Process32FirstW(snapshot, entry);
  while (r && Ended(entry->th32ProcessID)) r = real::Process32NextW(snapshot, entry);
  if (r) Remember(entry);
  return r;
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  BOOL r = real::Process32NextW(snapshot, entry);
  while (r && Ended(entry->th32ProcessID)) r = real::Process32NextW(snapshot, entry);
  if (r) Remember(entry);
  return r;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
  if (processId && Ended(processId)) {
    Fail(ERROR_INVALID_PARAMETER);  // what Windows says for an id that names no process
    return nullptr;
  }
  HANDLE h = real::OpenProcess(access, inherit, processId);
  if (h)
    if (ProcessHandle* p = g.processes.Add()) {
      p->handle = h;
      p->id = processId;
      p->access = access;
    }
  return h;
}

BOOL CloseHandle(HANDLE handle) {
  for (std::size_t i = 0; i < g.processes.count; ++i)
    if (g.processes.items[i].handle == handle) {
      g.processes.RemoveAt(i);
      break;
    }
  return real::CloseHandle(handle);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  FARPROC r = real::GetProcAddress(module, procName);
  const bool named = reinterpret_cast<std::uintptr_t>(procName) > 0xFFFF;
  if (r && named && std::strcmp(procName, "RegDeleteKeyExW") == 0)
    return reinterpret_cast<FARPROC>(&RegDeleteKeyExW);
  return r;
}

// Not recorded yet: answered by the host as it is.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  return real::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return real::GetFileInformationByHandle(file, info);
}
BOOL GetFileAttributesExW(LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return real::GetFileAttributesExW(path, infoLevel, data);
}

// ---- Changes: recorded, and answered ----

namespace {
// Attributes are not data: no sharing mode or lock stands in the way.
BOOL SetAttributesNow(LPCWSTR path, DWORD attributes, DWORD& current, DWORD& value) {
  FileView v;
  Resolve(path, v, true, true);
  if (!ThereOrFail(v, current)) return FALSE;
  FileEntry* e = EntryFor(v.key);
  if (!e) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  value = AttributeValue(attributes, current);
  if (v.seen == Seen::Host) {
    e->backing = Copy(v.host);
    e->folder = (current & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  e->attributes = value;
  return TRUE;
}
}  // namespace

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  DWORD current = 0, value = 0;
  const BOOL r = SetAttributesNow(path, attributes, current, value);
  Change* c = Record(Kind::SetAttributes, "SetFileAttributesW", r, r && value != current);
  Texts(c, path);
  if (c) c->number[0] = attributes;
  return r;
}

BOOL DeleteFileW(LPCWSTR path) {
  const BOOL r = DeleteNow(path);
  Texts(Record(Kind::DeleteFile, "DeleteFileW", r, r != FALSE), path);
  return r;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  const BOOL r = CopyNow(existing, target, failIfExists);
  Change* c = Record(Kind::CopyFile, "CopyFileW", r, r != FALSE);
  Texts(c, existing, target);
  if (c) c->number[0] = static_cast<DWORD>(failIfExists);
  return r;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  const BOOL r = existing && target ? MoveNow(existing, target, true, false)
                                    : Fail(ERROR_INVALID_PARAMETER);
  Texts(Record(Kind::MoveFile, "MoveFileW", r, r != FALSE), existing, target);
  return r;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  BOOL r = FALSE;
  Kind kind = Kind::BootTime;
  if (!existing) {
    r = Fail(ERROR_INVALID_PARAMETER);
  } else if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // Nothing is checked now, not even the source: Windows only writes the boot-time list
    // into Session Manager's PendingFileRenameOperations, opening the key with full access
    // (and making it, should it be missing).
    HKEY key = nullptr;
    const LSTATUS opened = (flags & MOVEFILE_COPY_ALLOWED)
                               ? ERROR_INVALID_PARAMETER
                               : real::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0,
                                                     KEY_ALL_ACCESS, &key);
    if (opened == ERROR_SUCCESS) {
      real::RegCloseKey(key);
      r = TRUE;
    } else if (opened == ERROR_FILE_NOT_FOUND) {
      r = TRUE;
    } else {
      r = Fail(static_cast<DWORD>(opened));
    }
  } else if (!target) {
    kind = Kind::DeleteFile;
    r = DeleteNow(existing);
  } else {
    kind = Kind::MoveFile;
    r = MoveNow(existing, target, (flags & MOVEFILE_COPY_ALLOWED) != 0,
                (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  }
  Change* c = Record(kind, "MoveFileExW", r, r != FALSE);
  Texts(c, existing, target);
  if (c) c->number[0] = flags;
  return r;
}

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  int r = 0;
  const WCHAR* from = op ? op->pFrom : nullptr;
  const WCHAR* to = op ? op->pTo : nullptr;
  auto several = [](const WCHAR* list) { return list && list[Length(list) + 1] != 0; };
  auto wild = [](const WCHAR* s) {
    for (; *s; ++s)
      if (*s == u'*' || *s == u'?') return true;
    return false;
  };
  if (!op || op->wFunc != FO_RENAME) {
    r = ERROR_INVALID_PARAMETER;  // the cures ask the shell for renames only
  } else if (!from || !*from || !to || !*to) {
    r = DE_INVALIDFILES;
  } else if (several(from) || several(to)) {
    r = DE_MANYSRC1DEST;
  } else if (wild(from) || wild(to)) {
    r = DE_INVALIDFILES;
  } else {
    FileView source, target;
    Resolve(from, source, true, false);
    Resolve(to, target, true, false);
    DWORD attributes = 0;
    std::size_t cutFrom = Length(source.key), cutTo = Length(target.key);
    while (cutFrom > 0 && source.key[cutFrom - 1] != u'\\') --cutFrom;
    while (cutTo > 0 && target.key[cutTo - 1] != u'\\') --cutTo;
    if (!source.keyed || !target.keyed) {
      r = DE_INVALIDFILES;
    } else if (!AttributesOf(source, attributes)) {
      r = DE_SOURCE_MISSING;
    } else if (cutFrom != cutTo || std::memcmp(source.key, target.key, cutFrom * sizeof(WCHAR)) != 0) {
      r = DE_DIFFDIR;
    } else if (!Same(source.key, target.key) && AttributesOf(target, attributes)) {
      r = ERROR_ALREADY_EXISTS;
    } else {
      // The shell reports through its result, not the thread's error.
      const DWORD saved = win::GetLastError();
      if (!MoveNow(from, to, false, false)) r = static_cast<int>(win::GetLastError());
      win::SetLastError(saved);
    }
  }
  if (op) op->fAnyOperationsAborted = FALSE;
  Change* c = Record(Kind::ShellRename, "SHFileOperationW", r, r == 0);
  Texts(c, from, to);
  if (c) {
    c->number[0] = op ? op->wFunc : 0;
    c->number[1] = op ? op->fFlags : 0;
  }
  return r;
}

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

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  const LSTATUS r = DeleteKeyNow(key, subKey, 0);
  KeyRef k{};
  KeyOf(key, k);
  Texts(Record(Kind::DeleteKey, "RegDeleteKeyW", r, r == ERROR_SUCCESS), k.shown ? k.shown : u"?",
        subKey);
  return r;
}

LSTATUS HC_WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved) {
  const LSTATUS r = DeleteKeyNow(key, subKey, view & KEY_WOW64_RES);
  KeyRef k{};
  KeyOf(key, k);
  Change* c = Record(Kind::DeleteKey, "RegDeleteKeyExW", r, r == ERROR_SUCCESS);
  Texts(c, k.shown ? k.shown : u"?", subKey);
  if (c) {
    c->extended = true;
    c->number[0] = view;
    c->number[1] = reserved;
  }
  return r;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  ProcessHandle* p = TrackedProcess(process);
  BOOL r = FALSE;
  if (!p) r = Fail(ERROR_INVALID_HANDLE);
  else if (!(p->access & PROCESS_TERMINATE) || Ended(p->id)) r = Fail(ERROR_ACCESS_DENIED);
  else if (DWORD refused = real::TerminationRefusal(process)) r = Fail(refused);
  else if (DWORD* slot = g.ended.Add()) {
    *slot = p->id & ~DWORD{3};
    r = TRUE;
  }
  Change* c = Record(Kind::EndProcess, "TerminateProcess", r, r != FALSE);
  Texts(c, p ? ImageOf(p->id) : u"");
  if (c) {
    c->number[0] = p ? p->id : 0;
    c->number[1] = exitCode;
  }
  return r;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Nobody is shown a box: it is answered with OK at once.
  Change* c = Record(Kind::ShowBox, "MessageBoxW", IDOK, true);
  Texts(c, text, caption);
  if (c) c->number[0] = type;
  return IDOK;
}

// ---- The records ----

std::size_t ChangeCount() { return g.changes.count; }
const Change& ChangeAt(std::size_t index) { return g.changes.items[index]; }
void SetRoutine(int routine) { g.routine = routine; }
bool Complete() { return !gOutOfMemory; }

void Reset() {
  for (std::size_t i = 0; i < g.files.count; ++i) {
    std::free(g.files.items[i].key);
    std::free(g.files.items[i].backing);
  }
  for (std::size_t i = 0; i < g.keys.count; ++i) {
    std::free(g.keys.items[i].id);
    std::free(g.keys.items[i].shown);
  }
  for (std::size_t i = 0; i < g.deletedKeys.count; ++i) std::free(g.deletedKeys.items[i]);
  for (std::size_t i = 0; i < g.values.count; ++i) {
    std::free(g.values.items[i].keyId);
    std::free(g.values.items[i].name);
    std::free(g.values.items[i].data);
  }
  for (std::size_t i = 0; i < g.changes.count; ++i) {
    for (WCHAR* t : g.changes.items[i].text) std::free(t);
    std::free(g.changes.items[i].data);
  }
  g.files.Free();
  g.keys.Free();
  g.deletedKeys.Free();
  g.values.Free();
  g.ended.Free();
  g.processes.Free();
  g.seen.Free();
  g.changes.Free();
  std::memset(g.fake, 0, sizeof g.fake);
  std::memset(g.written, 0, sizeof g.written);
  g.routine = 0;
  gOutOfMemory = false;
}

}  // namespace win::record
