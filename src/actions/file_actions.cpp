#include "actions/actions.h"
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
  auto wow64Dir = reinterpret_cast<win::PFN_GetSystemWow64DirectoryW>(
      win::GetProcAddress(win::GetModuleHandleW(u"kernel32.dll"), "GetSystemWow64DirectoryW"));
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
  return FormatBounded(out, u"%s%s", {realDir, path + seenLength});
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

FileResult ReplaceFileOrDefer(const WCHAR* source, const WCHAR* target) {
  if (win::CopyFileW(source, target, win::FALSE)) return FileResult::Done;
  return ScheduleMoveOnReboot(source, target) ? FileResult::AtBoot : FileResult::Refused;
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

std::uint32_t ProbeFileSize(const WCHAR* path) {
  win::CRTFILE* file = win::_wfopen(path, u"r");
  if (file == nullptr) return 0;
  win::fseek(file, 0, win::SEEK_END_);
  const long size = win::ftell(file);
  win::fclose(file);
  return static_cast<std::uint32_t>(size);
}

}  // namespace hc
