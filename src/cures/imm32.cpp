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
const FileTarget kStaging = {Folder::Temp, u"%s\\imm32.dll", nullptr};
// Clean copies, best first. The cache and Windows-folder copies must stay where they
// are, so a boot-time replacement moves a staging copy of them instead.
const LibrarySource kSources[5] = {
    {{Folder::System, u"%s\\imm32A.dll", nullptr}, false},
    {{Folder::System, u"%s\\imm32.dll.bak", nullptr}, false},
    {{Folder::System, u"%s\\imm32.dll.log", nullptr}, false},
    {{Folder::System, u"%s\\dllcache\\imm32.dll", nullptr}, true},
    {{Folder::WindowsDrive, u"%c:\\Windows\\imm32.dll", nullptr}, true},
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
  const WCHAR drive = WindowsDrive();

  WCHAR target[win::MAX_PATH], quarantine[win::MAX_PATH], staging[win::MAX_PATH];
  WCHAR sources[5][win::MAX_PATH], companions[2][win::MAX_PATH];
  BuildFile(target, kTarget);
  for (int i = 0; i < 5; ++i) BuildFile(sources[i], kSources[i].file, drive);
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
  if (ProbeFileSize(target) == SizeForHost(kCleanSize)) return 0;

  EnableProtectedRenames();
  int chosen = -1;
  for (int i = 0; i < 5 && chosen < 0; ++i)
    if (sources[i][0] != 0 && win::PathFileExistsW(sources[i]) == 1) chosen = i;

  if (chosen < 0) {
    win::MessageBoxW(nullptr, kNoSourceImm32, kMessageTitle, win::MB_TOPMOST);
  } else {
    // The quarantine name is shorter than the target's, so it is built whenever the
    // target is.
    win::SetFileAttributesW(target, win::FILE_ATTRIBUTE_NORMAL);
    win::MoveFileW(target, quarantine);  // never replaces an earlier quarantine
    ShellRenameFile(target, quarantine);
    const WCHAR* source = sources[chosen];
    if (!win::CopyFileW(source, target, win::FALSE)) {
      if (!kSources[chosen].keptInPlace) {
        ScheduleMoveOnReboot(source, target);
        deferred = true;
      } else if (staging[0] != 0) {
        // The copy kept in place must stay: a staging copy of it goes over at boot.
        win::CopyFileW(source, staging, win::FALSE);
        ScheduleMoveOnReboot(staging, target);
        deferred = true;
      }
      // A temporary folder too long for the staging path leaves nothing scheduled, so
      // no reboot is asked for.
    }
  }

  ScheduleDeleteOnReboot(quarantine);
  for (const WCHAR* companion : companions)
    RemoveIfPresent(companion, win::FILE_ATTRIBUTE_ARCHIVE, deferred);

  MarkCured();
  if (deferred) MarkRebootNeeded();
  return 1;
}

}  // namespace hc
