#include <cstddef>

#include "actions/actions.h"
#include "actions/late_bound.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {

FileResult DeleteFileOrDefer(const WCHAR* path, DWORD attributes) {
  win::SetFileAttributesW(path, attributes);
  if (win::DeleteFileW(path)) return FileResult::Done;
  return ScheduleDeleteOnReboot(path) ? FileResult::AtBoot : FileResult::Refused;
}

// The boot-time list is carried out by a native process. On 64-bit Windows it reads
// "system32" as the 64-bit folder, not the SysWOW64 folder this 32-bit cleaner sees under
// that name: a path in the system folder is written with the folder's real name, or a
// same-named 64-bit system file would be deleted or replaced at boot. When that name
// cannot be had on a 64-bit host, nothing may be scheduled.
bool BootTimePath(const WCHAR* path, WCHAR (&out)[win::MAX_PATH]) {
  const win::PFN_GetSystemWow64DirectoryW wow64Dir = GetSystemWow64DirectoryWEntry();
  // Windows 2000 lacks the call and 32-bit Windows fails it as not implemented: nothing
  // is redirected there.
  if (!wow64Dir) return CopyBounded(out, win::MAX_PATH, path);
  WCHAR realDir[win::MAX_PATH];
  const win::UINT realLength = wow64Dir(realDir, win::MAX_PATH);
  if (realLength == 0 && win::GetLastError() == static_cast<DWORD>(win::ERROR_CALL_NOT_IMPLEMENTED))
    return CopyBounded(out, win::MAX_PATH, path);
  WCHAR seenDir[win::MAX_PATH];
  const win::UINT seenLength = realLength > 0 && realLength < win::MAX_PATH
                                   ? win::GetSystemDirectoryW(seenDir, win::MAX_PATH)
                                   : 0;
  if (seenLength == 0 || seenLength >= win::MAX_PATH) {
    out[0] = 0;
    return false;
  }
  for (win::UINT i = 0; i < seenLength; ++i)
    if (AsciiLower(path[i]) != AsciiLower(seenDir[i])) return CopyBounded(out, win::MAX_PATH, path);
  if (path[seenLength] != u'\\') return CopyBounded(out, win::MAX_PATH, path);
  return FormatBounded(out, "%s%s", {realDir, path + seenLength});
}

bool ScheduleDeleteOnReboot(const WCHAR* path) {
  WCHAR bootPath[win::MAX_PATH];
  return BootTimePath(path, bootPath) && win::MoveFileExW(bootPath, nullptr, kBootTimeFlags) != 0;
}

bool ScheduleMoveOnReboot(const WCHAR* source, const WCHAR* target) {
  WCHAR bootSource[win::MAX_PATH];
  WCHAR bootTarget[win::MAX_PATH];
  return BootTimePath(source, bootSource) && BootTimePath(target, bootTarget) &&
         win::MoveFileExW(bootSource, bootTarget, kBootTimeFlags) != 0;
}

namespace {
// A staging copy nothing will move: deleted, whatever attributes the copy took from its
// source (a read-only source gives a read-only copy).
void DiscardStaging(const WCHAR* staging) {
  win::SetFileAttributesW(staging, win::FILE_ATTRIBUTE_NORMAL);
  win::DeleteFileW(staging);
}
}  // namespace

Staged StageCopy(const WCHAR* source, const WCHAR* staging, std::uint32_t size) {
  if (staging[0] == 0) return Staged::Failed;
  // A staging file an earlier run left is written over, whatever its attributes.
  win::SetFileAttributesW(staging, win::FILE_ATTRIBUTE_NORMAL);
  const bool copied = win::CopyFileW(source, staging, win::FALSE) != 0;
  const ProbedSize written = ProbeFileSize(staging);
  if (copied && written.kind == ProbedSize::File && written.size == size) return Staged::Whole;
  // What a copy that ran out of room left must never pass for the library, nor must a
  // leftover the copy could not write over, whatever its size. A file that stays at the
  // name is held by another program (a folder there is someone else's, and no staging).
  DiscardStaging(staging);
  return ProbeFileSize(staging).kind == ProbedSize::File ? Staged::Held : Staged::Failed;
}

FileResult PutStagedCopy(const WCHAR* staging, const WCHAR* target) {
  if (win::MoveFileExW(staging, target, win::MOVEFILE_REPLACE_EXISTING)) return FileResult::Done;
  if (ScheduleMoveOnReboot(staging, target)) return FileResult::AtBoot;
  DiscardStaging(staging);
  return FileResult::Refused;
}

FileResult ReplaceFileOrDefer(const WCHAR* source, const WCHAR* target, const WCHAR* staging,
                              std::uint32_t size) {
  switch (StageCopy(source, staging, size)) {
    case Staged::Whole: break;
    case Staged::Failed: return FileResult::Refused;
    case Staged::Held: return FileResult::StagingHeld;
  }
  // A read-only target refuses the move: its attributes are cleared, but only now that a
  // whole copy stands, so that a copy that fails leaves it as it was found.
  win::SetFileAttributesW(target, win::FILE_ATTRIBUTE_NORMAL);
  return PutStagedCopy(staging, target);
}

namespace {
// A one-path shell list: the path, its terminator and the list's second terminator.
bool BuildShellList(WCHAR (&list)[win::MAX_PATH], const WCHAR* path) {
  const size_t length = TextLength(path);
  if (length + 2 > win::MAX_PATH) return false;
  for (size_t i = 0; i < length; ++i) list[i] = path[i];
  list[length] = 0;
  list[length + 1] = 0;
  return true;
}
}  // namespace

int ShellRenameFile(const WCHAR* from, const WCHAR* to) {
  WCHAR fromList[win::MAX_PATH];
  WCHAR toList[win::MAX_PATH];
  // A list that cannot hold the whole path with both terminators would hand the shell
  // a cut or unterminated name: refuse it without asking the shell.
  if (!BuildShellList(fromList, from) || !BuildShellList(toList, to)) return 0;
  win::SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = win::FO_RENAME;
  op.pFrom = fromList;
  op.pTo = toList;
  // The shell must never show an error dialog of its own: it would hang an unattended run.
  op.fFlags = win::FOF_SILENT | win::FOF_NOCONFIRMATION | win::FOF_NOERRORUI;
  return win::SHFileOperationW(&op) == 0 ? 1 : 0;
}

ProbedSize ProbeFileSize(const WCHAR* path) {
  win::WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!win::GetFileAttributesExW(path, win::GetFileExInfoStandard, &data)) {
    const DWORD error = win::GetLastError();
    if (error == static_cast<DWORD>(win::ERROR_FILE_NOT_FOUND) ||
        error == static_cast<DWORD>(win::ERROR_PATH_NOT_FOUND))
      return {ProbedSize::Missing, 0};
    return {ProbedSize::Unknown, 0};
  }
  if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return {ProbedSize::Folder, 0};
  return {ProbedSize::File, data.nFileSizeHigh ? 0xFFFFFFFFu : data.nFileSizeLow};
}

// ---- HeldFile ----

namespace {

constexpr DWORD kFolderAccess = win::FILE_LIST_DIRECTORY | win::FILE_READ_ATTRIBUTES;
constexpr DWORD kFileAccess = win::DELETE | win::FILE_READ_ATTRIBUTES | win::FILE_WRITE_ATTRIBUTES;
constexpr DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
constexpr DWORD kAsItself = win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;
// Names of ours in the system folder for a file that must wait for the boot.
constexpr int kMaxParkedNames = 100;

bool Opened(win::HANDLE h) { return h != nullptr && h != win::INVALID_HANDLE_VALUE; }

// Our name number `n` in the system folder, as this process sees it (`seen`) and by the
// folder's real name, the one Windows finds it under at boot (`atBoot`).
bool ParkedName(int n, WCHAR (&seen)[win::MAX_PATH], WCHAR (&atBoot)[win::MAX_PATH]) {
  return KnownDirectories.systemDir[0] != 0 &&
         FormatBounded(seen, "%s\\haesol.%d.del", {KnownDirectories.systemDir, n}) &&
         BootTimePath(seen, atBoot);
}

// Renames the file a handle holds to `name` (`count` characters), never over another:
// a full "\\??\\" path, or a name within the folder `root` holds.
win::NTSTATUS RenameThrough(win::PFN_NtSetInformationFile setInformation, win::HANDLE file,
                            win::HANDLE root, const WCHAR* name, std::size_t count) {
  union {
    win::FILE_RENAME_INFORMATION info;
    win::BYTE bytes[sizeof(win::FILE_RENAME_INFORMATION) + (win::MAX_PATH + 8) * sizeof(WCHAR)];
  } rename;
  if (count > win::MAX_PATH + 8) return win::STATUS_OBJECT_NAME_INVALID;
  const std::size_t bytes = count * sizeof(WCHAR);
  rename.info.ReplaceIfExists = 0;
  rename.info.RootDirectory = root;
  rename.info.FileNameLength = static_cast<DWORD>(bytes);
  for (std::size_t k = 0; k < count; ++k) rename.info.FileName[k] = name[k];
  win::IO_STATUS_BLOCK status{};
  return setInformation(file, &status, &rename.info,
                        static_cast<win::ULONG>(offsetof(win::FILE_RENAME_INFORMATION, FileName) + bytes),
                        win::FileRenameInformation);
}

}  // namespace

bool DotName(const WCHAR* path, std::size_t start, std::size_t end) {
  const std::size_t n = end - start;
  return (n == 1 && path[start] == u'.') || (n == 2 && path[start] == u'.' && path[start + 1] == u'.');
}

HeldFile::~HeldFile() {
  if (Opened(file_)) win::CloseHandle(file_);
  while (folderCount_ > 0) win::CloseHandle(folders_[--folderCount_]);
}

namespace {
bool Missing(DWORD error) {
  return error == static_cast<DWORD>(win::ERROR_FILE_NOT_FOUND) ||
         error == static_cast<DWORD>(win::ERROR_PATH_NOT_FOUND);
}
}  // namespace

// Some hosts follow a link on opening and show it by name only, so both must show a plain
// folder; where either cannot tell, the folder is not held and nothing below it is judged.
HeldFile::Verdict HeldFile::HoldFolder(std::size_t end) {
  WCHAR folder[win::MAX_PATH];
  for (std::size_t k = 0; k < end; ++k) folder[k] = path_[k];
  folder[end] = 0;
  if (folderCount_ == kMaxFolders) return Stay(StayReason::FolderNotHeld);
  win::HANDLE h = win::CreateFileW(folder, kFolderAccess, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                   nullptr, win::OPEN_EXISTING, kAsItself, nullptr);
  if (!Opened(h)) return Missing(win::GetLastError()) ? Verdict::Miss : Stay(StayReason::FolderNotHeld);
  folders_[folderCount_++] = h;
  win::BY_HANDLE_FILE_INFORMATION info{};
  if (!win::GetFileInformationByHandle(h, &info)) return Stay(StayReason::FolderNotHeld);
  const DWORD byName = win::GetFileAttributesW(folder);
  if (byName == win::INVALID_FILE_ATTRIBUTES) return Stay(StayReason::FolderNotHeld);
  if ((info.dwFileAttributes | byName) & win::FILE_ATTRIBUTE_REPARSE_POINT) return Stay(StayReason::ThroughLink);
  // A file on the way: the path names nothing.
  if (!(info.dwFileAttributes & byName & win::FILE_ATTRIBUTE_DIRECTORY)) return Verdict::Miss;
  return Verdict::Family;
}

// Back to the file's own name, within the last folder held (its parent, which no one could
// rename or replace meanwhile).
bool HeldFile::MoveBack(win::PFN_NtSetInformationFile setInformation) {
  if (folderCount_ == 0) return false;
  const std::size_t length = TextLength(path_);
  std::size_t name = length;
  while (name > 0 && path_[name - 1] != u'\\') --name;
  return win::NT_SUCCESS(RenameThrough(setInformation, file_, folders_[folderCount_ - 1], path_ + name,
                                       length - name));
}

HeldFile::Verdict HeldFile::Judge() {
  const std::size_t length = TextLength(path_);
  // Only a full path on a drive: "X:\" and at least one name.
  if (length < 4 || path_[1] != u':' || path_[2] != u'\\' || length >= win::MAX_PATH) return Verdict::Miss;
  // Every folder from the drive's root down is held without delete sharing (a handle with
  // data access, so that its sharing counts): none can be renamed, nor replaced by a link,
  // until the file is dealt with.
  Verdict held = HoldFolder(3);  // the root keeps its separator: "C:\"
  if (held != Verdict::Family) return held;
  std::size_t start = 3;  // where the name being read begins
  for (std::size_t i = 3; i < length; ++i) {
    if (path_[i] != u'\\') continue;
    if (i > start) {  // not a doubled separator
      // "." and ".." would make the names that were judged differ from the folders
      // Windows walks: such a folder is never held.
      if (DotName(path_, start, i)) return Stay(StayReason::FolderNotHeld);
      held = HoldFolder(i);
      if (held != Verdict::Family) return held;
    }
    start = i + 1;
  }
  if (start >= length || DotName(path_, start, length)) return Verdict::Miss;  // no file name
  file_ = win::CreateFileW(path_, kFileAccess, kShareAll, nullptr, win::OPEN_EXISTING, kAsItself, nullptr);
  if (!Opened(file_)) {
    file_ = nullptr;
    // There, but another program holds it without delete sharing, or it may not be
    // deleted: found, and not ours to remove now.
    const DWORD error = win::GetLastError();
    if (error == static_cast<DWORD>(win::ERROR_SHARING_VIOLATION)) return Stay(StayReason::InUse);
    if (error == static_cast<DWORD>(win::ERROR_ACCESS_DENIED)) return Stay(StayReason::AccessDenied);
    return Verdict::Miss;
  }
  // A second name would carry every change to someone else's file; a link is not the
  // family's file either, and a folder is no file at all.
  win::BY_HANDLE_FILE_INFORMATION info{};
  if (!win::GetFileInformationByHandle(file_, &info)) return Stay(StayReason::AccessDenied);
  if (info.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) return Stay(StayReason::ThroughLink);
  if (info.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return Verdict::Miss;
  if (info.nNumberOfLinks != 1) return Stay(StayReason::SecondName);
  return Verdict::Family;
}

FileResult HeldFile::Remove(DWORD attributes) {
  win::PFN_NtSetInformationFile setInformation = NtSetInformationFileEntry();
  if (!Opened(file_) || !setInformation) return FileResult::Refused;
  win::IO_STATUS_BLOCK status{};
  win::FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = attributes;
  setInformation(file_, &status, &basic, sizeof basic, win::FileBasicInformation);
  win::FILE_DISPOSITION_INFORMATION disposition{};
  disposition.DeleteFile = 1;
  const win::NTSTATUS deleted =
      setInformation(file_, &status, &disposition, sizeof disposition, win::FileDispositionInformation);
  if (win::NT_SUCCESS(deleted)) return FileResult::Done;

  // In use: moved now, through the handle, where only administrators write, and deleted
  // at boot by that name. A boot-time entry by its own name could be redirected by the
  // user meanwhile.
  // Another drive, a holder that shares no delete, or no free name: it stays where it is.
  why_ = deleted == win::STATUS_ACCESS_DENIED ? StayReason::AccessDenied : StayReason::InUse;
  for (int n = 1; n <= kMaxParkedNames; ++n) {
    WCHAR parked[win::MAX_PATH], bootName[win::MAX_PATH], native[win::MAX_PATH + 8];
    if (!ParkedName(n, parked, bootName) || !FormatBounded(native, "\\??\\%s", {bootName}))
      return FileResult::Refused;
    const win::NTSTATUS moved = RenameThrough(setInformation, file_, nullptr, native, TextLength(native));
    if (moved == win::STATUS_OBJECT_NAME_COLLISION) continue;
    if (!win::NT_SUCCESS(moved)) return FileResult::Refused;
    if (ScheduleDeleteOnReboot(parked)) return FileResult::AtBoot;
    // Windows took no entry: the file goes back to its own name, which the held folder
    // keeps where it was, never over a file that took the name meanwhile; else it stays
    // parked under ours, for the next run to clear.
    why_ = StayReason::BootEntryRefused;
    if (!MoveBack(setInformation)) CopyBounded(parked_, win::MAX_PATH, parked);
    return FileResult::Refused;
  }
  return FileResult::Refused;
}

void ClearParkedFiles() {
  for (int n = 1; n <= kMaxParkedNames; ++n) {
    // By the folder's real name, the one the parking moved the file to.
    WCHAR seen[win::MAX_PATH], parked[win::MAX_PATH];
    if (!ParkedName(n, seen, parked)) return;
    const DWORD attributes = win::GetFileAttributesW(parked);
    if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) continue;
    switch (DeleteFileOrDefer(parked, win::FILE_ATTRIBUTE_NORMAL)) {
      case FileResult::Done: break;
      case FileResult::AtBoot: MarkRebootNeeded(); break;
      case FileResult::Refused: MarkStayed(StayReason::BootEntryRefused, FindPlace::AdminOnly, parked); break;
      case FileResult::StagingHeld: break;  // a delete stages nothing
    }
  }
}

}  // namespace hc
