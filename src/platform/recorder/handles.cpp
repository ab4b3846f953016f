// The recording binding's file handles: an open asks the host itself (where the recorded
// changes put the name), so that its sharing and permissions answer; what is then set
// through the handle (ntdll's NtSetInformationFile) is recorded, and answered as Windows
// answers it on the name the handle holds.
#include <cstddef>

#include "platform/recorder/state.h"
#include "text/wtext.h"

namespace win::record {
using namespace detail;
namespace {

// Far above any handle value Windows gives, with the two low bits no handle has.
constexpr std::uintptr_t kOwnHandles = 0x40000003u;

FileHandle* Tracked(HANDLE file) {
  for (std::size_t i = 0; i < g.fileHandles.count; ++i)
    if (g.fileHandles.items[i].handle == file) return &g.fileHandles.items[i];
  return nullptr;
}

void FreeHandleRecord(FileHandle& h) {
  std::free(h.key);
  std::free(h.shown);
}

// The handle holds `right`, named or through the generic right that grants everything.
bool Holds(const FileHandle& h, DWORD right) {
  constexpr DWORD GENERIC_ALL = 0x10000000u, GENERIC_WRITE = 0x40000000u;
  if (h.access & (right | GENERIC_ALL)) return true;
  return right == FILE_WRITE_ATTRIBUTES && (h.access & GENERIC_WRITE);
}

// A name through which the kernel is handed a path on a drive, "\??\C:\...": it takes each
// name as it stands, so one the Win32 layer would read otherwise ("." or "..", a doubled
// separator, a slash, a trailing dot or blank) is no name of it.
bool NativeDrivePath(const WCHAR* name) {
  const std::size_t n = hc::TextLength(name);
  if (n < 8 || name[0] != u'\\' || name[1] != u'?' || name[2] != u'?' || name[3] != u'\\' ||
      name[5] != u':' || name[6] != u'\\')
    return false;
  const WCHAR drive = hc::AsciiLower(name[4]);
  if (drive < u'a' || drive > u'z') return false;
  for (std::size_t start = 7; start <= n;) {
    std::size_t end = start;
    while (end < n && name[end] != u'\\') ++end;
    // "." and ".." end in a dot too.
    if (end == start || name[end - 1] == u'.' || name[end - 1] == u' ') return false;
    for (std::size_t i = start; i < end; ++i)
      if (name[i] == u'/') return false;
    start = end + 1;
  }
  return true;
}

// Whether the host's name `path` is the file `info` describes: the same volume and index.
// An open of attributes alone meets no other program's sharing.
bool SameFile(const WCHAR* path, const BY_HANDLE_FILE_INFORMATION& info) {
  if (!path) return false;
  HANDLE h = host::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION other{};
  const bool same = host::GetFileInformationByHandle(h, &other) &&
                    other.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
                    other.nFileIndexHigh == info.nFileIndexHigh && other.nFileIndexLow == info.nFileIndexLow;
  host::CloseHandle(h);
  return same;
}

// The names the file of `info` has once the recorded changes are made: the host's, less
// those of them the changes deleted or moved away, plus those they moved it to.
DWORD LinksNow(const BY_HANDLE_FILE_INFORMATION& info) {
  DWORD links = info.nNumberOfLinks;
  for (std::size_t i = 0; i < g.files.count; ++i) {
    const FileEntry& e = g.files.items[i];
    if (e.gone) {
      if (SameFile(e.key, info) && links > 0) --links;
    } else if (e.backing && !e.folder && SameFile(e.backing, info) && !SameFile(e.key, info)) {
      ++links;
    }
  }
  return links;
}

// ---- What is set through a handle ----

NTSTATUS SetBasic(FileHandle& h, DWORD attributes, bool& changed) {
  if (!Holds(h, FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
  if (attributes == 0) return STATUS_SUCCESS;  // 0 leaves them; the times are not kept
  FileView v;
  Resolve(h.key, v, true, false);
  DWORD current = 0;
  if (!AttributesOf(v, current)) return STATUS_SUCCESS;  // a name already deleted
  const DWORD value = AttributeValue(attributes, current);
  if (!GiveAttributes(v, current, value)) return STATUS_INSUFFICIENT_RESOURCES;
  changed = value != current;
  return STATUS_SUCCESS;
}

// The name goes when the handle closes (CloseFileHandle); a program's image, a loaded
// library and a read-only file refuse it here.
NTSTATUS SetDisposition(FileHandle& h, bool deleteFile) {
  if (!Holds(h, DELETE)) return STATUS_ACCESS_DENIED;
  if (!deleteFile) {
    h.deleting = false;
    return STATUS_SUCCESS;
  }
  FileView v;
  Resolve(h.key, v, true, false);
  DWORD attributes = 0;
  if (!AttributesOf(v, attributes)) return STATUS_DELETE_PENDING;
  // Whether a folder is empty is not asked of the host: the cure code removes only files
  // through a handle, and a folder is refused as one that holds something.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return hc::TextLength(v.key) <= 3 ? STATUS_CANNOT_DELETE : STATUS_DIRECTORY_NOT_EMPTY;
  if (attributes & FILE_ATTRIBUTE_READONLY) return STATUS_CANNOT_DELETE;
  switch (HeldOff(v, host::FileAccess::Delete)) {
    case 0: break;
    case static_cast<DWORD>(ERROR_ACCESS_DENIED): return STATUS_CANNOT_DELETE;
    case static_cast<DWORD>(ERROR_SHARING_VIOLATION): return STATUS_SHARING_VIOLATION;
    default: return STATUS_ACCESS_DENIED;
  }
  h.deleting = true;
  return STATUS_SUCCESS;
}

// The handle names the new path afterwards.
NTSTATUS SetName(FileHandle& h, const WCHAR* name, bool replace, bool& moved) {
  if (!Holds(h, DELETE)) return STATUS_ACCESS_DENIED;
  if (!NativeDrivePath(name)) return STATUS_OBJECT_NAME_INVALID;
  const WCHAR* path = name + 4;
  FileView from, to;
  Resolve(path, to, true, false);
  if (!to.keyed) return STATUS_OBJECT_NAME_INVALID;
  if (h.deleting) return STATUS_DELETE_PENDING;
  Resolve(h.key, from, true, false);
  DWORD attributes = 0;
  if (!AttributesOf(from, attributes)) return STATUS_DELETE_PENDING;
  if (!hc::AsciiEqualNoCase(to.key, from.key)) {  // else a change of case only
    if (!ParentIsFolder(to)) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (from.key[0] != to.key[0] || from.key[1] != to.key[1]) return STATUS_NOT_SAME_DEVICE;
    if (Below(to.key, from.key)) return STATUS_INVALID_PARAMETER;  // into itself
    if (PendingName(to)) return STATUS_ACCESS_DENIED;  // the name is not free yet
    DWORD targetAttributes = 0, replaced = 0;
    if (AttributesOf(to, targetAttributes)) {
      if (!replace) return STATUS_OBJECT_NAME_COLLISION;
      // A folder may take a file's place; nothing takes a folder's.
      if ((targetAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) ||
          HeldOff(to, host::FileAccess::Delete))
        return STATUS_ACCESS_DENIED;
      replaced = DataOf(to, targetAttributes);
    }
    if (!Relocate(from, to, attributes, replaced)) return STATUS_INSUFFICIENT_RESOURCES;
    moved = true;
  }
  WCHAR* key = Copy(to.key);
  WCHAR* shown = Copy(path);
  if (!key || !shown) {
    std::free(key);
    std::free(shown);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  FreeHandleRecord(h);
  h.key = key;
  h.shown = shown;
  return STATUS_SUCCESS;
}

// The rename record's name, terminated, in `out`; false when it does not fit.
// "\\??\\" and the folder's path, then `name`: one name, no separator; null when the
// folder is no handle of ours or the whole does not fit.
const WCHAR* WithinFolder(const FileHandle* folder, const WCHAR* name, WCHAR (&out)[kPathRoom]) {
  if (!folder || !name[0]) return nullptr;
  for (const WCHAR* c = name; *c; ++c)
    if (*c == u'\\' || *c == u'/') return nullptr;
  std::size_t dir = hc::TextLength(folder->shown);
  while (dir > 0 && folder->shown[dir - 1] == u'\\') --dir;
  const std::size_t n = hc::TextLength(name);
  if (4 + dir + 1 + n >= kPathRoom) return nullptr;
  std::memcpy(out, u"\\??\\", 4 * sizeof(WCHAR));
  std::memcpy(out + 4, folder->shown, dir * sizeof(WCHAR));
  out[4 + dir] = u'\\';
  std::memcpy(out + 5 + dir, name, (n + 1) * sizeof(WCHAR));
  return out;
}

bool NameOf(const FILE_RENAME_INFORMATION& info, WCHAR (&out)[kPathRoom]) {
  const std::size_t n = info.FileNameLength / sizeof(WCHAR);
  if (n >= kPathRoom) return false;
  std::memcpy(out, reinterpret_cast<const BYTE*>(&info) + offsetof(FILE_RENAME_INFORMATION, FileName),
              n * sizeof(WCHAR));
  out[n] = 0;
  return true;
}

}  // namespace

namespace detail {

bool CloseFileHandle(HANDLE handle, BOOL& result) {
  FileHandle* h = Tracked(handle);
  if (!h) return false;
  if (h->deleting) {
    FileView v;
    Resolve(h->key, v, true, false);
    DWORD attributes = 0;
    if (AttributesOf(v, attributes)) {
      const DWORD data = DataOf(v, attributes);
      if (FileEntry* e = EntryFor(v.key)) {
        e->gone = true;
        Account(v.key, -static_cast<std::int64_t>(data));
      }
    }
  }
  result = h->own ? TRUE : host::CloseHandle(h->handle);
  FreeHandleRecord(*h);
  g.fileHandles.RemoveAt(static_cast<std::size_t>(h - g.fileHandles.items));
  return true;
}

void ForgetFileHandles() {
  for (std::size_t i = 0; i < g.fileHandles.count; ++i) FreeHandleRecord(g.fileHandles.items[i]);
  g.fileHandles.Free();
  g.ownHandles = 0;
}

}  // namespace detail

// ---- Queries ----

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  // Only an existing name is opened: anything else would make a file.
  if (disposition != OPEN_EXISTING) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  FileView v;
  Resolve(path, v, true, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
  if (v.seen == Seen::Gone) {
    Fail(MissingError(v));
    return INVALID_HANDLE_VALUE;
  }
  const WCHAR* where = v.seen == Seen::Entry ? v.entry->backing : v.host;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (where) {
    handle = host::CreateFileW(where, access, share, security, disposition, flags, templateFile);
    if (handle == INVALID_HANDLE_VALUE) return handle;
  } else {
    // A file the changes made (a copy to a new name): nobody else holds it.
    if (v.entry->folder && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      Fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    handle = reinterpret_cast<HANDLE>(kOwnHandles + 4 * g.ownHandles++);
  }
  WCHAR* key = Copy(v.keyed ? v.key : path);
  WCHAR* shown = Copy(path);
  FileHandle* h = key && shown ? g.fileHandles.Add() : nullptr;
  if (!h) {
    std::free(key);
    std::free(shown);
    if (where) host::CloseHandle(handle);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  h->handle = handle;
  h->own = where == nullptr;
  h->key = key;
  h->shown = shown;
  h->access = access;
  return handle;
}

// The host's answer for what the handle opened, with the attributes (and a copy's size)
// the recorded changes gave its name.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  FileHandle* h = Tracked(file);
  if (!h) return host::GetFileInformationByHandle(file, info);
  if (!info) return Fail(ERROR_NOACCESS);
  if (!h->own && !host::GetFileInformationByHandle(h->handle, info)) return FALSE;
  if (h->own) {
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->nNumberOfLinks = 1;
  }
  // A file of one name stays one; one of several may have lost or gained names.
  if (!h->own && info->nNumberOfLinks > 1) info->nNumberOfLinks = LinksNow(*info);
  FileView v;
  Resolve(h->key, v, true, false);
  if (v.seen == Seen::Entry) {
    info->dwFileAttributes = v.entry->attributes;
    if (v.entry->sized) {
      info->nFileSizeHigh = 0;
      info->nFileSizeLow = v.entry->size;
    }
  }
  return TRUE;
}

// ---- Changes: recorded, and answered ----

// ntdll's, as GetProcAddress hands it out. A call that passes no record the kernel could
// read is answered and changes nothing: it is not recorded.
NTSTATUS HC_WINAPI NtSetInformationFile(HANDLE file, IO_STATUS_BLOCK* status, void* information,
                                        ULONG length, FILE_INFORMATION_CLASS infoClass) {
  if (!status || !information) return STATUS_ACCESS_VIOLATION;
  FileHandle* h = Tracked(file);
  NTSTATUS r = STATUS_SUCCESS;
  Change* c = nullptr;
  switch (infoClass) {
    case FileBasicInformation: {
      FILE_BASIC_INFORMATION info;
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      std::memcpy(&info, information, sizeof info);
      bool changed = false;
      r = h ? SetBasic(*h, info.FileAttributes, changed) : STATUS_INVALID_HANDLE;
      c = Record(Kind::SetAttributes, "NtSetInformationFile", r, changed);
      if (c) c->number[0] = info.FileAttributes;
      break;
    }
    case FileDispositionInformation: {
      FILE_DISPOSITION_INFORMATION info;
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      std::memcpy(&info, information, sizeof info);
      r = h ? SetDisposition(*h, info.DeleteFile != 0) : STATUS_INVALID_HANDLE;
      c = Record(Kind::DeleteFile, "NtSetInformationFile", r, r == STATUS_SUCCESS && info.DeleteFile);
      if (c) c->number[0] = info.DeleteFile;
      break;
    }
    case FileRenameInformation: {
      constexpr std::size_t kFixed = offsetof(FILE_RENAME_INFORMATION, FileName);
      const auto& info = *static_cast<const FILE_RENAME_INFORMATION*>(information);
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      if (info.FileNameLength % 2 || kFixed + info.FileNameLength > length)
        return STATUS_INVALID_PARAMETER;
      WCHAR name[kPathRoom];
      if (!NameOf(info, name)) return STATUS_OBJECT_NAME_INVALID;
      WCHAR* before = h ? Copy(h->shown) : nullptr;
      bool moved = false;
      // A name within a folder another handle holds is read where that folder is.
      WCHAR full[kPathRoom];
      const WCHAR* target = name;
      if (info.RootDirectory) target = WithinFolder(Tracked(info.RootDirectory), name, full);
      if (!h) r = STATUS_INVALID_HANDLE;
      else if (!target) r = STATUS_OBJECT_NAME_INVALID;
      else r = SetName(*h, target, info.ReplaceIfExists != 0, moved);
      c = Record(Kind::MoveFile, "NtSetInformationFile", r, moved);
      if (!target) target = name;
      Texts(c, before ? before : u"?", NativeDrivePath(target) ? target + 4 : target, name);
      std::free(before);
      if (c) c->number[0] = info.ReplaceIfExists;
      if (r == STATUS_SUCCESS) *status = IO_STATUS_BLOCK{STATUS_SUCCESS, 0};
      return r;
    }
    default:
      return STATUS_INVALID_INFO_CLASS;
  }
  if (c) c->text[0] = Copy(h ? h->shown : u"?");
  if (r == STATUS_SUCCESS) *status = IO_STATUS_BLOCK{STATUS_SUCCESS, 0};
  return r;
}

}  // namespace win::record
