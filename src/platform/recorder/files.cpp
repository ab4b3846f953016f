// The recording binding's file operations: the probes and the changes to files, each
// answered as Windows carries it out (paths.cpp reads the paths as the changes before it
// left them).
#include "platform/recorder/state.h"
#include "text/wtext.h"

namespace win::record {
using namespace detail;
namespace {

constexpr const WCHAR* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// ---- The file changes, as Windows carries them out ----

// A name written with a trailing separator names only a folder. Written so, a file's
// name, or a missing one that the call would make (`makes`: a copy's target), is no name
// the host's open takes; a missing one is missing. True where the call goes on: a folder,
// or a name without the separator.
bool NamesAFolderIfAny(const WCHAR* path, bool makes) {
  std::size_t n = path ? hc::TextLength(path) : 0;
  if (n <= 3 || (path[n - 1] != u'\\' && path[n - 1] != u'/')) return true;
  WCHAR bare[kPathRoom];
  while (n > 3 && (path[n - 1] == u'\\' || path[n - 1] == u'/')) --n;
  if (n >= kPathRoom) return true;  // the host's reading of the path refuses it anyway
  std::memcpy(bare, path, n * sizeof(WCHAR));
  bare[n] = 0;
  FileView v;
  Resolve(bare, v, true, true);
  DWORD attributes = 0;
  if (AttributesOf(v, attributes)) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    return Fail(ERROR_INVALID_NAME);
  }
  if (makes && v.keyed && ParentIsFolder(v)) return Fail(ERROR_INVALID_NAME);
  return Fail(MissingError(v));
}

BOOL DeleteNow(const WCHAR* path) {
  if (!NamesAFolderIfAny(path, false)) return FALSE;
  FileView v;
  Resolve(path, v, true, false);
  DWORD attributes = 0;
  if (!ThereOrFail(v, attributes)) return FALSE;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = HeldOff(v, host::FileAccess::Delete)) return Fail(e);
  if (attributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  const DWORD data = DataOf(v, attributes);
  // Another program that holds it sharing delete keeps the name until it lets go: the
  // replace question, which shares nothing, meets any such holder.
  const bool held = HeldOff(v, host::FileAccess::Replace) != 0;
  FileEntry* e = EntryFor(v.key);
  if (!e) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  e->gone = true;
  e->pending = held;
  Account(v.key, -static_cast<std::int64_t>(data));
  return TRUE;
}

// A move now: MoveFileW, MoveFileExW without a delay, and the shell's rename.
BOOL MoveNow(const WCHAR* existing, const WCHAR* target, bool copyAllowed, bool replace) {
  if (!NamesAFolderIfAny(existing, false)) return FALSE;
  FileView from, to;
  Resolve(existing, from, true, false);
  DWORD attributes = 0;
  if (!ThereOrFail(from, attributes)) return FALSE;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // What is held open inside a folder is not asked (Windows has no open of a folder that
  // would tell): a cure moves a folder only where one stands at imm32.dll's name.
  if (!folder)
    if (DWORD e = HeldOff(from, host::FileAccess::Rename)) return Fail(e);
  Resolve(target, to, true, false);
  if (!to.keyed || !from.keyed) return Fail(ERROR_PATH_NOT_FOUND);
  if (hc::AsciiEqualNoCase(to.key, from.key)) return TRUE;  // a change of case only
  if (!ParentIsFolder(to)) return Fail(ERROR_PATH_NOT_FOUND);
  if (Below(to.key, from.key)) return Fail(ERROR_SHARING_VIOLATION);  // into itself
  if (PendingName(to)) return Fail(ERROR_ACCESS_DENIED);  // the name is not free yet
  DWORD targetAttributes = 0;
  DWORD replaced = 0;  // bytes of the file the move replaces
  if (AttributesOf(to, targetAttributes)) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (folder || (targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_ACCESS_DENIED);
    if (HeldOff(to, host::FileAccess::Replace) || (targetAttributes & FILE_ATTRIBUTE_READONLY))
      return Fail(ERROR_ACCESS_DENIED);
    replaced = DataOf(to, targetAttributes);
  }
  const bool sameDrive = from.key[0] == to.key[0] && from.key[1] == to.key[1];
  if ((folder || !copyAllowed) && !sameDrive) return Fail(ERROR_NOT_SAME_DEVICE);
  return Relocate(from, to, attributes, replaced) ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL CopyNow(const WCHAR* existing, const WCHAR* target, BOOL failIfExists) {
  if (!NamesAFolderIfAny(existing, false)) return FALSE;
  FileView from, to;
  Resolve(existing, from, true, true);
  Resolve(target, to, true, true);
  DWORD attributes = 0, size = 0;
  if (!ThereOrFail(from, attributes)) return FALSE;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD e = HeldOff(from, host::FileAccess::Read)) return Fail(e);
  if (from.seen == Seen::Entry && from.entry->sized) {
    size = from.entry->size;
  } else {
    const WCHAR* source = from.seen == Seen::Entry ? from.entry->backing : from.host;
    if (!source || !host::FileSize(source, &size)) return Fail(ERROR_FILE_NOT_FOUND);
  }
  if (!to.keyed) return Fail(ERROR_PATH_NOT_FOUND);
  if (!NamesAFolderIfAny(target, true)) return FALSE;
  if (PendingName(to)) return Fail(ERROR_ACCESS_DENIED);
  DWORD targetAttributes = 0;
  const bool exists = AttributesOf(to, targetAttributes);
  if (exists) {
    if (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (from.keyed && hc::AsciiEqualNoCase(from.key, to.key)) return Fail(ERROR_SHARING_VIOLATION);
    if (DWORD e = HeldOff(to, host::FileAccess::Write)) return Fail(e);
    if (targetAttributes & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  } else if (!ParentIsFolder(to)) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  // A copy that does not fit writes what fits and fails, leaving the cut file behind, or
  // none, as the host's own copy does.
  const DWORD overwritten = exists ? DataOf(to, targetAttributes) : 0;
  const std::uint64_t room = RoomFor(to, overwritten);
  const DWORD cut = room < size ? static_cast<DWORD>(room) : size;
  // The target keeps its own permissions: the real file there still stands for them.
  WCHAR* backing = exists ? BackingOf(to) : nullptr;
  if (!Place(to.key, false, attributes, true, cut, backing)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  Account(to.key, static_cast<std::int64_t>(cut) - overwritten);
  if (cut == size) return TRUE;
  if (!host::FailedCopyLeavesItsPart()) {
    FileEntry* e = EntryFor(to.key);
    if (!e) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::free(e->backing);
    e->backing = nullptr;
    e->gone = true;
    Account(to.key, -static_cast<std::int64_t>(cut));
  }
  return Fail(ERROR_DISK_FULL);
}

// Attributes are not data: no sharing mode or lock stands in the way.
BOOL SetAttributesNow(LPCWSTR path, DWORD attributes, DWORD& current, DWORD& value) {
  if (!NamesAFolderIfAny(path, false)) return FALSE;
  FileView v;
  Resolve(path, v, true, true);
  if (!ThereOrFail(v, current)) return FALSE;
  value = AttributeValue(attributes, current);
  return GiveAttributes(v, current, value) ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
}

// Two keyed paths name entries of the same folder.
bool SameFolder(const WCHAR* a, const WCHAR* b) {
  std::size_t cutA = hc::TextLength(a), cutB = hc::TextLength(b);
  while (cutA > 0 && a[cutA - 1] != u'\\') --cutA;
  while (cutB > 0 && b[cutB - 1] != u'\\') --cutB;
  return cutA == cutB && std::memcmp(a, b, cutA * sizeof(WCHAR)) == 0;
}

}  // namespace

// ---- Queries ----

BOOL PathFileExistsW(LPCWSTR path) {
  FileView v;
  Resolve(path, v, false, false);
  if (v.seen == Seen::Gone) return Fail(MissingError(v));
  if (v.seen == Seen::Entry) return TRUE;
  return host::PathFileExistsW(v.host);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  FileView v;
  Resolve(path, v, false, false);
  if (v.seen == Seen::Gone) {
    Fail(MissingError(v));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (v.seen == Seen::Entry) return v.entry->attributes;
  return host::GetFileAttributesW(v.host);
}

// The name's own entry, as the changes left it: a copy has its size, a moved file its
// backing's, and either the attributes the changes gave it. Nothing is opened, so no
// program that holds the file stands in the way.
BOOL GetFileAttributesExW(LPCWSTR path, int infoLevel, WIN32_FILE_ATTRIBUTE_DATA* data) {
  FileView v;
  Resolve(path, v, false, false);
  if (v.seen == Seen::Host) return host::GetFileAttributesExW(v.host, infoLevel, data);
  if (infoLevel != GetFileExInfoStandard) return Fail(ERROR_INVALID_PARAMETER);
  if (!data) return Fail(ERROR_NOACCESS);
  if (v.seen == Seen::Gone) return Fail(MissingError(v));
  const FileEntry& e = *v.entry;
  WIN32_FILE_ATTRIBUTE_DATA host{};
  // The times are the backing's; a new file's are not kept.
  if (e.backing && !host::GetFileAttributesExW(e.backing, infoLevel, &host) && !e.sized) return FALSE;
  if (e.sized) {
    host.nFileSizeHigh = 0;
    host.nFileSizeLow = e.size;
  }
  host.dwFileAttributes = e.attributes;
  *data = host;
  return TRUE;
}

// ---- Changes: recorded, and answered ----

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
                               : host::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0,
                                                     KEY_ALL_ACCESS, &key);
    if (opened == ERROR_SUCCESS) {
      host::RegCloseKey(key);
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
  auto several = [](const WCHAR* list) { return list && list[hc::TextLength(list) + 1] != 0; };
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
    if (!source.keyed || !target.keyed) {
      r = DE_INVALIDFILES;
    } else if (!AttributesOf(source, attributes)) {
      r = DE_SOURCE_MISSING;
    } else if (!SameFolder(source.key, target.key)) {
      r = DE_DIFFDIR;
    } else if (!hc::AsciiEqualNoCase(source.key, target.key) && AttributesOf(target, attributes)) {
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

}  // namespace win::record
