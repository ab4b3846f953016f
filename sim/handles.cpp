// Who holds a file of the simulated host open and what that leaves everyone else; the
// cleaner's own file handles (CreateFileW, GetFileInformationByHandle, CloseHandle); and
// what ntdll's NtSetInformationFile does through them.
//
// Sharing follows the NT rule: an open that asks for data (reading, writing, appending,
// executing) or for DELETE meets the sharing of every other such open of the file and
// records its own; an open of attributes alone does neither. Another program's hold
// (sim::Lock) is such an open. A mapped image is
// none: the loader's section holds the file without a handle, and refuses only an open
// that would write its data, whatever it shares, and the file's deletion. A file deleted
// while something holds it open is delete-pending: its name stays, refusing every open,
// until the last open closes.
#include <cstddef>
#include <cstring>

#include "sim/files.h"

namespace sim::detail {

using namespace win;

namespace {

// One open of a file: the rights it holds and what it lets others do beside it.
struct Open {
  DWORD access;
  DWORD share;
};

// The sharing an access needs from every other open of the file, and so the sharing an
// open with that access refuses to whoever does not grant it. Attributes alone are no
// data: such an open neither meets nor records sharing.
DWORD sharingNeeded(DWORD access) {
  return ((access & (FILE_READ_DATA | FILE_EXECUTE)) ? FILE_SHARE_READ : 0) |
         ((access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) ? FILE_SHARE_WRITE : 0) |
         ((access & DELETE) ? FILE_SHARE_DELETE : 0);
}

// Whether two opens of one file can stand side by side: each shares what the other asks,
// where both count.
bool compatible(const Open& held, const Open& wanted) {
  const DWORD heldNeeds = sharingNeeded(held.access), wantedNeeds = sharingNeeded(wanted.access);
  if (!heldNeeds || !wantedNeeds) return true;
  return (wantedNeeds & ~held.share) == 0 && (heldNeeds & ~wanted.share) == 0;
}

// How another program's hold opens the file; a mapped image holds no open of it.
Open holderOpen(sim::Lock lock) {
  switch (lock) {
    case sim::Lock::Exclusive: return {FILE_READ_DATA | FILE_WRITE_DATA, 0};
    case sim::Lock::InUse: return {FILE_READ_DATA, FILE_SHARE_READ};
    case sim::Lock::SharesDelete: return {FILE_READ_DATA, kShareAll};
    case sim::Lock::Image:
    case sim::Lock::None: break;
  }
  return {0, kShareAll};
}

// The cleaner's own opens of the file with this index: its handles.
template <typename F>
void forEachOwnOpen(std::uint64_t id, F&& f) {
  if (S().openHandleCount == 0) return;
  for (const auto& h : S().handles) {
    if (h.open && h.kind == Kind::FileHandle && h.fileId == id) f(Open{h.access, h.share});
  }
}

// ERROR_SHARING_VIOLATION when an open asking `wanted` cannot stand beside the file's
// opens, else 0.
DWORD sharingRefusal(const Node& n, const Open& wanted) {
  // The image's pages are the file's: writing them is refused however the open shares.
  if (n.lock == sim::Lock::Image && (wanted.access & FILE_WRITE_DATA)) return ERROR_SHARING_VIOLATION;
  if (!sharingNeeded(wanted.access)) return 0;
  if (n.lock != sim::Lock::None && !compatible(holderOpen(n.lock), wanted)) return ERROR_SHARING_VIOLATION;
  bool clash = false;
  forEachOwnOpen(n.id, [&](const Open& held) { clash = clash || !compatible(held, wanted); });
  return clash ? ERROR_SHARING_VIOLATION : 0;
}

// How each operation opens the name it acts on.
Open openFor(Need need) {
  switch (need) {
    // As CopyFileW opens its source: sharing reading and writing, and from Vista on
    // deleting too.
    case Need::Read:
      return {FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  (S().version.info.dwMajorVersion >= 6 ? FILE_SHARE_DELETE : 0u)};
    case Need::Write: return {FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE};
    case Need::Delete:
    case Need::Rename:
    case Need::Replace: break;
  }
  return {DELETE, kShareAll};
}

// What refuses a rename of everything below a folder: anything there held open, or
// protected by its ACL (access denied, as Windows answers).
DWORD contentsRefusal(std::u16string_view key) {
  const std::vector<std::u16string> keys = subtree(key);
  for (size_t i = 1; i < keys.size(); ++i) {
    const Node& n = S().files[keys[i]];
    if (n.undeletable || heldOpen(n)) return ERROR_ACCESS_DENIED;
  }
  return 0;
}

}  // namespace

bool heldByCleaner(const Node& n) {
  bool any = false;
  forEachOwnOpen(n.id, [&](const Open&) { any = true; });
  return any;
}

bool heldOpen(const Node& n) { return n.lock != sim::Lock::None || heldByCleaner(n); }

// An open that does not share what the operation asks makes it a sharing violation; a
// file held open in any way cannot be renamed over (access denied), nor can a name
// already deleted be used.
DWORD refusal(const Node& n, Need need, bool attributesCount) {
  const bool mutate = need != Need::Read;
  if (n.deletePending) return ERROR_ACCESS_DENIED;
  if (need == Need::Replace) {
    if (heldOpen(n)) return ERROR_ACCESS_DENIED;
  } else if (DWORD e = sharingRefusal(n, openFor(need))) {
    return e;
  }
  // A mapped image opens for deleting, but the delete itself is refused.
  if (n.lock == sim::Lock::Image && need == Need::Delete) return ERROR_ACCESS_DENIED;
  if (n.unreadable && !mutate) return ERROR_ACCESS_DENIED;
  if (n.undeletable && mutate) return ERROR_ACCESS_DENIED;
  if (attributesCount && (n.attributes & FILE_ATTRIBUTE_READONLY) && mutate && need != Need::Rename)
    return ERROR_ACCESS_DENIED;
  return 0;
}

DWORD folderRefusal(std::u16string_view key) {
  if (DWORD e = sharingRefusal(S().files[key], openFor(Need::Rename))) return e;
  return contentsRefusal(key);
}

void removeName(std::u16string_view key) {
  Node* n = find(key);
  if (!n) return;
  if (heldOpen(*n)) n->deletePending = true;
  else S().files.erase(key);
}

void shareWithLinks(const Node& n) {
  if (!S().anyHardLinks) return;
  for (auto& [key, other] : S().files) {
    if (&other == &n || other.id != n.id) continue;
    other.bytes = n.bytes;
    other.largeSize = n.largeSize;
    other.attributes = n.attributes;
    other.lock = n.lock;
    other.unreadable = n.unreadable;
    other.undeletable = n.undeletable;
    other.guarded = n.guarded;
  }
}

DWORD linkCount(const Node& n) {
  if (!S().anyHardLinks || n.folder) return 1;
  DWORD count = 0;
  for (const auto& [key, other] : S().files) count += other.id == n.id;
  return count;
}

namespace {

// ---- the cleaner's file handles ----

constexpr DWORD GENERIC_WRITE = 0x40000000, GENERIC_EXECUTE = 0x20000000, GENERIC_ALL = 0x10000000;
constexpr DWORD FILE_READ_EA = 0x0008, FILE_WRITE_EA = 0x0010;
constexpr DWORD READ_CONTROL = 0x00020000, WRITE_DAC = 0x00040000, WRITE_OWNER = 0x00080000;
constexpr DWORD FILE_GENERIC_READ =
    READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr DWORD FILE_GENERIC_WRITE = READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES |
                                     FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;
constexpr DWORD FILE_GENERIC_EXECUTE = READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_EXECUTE | SYNCHRONIZE;
constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;
constexpr DWORD kGeneric = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
// The rights an open may name: a file's own, the standard ones and the generic ones
// (not MAXIMUM_ALLOWED or the system ACL's, which the host cannot weigh).
constexpr DWORD kModelledAccess = 0x01FF | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | SYNCHRONIZE | kGeneric;
// The flags an open of an existing name may carry: the two that say what is opened,
// hints on how it is read, and attributes, which only a new file would take.
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000, FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
constexpr DWORD kModelledFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT |
                                 FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN | 0xFFFF;

DWORD mapGeneric(DWORD access) {
  DWORD a = access & ~kGeneric;
  if (access & GENERIC_READ) a |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) a |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) a |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) a |= FILE_ALL_ACCESS;
  return a;
}

// What the file's ACL and attributes refuse an open asking `access`: reading an
// unreadable file, deleting or writing an undeletable one, writing a read-only one.
DWORD accessRefusal(const Node& n, DWORD access) {
  constexpr DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;
  if (n.unreadable && (access & FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
  if (n.undeletable && (access & (DELETE | kWrite))) return ERROR_ACCESS_DENIED;
  if (!n.folder && (n.attributes & FILE_ATTRIBUTE_READONLY) && (access & kWrite)) return ERROR_ACCESS_DENIED;
  return 0;
}

HandleRec* fileHandle(HANDLE file) {
  return findHandle(reinterpret_cast<std::uintptr_t>(file), Kind::FileHandle);
}

// The file a handle opened, wherever it lies now: its key follows every rename, and the
// file keeps a name while the handle is open (a name deleted stays, delete-pending, and
// no other file can take it).
Node& nodeOfHandle(const HandleRec& h) {
  Node* n = find(h.fileKey);
  if (!n || n->id != h.fileId) throw std::logic_error("sim: a file handle lost its file");
  return *n;
}

// One volume serial number per drive (its folded letter in the low bits).
DWORD volumeSerial(std::u16string_view key) { return 0x48430000u | key[0]; }

// The names of a file deleted while it was open go once nothing holds it any more.
void settleDeletes(const std::u16string& key) {
  Node* n = find(key);
  if (!n || heldOpen(*n)) return;
  const std::uint64_t id = n->id;
  if (n->deletePending) S().files.erase(key);
  if (!S().anyHardLinks) return;
  std::vector<std::u16string> gone;
  for (const auto& [k, other] : S().files)
    if (other.id == id && other.deletePending) gone.push_back(k);
  for (const auto& k : gone) S().files.erase(k);
}

// ---- what is set through a handle ----

NTSTATUS setAttributes(const HandleRec& h, const FILE_BASIC_INFORMATION& info) {
  if (!(h.access & FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
  Node& n = nodeOfHandle(h);
  if (info.FileAttributes) {  // 0 leaves them; the times are not kept
    n.attributes = attributeValue(info.FileAttributes, n.folder) |
                   (n.linkTarget.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
    shareWithLinks(n);
  }
  return STATUS_SUCCESS;
}

// The name goes when the last handle to the file closes; until then it is delete-pending.
NTSTATUS setDisposition(const HandleRec& h, bool deleteFile) {
  if (!(h.access & DELETE)) return STATUS_ACCESS_DENIED;
  Node& n = nodeOfHandle(h);
  if (!deleteFile) {
    n.deletePending = false;
    return STATUS_SUCCESS;
  }
  if (n.folder && subtree(h.fileKey).size() > 1) return STATUS_DIRECTORY_NOT_EMPTY;
  const bool driveRoot = h.fileKey.find(u'\\') == std::u16string::npos;
  if (driveRoot || (!n.folder && (n.attributes & FILE_ATTRIBUTE_READONLY)) || n.lock == sim::Lock::Image)
    return STATUS_CANNOT_DELETE;
  n.deletePending = true;
  return STATUS_SUCCESS;
}

// "\??\C:\name\...": the kernel takes each name as it stands, so a name the Win32 layer
// would have read otherwise ("." or "..", a second separator, a slash, a trailing dot or
// blank) is refused rather than guessed at.
bool plainDrivePath(std::u16string_view name) {
  if (name.size() < 8 || name.substr(0, 4) != u"\\??\\" || name[5] != u':' || name[6] != u'\\')
    return false;
  const char16_t d = foldAscii(name[4]);
  if (d < u'a' || d > u'z') return false;
  for (size_t start = 7; start <= name.size();) {
    size_t end = name.find(u'\\', start);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view part = name.substr(start, end - start);
    if (part.empty() || part == u"." || part == u".." || part.back() == u'.' || part.back() == u' ' ||
        part.find(u'/') != std::u16string_view::npos)
      return false;
    start = end + 1;
  }
  return true;
}

// A rename through the handle: the handle names the new path afterwards. The new name is
// read in the cleaner's 32-bit view, as every path it passes is.
NTSTATUS setName(HandleRec& h, const std::u16string& ntName, bool replace, bool native = false) {
  if (!plainDrivePath(ntName)) return STATUS_OBJECT_NAME_INVALID;
  const std::u16string path = ntName.substr(4);
  Target to;
  locate(path.c_str(), native, to);
  if (to.error == ERROR_PATH_NOT_FOUND || to.error == ERROR_CANT_RESOLVE_FILENAME)
    return STATUS_OBJECT_PATH_NOT_FOUND;
  if (to.error) return STATUS_OBJECT_NAME_INVALID;
  const std::u16string fromKey = h.fileKey;
  Node& src = nodeOfHandle(h);
  if (src.deletePending) return STATUS_DELETE_PENDING;
  if (to.key() == fromKey) {  // a change of case only
    moveTree(fromKey, to.shown());
    return STATUS_SUCCESS;
  }
  if (!parentIsFolder(to)) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (to.key().substr(0, to.ends[0]) != fromKey.substr(0, fromKey.find(u'\\')))
    return STATUS_NOT_SAME_DEVICE;
  if (below(to.key(), fromKey)) return STATUS_INVALID_PARAMETER;  // into itself
  // The handle holds the name for deleting: only what lies below a folder can refuse.
  if (src.folder && contentsRefusal(fromKey)) return STATUS_ACCESS_DENIED;
  if (Node* dst = find(to.key())) {
    if (dst->deletePending) return STATUS_ACCESS_DENIED;  // the name is not free yet
    if (!replace) return STATUS_OBJECT_NAME_COLLISION;
    // A folder may take a file's place; nothing takes a folder's.
    if (dst->folder || refusal(*dst, Need::Replace)) return STATUS_ACCESS_DENIED;
    S().files.erase(to.key());
  }
  moveTree(fromKey, to.shown());
  return STATUS_SUCCESS;
}

// A rename to one name within the folder another handle holds, read where that folder is.
NTSTATUS setNameIn(HandleRec& h, HANDLE root, const std::u16string& name, bool replace) {
  HandleRec* folder = fileHandle(root);
  if (!folder) return STATUS_INVALID_HANDLE;
  const Node& dir = nodeOfHandle(*folder);
  if (!dir.folder) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
  std::u16string path = dir.path;
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  return setName(h, u"\\??\\" + path + u"\\" + name, replace, true);
}

// Checks the record as Windows does (its class, then its length, then the handle and the
// right the class needs) and carries it out; what it sets goes to the log.
NTSTATUS setInformation(HANDLE file, const void* information, ULONG length,
                        FILE_INFORMATION_CLASS infoClass, Args& log) {
  switch (infoClass) {
    case FileBasicInformation: {
      FILE_BASIC_INFORMATION info;
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      std::memcpy(&info, information, sizeof info);
      if (logging()) log.hex(info.FileAttributes);
      HandleRec* h = fileHandle(file);
      return h ? setAttributes(*h, info) : STATUS_INVALID_HANDLE;
    }
    case FileDispositionInformation: {
      FILE_DISPOSITION_INFORMATION info;
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      std::memcpy(&info, information, sizeof info);
      if (logging()) log.dec(info.DeleteFile);
      HandleRec* h = fileHandle(file);
      return h ? setDisposition(*h, info.DeleteFile != 0) : STATUS_INVALID_HANDLE;
    }
    case FileRenameInformation: {
      constexpr size_t kFixed = offsetof(FILE_RENAME_INFORMATION, FileName);
      FILE_RENAME_INFORMATION info;
      if (length < sizeof info) return STATUS_INFO_LENGTH_MISMATCH;
      std::memcpy(&info, information, kFixed);
      if (info.FileNameLength % 2 || kFixed + info.FileNameLength > length) return STATUS_INVALID_PARAMETER;
      std::u16string name(info.FileNameLength / 2, u'\0');
      std::memcpy(&name[0], static_cast<const BYTE*>(information) + kFixed, info.FileNameLength);
      if (logging()) log.text(name).dec(info.ReplaceIfExists);
      HandleRec* h = fileHandle(file);
      if (!h) return STATUS_INVALID_HANDLE;
      if (!(h->access & DELETE)) return STATUS_ACCESS_DENIED;
      if (info.RootDirectory) return setNameIn(*h, info.RootDirectory, name, info.ReplaceIfExists != 0);
      return setName(*h, name, info.ReplaceIfExists != 0);
    }
  }
  return STATUS_INVALID_INFO_CLASS;
}

}  // namespace

void closeFileHandle(std::uintptr_t value) {
  HandleRec* h = findHandle(value, Kind::FileHandle);
  if (!h) return;
  const std::u16string key = h->fileKey;
  const bool deleteOnClose = h->deleteOnClose;
  closeHandle(value);
  if (deleteOnClose) removeName(key);
  settleDeletes(key);
}

void releaseFiles() {
  std::vector<std::u16string> gone;
  for (auto& [key, n] : S().files) {
    n.lock = sim::Lock::None;
    if (n.deletePending) gone.push_back(key);
  }
  for (const auto& key : gone) S().files.erase(key);
}

NTSTATUS HC_WINAPI SetInformationFile(HANDLE file, IO_STATUS_BLOCK* status, void* information,
                                      ULONG length, FILE_INFORMATION_CLASS infoClass) {
  NTSTATUS r;
  Args log;
  if (logging()) log.handle(file).dec(infoClass);
  if (injected("NtSetInformationFile")) r = STATUS_ACCESS_DENIED;
  else if (!status || !information) r = STATUS_ACCESS_VIOLATION;
  else r = setInformation(file, information, length, infoClass, log);
  // The status block is written only for a call that got as far as doing something.
  if (r == STATUS_SUCCESS) *status = IO_STATUS_BLOCK{STATUS_SUCCESS, 0};
  if (logging()) record("NtSetInformationFile", log, r);
  return r;
}

}  // namespace sim::detail

namespace win::host {

using namespace sim::detail;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  HANDLE r = INVALID_HANDLE_VALUE;
  if (injected("CreateFileW")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (disposition != OPEN_EXISTING || security || templateFile || (share & ~kShareAll) ||
             (access & ~kModelledAccess) || (flags & ~kModelledFlags)) {
    fail(ERROR_INVALID_PARAMETER);  // only existing names are opened, as the system opens them
  } else {
    Target t;
    // Names above the last are always followed; the last opens as itself when asked.
    locate(path, false, t, !(flags & FILE_FLAG_OPEN_REPARSE_POINT));
    Node* n = nodeOf(t);
    const DWORD wanted = mapGeneric(access);
    if (!n) fail(missingError(t, true));
    // A folder is opened only with backup semantics; written as one, with its separator,
    // it is a path the open cannot take.
    else if (n->folder && !(flags & FILE_FLAG_BACKUP_SEMANTICS))
      fail(t.trailing ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    else if (n->deletePending) fail(ERROR_ACCESS_DENIED);
    else if (DWORD e = accessRefusal(*n, wanted)) fail(e);
    else if (DWORD e = sharingRefusal(*n, Open{wanted, share})) fail(e);
    else {
      HandleRec h{Kind::FileHandle};
      h.fileKey = t.key();
      h.fileId = n->id;
      h.access = wanted;
      h.share = share;
      r = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
    }
  }
  if (logging())
    record("CreateFileW",
           Args().text(path).hex(access).hex(share).handle(security).dec(disposition).hex(flags).handle(templateFile),
           r != INVALID_HANDLE_VALUE, r != INVALID_HANDLE_VALUE ? Args().handle(r) : Args());
  return r;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  BOOL r = FALSE;
  const HandleRec* h = nullptr;
  if (injected("GetFileInformationByHandle")) {
    fail(ERROR_ACCESS_DENIED);
  } else if (!(h = fileHandle(file))) {
    fail(ERROR_INVALID_HANDLE);
  } else if (!info) {
    fail(ERROR_NOACCESS);
  } else {
    // What the handle opened, whatever its name says now: a junction or link opened as
    // itself shows its reparse point; the times are not kept.
    const Node& n = nodeOfHandle(*h);
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = n.attributes;
    info->dwVolumeSerialNumber = volumeSerial(h->fileKey);
    info->nFileSizeHigh = static_cast<DWORD>(sizeOf(n) >> 32);
    info->nFileSizeLow = static_cast<DWORD>(sizeOf(n));
    info->nNumberOfLinks = linkCount(n);
    info->nFileIndexHigh = static_cast<DWORD>(n.id >> 32);
    info->nFileIndexLow = static_cast<DWORD>(n.id);
    r = TRUE;
  }
  if (logging()) {
    Args out;
    if (r) out.hex(info->dwFileAttributes).dec(info->nFileSizeLow).dec(info->nNumberOfLinks);
    record("GetFileInformationByHandle", Args().handle(file), r, out);
  }
  return r;
}

}  // namespace win::host
