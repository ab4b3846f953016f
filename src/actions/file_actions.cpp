#include "actions/actions.h"
#include "text/wtext.h"

namespace hc {

bool DeleteFileOrDefer(const WCHAR* path, DWORD attributes) {
  win::SetFileAttributesW(path, attributes);
  if (win::DeleteFileW(path)) return false;
  ScheduleDeleteOnReboot(path);
  return true;
}

void ScheduleDeleteOnReboot(const WCHAR* path) { win::MoveFileExW(path, nullptr, kBootTimeFlags); }

bool ReplaceFileOrDefer(const WCHAR* source, const WCHAR* target) {
  if (win::CopyFileW(source, target, win::FALSE)) return false;
  win::MoveFileExW(source, target, kBootTimeFlags);
  return true;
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
  op.fFlags = win::FOF_SILENT | win::FOF_NOCONFIRMATION;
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
