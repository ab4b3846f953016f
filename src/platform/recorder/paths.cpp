// The recording binding's files and drives, as the host's paths read after the recorded
// changes: a path deleted or moved away reads as absent with everything below it; a file
// moved, copied or given other attributes reads as its entry, whose real file stands for
// its handles and permissions; a folder moved maps the names below it onto where they
// really lie; and each drive has the room the host says, less what the changes wrote
// there. Paths are compared in the form the host reads them in (host::FullPathName, then
// read on through the junctions and links the host has: host::LinkTarget), ASCII letters
// folded.
#include "platform/recorder/state.h"
#include "text/wtext.h"

namespace win::record::detail {
namespace {

// The host's reading of `path`, folded; false when it cannot be had.
bool Canonical(const WCHAR* path, WCHAR (&key)[kPathRoom]) {
  if (!path) return false;
  const DWORD n = host::FullPathName(path, key, kPathRoom);
  if (n == 0) return false;
  std::size_t end = n;
  for (std::size_t i = 0; i < end; ++i) key[i] = key[i] == u'/' ? u'\\' : hc::AsciiLower(key[i]);
  while (end > 3 && key[end - 1] == u'\\') --end;  // "c:\" keeps its separator
  key[end] = 0;
  return true;
}

FileEntry* FindFile(const WCHAR* key) {
  for (std::size_t i = 0; i < g.files.count; ++i)
    if (hc::AsciiEqualNoCase(g.files.items[i].key, key)) return &g.files.items[i];
  return nullptr;
}

// Walks the key from the drive down, as Windows reads a path: a name recorded as gone
// ends it; a folder moved here maps the names below it onto where they really lie; a
// junction or link the host has (and no change replaced) stands for its target, the last
// name only when `follow` (reading a file follows a link; deleting, renaming or asking
// its attributes acts on the link itself). The key ends as the name Windows reaches.
void Walk(FileView& v, bool follow) {
  // The host is asked at the name reached only where the last name's link was followed
  // (asked for its own attributes, a link answers for itself). Through links on the way
  // alone it is asked at the path as given, which it reads through them itself: a 32-bit
  // program's view of the system folder applies to the name it passes, never to a
  // junction's target.
  bool followedLast = false;
  for (int hop = 0; hop < 32; ++hop) {
    const std::size_t length = hc::TextLength(v.key);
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
          const std::size_t base = hc::TextLength(mappedFrom), rest = end - mappedAt;
          if (base + rest < kPathRoom) {
            std::memcpy(name, mappedFrom, base * sizeof(WCHAR));
            std::memcpy(name + base, v.key + mappedAt, (rest + 1) * sizeof(WCHAR));
            asked = name;
          }
        }
        const DWORD n = host::LinkTarget(asked, target, kPathRoom);
        v.key[end] = saved;
        if (n && n + (length - end) < kPathRoom) {
          std::memcpy(target + n, v.key + end, (length - end + 1) * sizeof(WCHAR));
          if (!Canonical(target, v.key)) {
            v.keyed = false;
            return;
          }
          relinked = true;
          followedLast = end == length;
          continue;
        }
      }
      v.key[end] = saved;
    }
    if (relinked) continue;
    if (mappedFrom) {
      const std::size_t base = hc::TextLength(mappedFrom), rest = length - mappedAt;
      if (base + rest >= kPathRoom) return;
      std::memcpy(v.mapped, mappedFrom, base * sizeof(WCHAR));
      std::memcpy(v.mapped + base, v.key + mappedAt, (rest + 1) * sizeof(WCHAR));
      v.host = v.mapped;
    } else if (followedLast) {
      v.host = v.key;
    }
    return;
  }
  v.keyed = false;  // a loop of links: Windows cannot resolve the name either
}

// The drive a key lies on, 0 for A: to 25 for Z:, or -1 (a share).
int DriveOf(const WCHAR* key) {
  return key[0] >= u'a' && key[0] <= u'z' && key[1] == u':' ? key[0] - u'a' : -1;
}

}  // namespace

void Resolve(const WCHAR* path, FileView& v, bool withKey, bool follow) {
  v.seen = Seen::Host;
  v.entry = nullptr;
  v.host = path;
  v.keyed = false;
  if (g.files.count == 0 && !withKey) return;
  v.keyed = Canonical(path, v.key);
  if (v.keyed) Walk(v, follow);
}

bool AttributesOf(const FileView& v, DWORD& attributes) {
  if (v.seen == Seen::Gone) return false;
  if (v.seen == Seen::Entry) {
    attributes = v.entry->attributes;
    return true;
  }
  attributes = host::GetFileAttributesW(v.host);
  return attributes != INVALID_FILE_ATTRIBUTES;
}

bool ParentIsFolder(const FileView& v) {
  WCHAR parent[kPathRoom];
  std::size_t cut = hc::TextLength(v.key);
  while (cut > 0 && v.key[cut - 1] != u'\\') --cut;
  if (cut == 0) return false;
  std::memcpy(parent, v.key, cut * sizeof(WCHAR));
  parent[cut > 3 ? cut - 1 : cut] = 0;  // "c:\" stays a root
  FileView p;
  Resolve(parent, p, false, true);
  DWORD attributes = 0;
  return AttributesOf(p, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PendingName(const FileView& v) { return v.seen == Seen::Gone && v.entry && v.entry->pending; }

DWORD MissingError(const FileView& v) {
  if (PendingName(v)) return ERROR_ACCESS_DENIED;
  if (!v.keyed) return ERROR_PATH_NOT_FOUND;
  return ParentIsFolder(v) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD HeldOff(const FileView& v, host::FileAccess access) {
  if (v.seen == Seen::Entry) return v.entry->backing ? host::FileRefusal(v.entry->backing, access) : 0;
  return host::FileRefusal(v.host, access);
}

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

WCHAR* BackingOf(const FileView& v) {
  if (v.seen == Seen::Entry) return Copy(v.entry->backing);
  return Copy(v.host);
}

bool Place(const WCHAR* key, bool folder, DWORD attributes, bool sized, DWORD size, WCHAR* backing) {
  FileEntry* e = EntryFor(key);
  if (!e) {
    std::free(backing);
    return false;
  }
  std::free(e->backing);
  e->gone = false;
  e->pending = false;
  e->folder = folder;
  e->attributes = attributes;
  e->sized = sized;
  e->size = size;
  e->backing = backing;
  return true;
}

DWORD AttributeValue(DWORD requested, DWORD current) {
  constexpr DWORD settable = 0x01 | 0x02 | 0x04 | 0x20 | 0x100 | 0x1000 | 0x2000;
  DWORD a = requested & settable;
  if (current & FILE_ATTRIBUTE_DIRECTORY) a |= FILE_ATTRIBUTE_DIRECTORY;
  else if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  return a | (current & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool GiveAttributes(const FileView& v, DWORD current, DWORD value) {
  FileEntry* e = EntryFor(v.key);
  if (!e) return false;
  if (v.seen == Seen::Host) {
    e->backing = Copy(v.host);
    e->folder = (current & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  e->attributes = value;
  return true;
}

bool Relocate(const FileView& from, const FileView& to, DWORD attributes, DWORD replaced) {
  // A move to another drive takes the file's data with it.
  const bool sameDrive = from.key[0] == to.key[0] && from.key[1] == to.key[1];
  const DWORD data = sameDrive ? 0 : DataOf(from, attributes);
  Account(from.key, -static_cast<std::int64_t>(data));
  Account(to.key, static_cast<std::int64_t>(data) - replaced);

  const bool sized = from.seen == Seen::Entry && from.entry->sized;
  const DWORD size = sized ? from.entry->size : 0;
  WCHAR* backing = BackingOf(from);
  FileEntry* gone = EntryFor(from.key);  // may move the entries: `from.entry` is read above
  if (!gone) {
    std::free(backing);
    return false;
  }
  std::free(gone->backing);
  gone->backing = nullptr;
  gone->gone = true;
  return Place(to.key, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, attributes, sized, size, backing);
}

// ---- Room on the drives ----

void Account(const WCHAR* key, std::int64_t bytes) {
  const int drive = DriveOf(key);
  if (drive >= 0) g.written[drive] += bytes;
}

DWORD DataOf(const FileView& v, DWORD attributes) {
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
  if (v.seen == Seen::Entry && v.entry->sized) return v.entry->size;
  const WCHAR* file = v.seen == Seen::Entry ? v.entry->backing : v.host;
  DWORD size = 0;
  return file && host::FileSize(file, &size) ? size : 0;
}

// How many bytes a copy onto `to` may write: the room the host's drive has, less what the
// recorded changes wrote there, with the `overwritten` bytes of the file it replaces
// counted free. A drive whose room cannot be had is taken to have room for everything.
// (Windows counts room in clusters: on a drive all but full the answer is near, not exact.)
std::uint64_t RoomFor(const FileView& to, DWORD overwritten) {
  constexpr std::uint64_t kAll = ~std::uint64_t{0}, kCap = std::uint64_t{1} << 62;
  const int drive = DriveOf(to.key);
  std::uint64_t room = 0;
  if (drive < 0 || !host::DriveRoom(to.key, &room) || room == kAll) return kAll;
  const std::int64_t left =
      static_cast<std::int64_t>(room < kCap ? room : kCap) - g.written[drive] + overwritten;
  return left > 0 ? static_cast<std::uint64_t>(left) : 0;
}

}  // namespace win::record::detail
