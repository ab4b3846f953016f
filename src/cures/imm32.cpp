// The imm32.dll restoration: an infected library is moved aside to imm32.hx and a clean
// copy put in its place, now or at the next boot.
#include "app/run_state.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {
namespace imm32 {

const FileTarget kTarget = {Folder::System, u"%s\\imm32.dll", nullptr};
const FileTarget kQuarantine = {Folder::System, u"%s\\imm32.hx", nullptr};
// Staged next to the target, where only administrators write: a staging copy in the
// user's temporary folder could be swapped for the user's own file before the boot.
const FileTarget kStaging = {Folder::System, u"%s\\imm32.dll.new", nullptr};
// Clean copies, best first, all where only administrators write. The cache and
// Windows-folder copies must stay where they are, so a boot-time replacement moves a
// staging copy of them instead.
const LibrarySource kSources[5] = {
    {{Folder::System, u"%s\\imm32A.dll", nullptr}, false},
    {{Folder::System, u"%s\\imm32.dll.bak", nullptr}, false},
    {{Folder::System, u"%s\\imm32.dll.log", nullptr}, false},
    {{Folder::System, u"%s\\dllcache\\imm32.dll", nullptr}, true},
    {{Folder::Windows, u"%s\\imm32.dll", nullptr}, true},
};
const FileTarget kCompanions[2] = {
    {Folder::System, u"%s\\ole.dll", nullptr},
    {Folder::System, u"%s\\kb6.dll", nullptr},
};
// Any other size is an infected library.
const SizeByKind kCleanSize = {110080, 114688, 118272};

}  // namespace imm32

namespace {
const WCHAR* const kNoSourceImm32 =
    u"윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
    u"정상 PC 에서 imm32.dll 파일을 복사해야 합니다.";
}  // namespace

int RestoreImm32() {
  using namespace imm32;
  bool deferred = false;
  WCHAR windowsDir[win::MAX_PATH];
  GetWindowsFolder(windowsDir);

  WCHAR target[win::MAX_PATH], quarantine[win::MAX_PATH], staging[win::MAX_PATH];
  WCHAR sources[5][win::MAX_PATH], companions[2][win::MAX_PATH];
  BuildFile(target, kTarget);
  for (int i = 0; i < 5; ++i) BuildFile(sources[i], kSources[i].file, windowsDir);
  BuildFile(quarantine, kQuarantine);
  BuildFile(staging, kStaging);
  for (int i = 0; i < 2; ++i) BuildFile(companions[i], kCompanions[i]);

  TracePath(target);
  TracePath(sources[1]);
  TracePath(sources[2]);
  TracePath(sources[3]);
  TracePath(staging);

  // A system folder too long for the target's path names no library we may act on.
  if (target[0] == 0) return 0;
  if (!LibrarySizesDescribeHost()) return 0;
  if (ProbeFileSize(target) == SizeForHost(kCleanSize)) return 0;

  EnableProtectedRenames();
  int chosen = -1;
  for (int i = 0; i < 5 && chosen < 0; ++i)
    if (FilePresent(sources[i], kSources[i].file.folder)) chosen = i;

  bool written = false;    // a clean copy is in place now
  bool scheduled = false;  // a clean copy replaces the library at the next boot
  if (chosen >= 0) {
    // The quarantine name is shorter than the target's, so it is built whenever the
    // target is.
    win::SetFileAttributesW(target, win::FILE_ATTRIBUTE_NORMAL);
    win::MoveFileW(target, quarantine);  // never replaces an earlier quarantine
    ShellRenameFile(target, quarantine);
  }
  // Whether the library is away from its place (moved aside now or by an interrupted
  // run): whatever a failed copy leaves there then is a cut file, never the library.
  const bool libraryAway = win::PathFileExistsW(target) != 1;
  if (chosen >= 0) {
    const WCHAR* source = sources[chosen];
    if (win::CopyFileW(source, target, win::FALSE)) {
      written = true;
    } else if (!kSources[chosen].keptInPlace) {
      scheduled = ScheduleMoveOnReboot(source, target);
    } else if (staging[0] != 0 && win::CopyFileW(source, staging, win::FALSE)) {
      // The copy kept in place must stay: a staging copy of it goes over at boot, and
      // only one that was really written.
      scheduled = ScheduleMoveOnReboot(staging, target);
    }
  }
  if (scheduled) deferred = true;

  // imm32.dll is never missing nor cut short, not even until the boot: without a clean
  // copy in place now, the library moved aside (here or by an interrupted run) goes back
  // at once, over what a copy that ran out of room left; a scheduled replacement goes
  // over it at boot.
  if (!written && libraryAway && FilePresent(quarantine, Folder::System))
    win::MoveFileExW(quarantine, target, win::MOVEFILE_REPLACE_EXISTING);

  if (written || scheduled)
    ScheduleDeleteOnReboot(quarantine);
  else
    win::MessageBoxW(nullptr, kNoSourceImm32, kMessageTitle, win::MB_TOPMOST);

  for (int i = 0; i < 2; ++i)
    RemoveIfPresent(companions[i], kCompanions[i].folder, win::FILE_ATTRIBUTE_ARCHIVE, deferred);

  MarkCured();
  if (deferred) MarkRebootNeeded();
  return 1;
}

}  // namespace hc
