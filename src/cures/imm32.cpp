// The imm32.dll restoration: an infected library is moved aside to imm32.hx and a clean
// copy put in its place, now or at the next boot.
#include "actions/outcome.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {
namespace imm32 {

const FileTarget kTarget = {Folder::System, "%s\\imm32.dll", nullptr};
const FileTarget kQuarantine = {Folder::System, "%s\\imm32.hx", nullptr};
// The clean copy is written here first, next to the target, where only administrators
// write (one in the user's temporary folder could be swapped before the boot); only a
// copy written whole is then moved over the library, which is never written in place.
const FileTarget kStaging = {Folder::System, "%s\\imm32.dll.new", nullptr};
// Clean copies, best first, all where only administrators write. Each stays where it is:
// the library is put in place from a staging copy.
const FileTarget kSources[5] = {
    {Folder::System, "%s\\imm32A.dll", nullptr},
    {Folder::System, "%s\\imm32.dll.bak", nullptr},
    {Folder::System, "%s\\imm32.dll.log", nullptr},
    {Folder::System, "%s\\dllcache\\imm32.dll", nullptr},
    {Folder::Windows, "%s\\imm32.dll", nullptr},
};
const FileTarget kCompanions[2] = {
    {Folder::System, "%s\\ole.dll", nullptr},
    {Folder::System, "%s\\kb6.dll", nullptr},
};
// Any other size is an infected library.
const SizeByKind kCleanSize = {110080, 114688, 118272};

}  // namespace imm32

namespace {
struct Placed {
  bool written;    // a clean copy is in place now
  bool scheduled;  // a clean copy replaces the library at the next boot
};

// A copy staged whole goes in the library's place, now or at the next boot, the library
// moved aside to the quarantine name first.
Placed PutCleanCopy(bool staged, const WCHAR* target, const WCHAR* quarantine, const WCHAR* staging) {
  Placed placed{false, false};
  if (staged) {
    // The quarantine name is shorter than the target's, so it is built whenever the
    // target is.
    win::SetFileAttributesW(target, win::FILE_ATTRIBUTE_NORMAL);
    win::MoveFileW(target, quarantine);  // never replaces an earlier quarantine
    ShellRenameFile(target, quarantine);
  }
  // Whether the library is away from its place (moved aside now or by an interrupted
  // run).
  const bool libraryAway = win::PathFileExistsW(target) != 1;
  if (staged) {
    const FileResult put = PutStagedCopy(staging, target);
    placed.written = put == FileResult::Done;
    placed.scheduled = put == FileResult::AtBoot;
  }

  // imm32.dll is never missing, not even until the boot: without a clean copy in place
  // now, the library moved aside (here or by an interrupted run) goes back at once; a
  // scheduled replacement goes over it at boot.
  if (!placed.written && libraryAway && FilePresent(quarantine, Folder::System))
    win::MoveFileExW(quarantine, target, win::MOVEFILE_REPLACE_EXISTING);
  return placed;
}

}  // namespace

int RestoreImm32() {
  using namespace imm32;
  WCHAR windowsDir[win::MAX_PATH];
  GetWindowsFolder(windowsDir);

  WCHAR target[win::MAX_PATH], quarantine[win::MAX_PATH], staging[win::MAX_PATH];
  WCHAR sources[5][win::MAX_PATH], companions[2][win::MAX_PATH];
  BuildFile(target, kTarget);
  for (int i = 0; i < 5; ++i) BuildFile(sources[i], kSources[i], windowsDir);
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
  const std::uint32_t clean = SizeForHost(kCleanSize);
  const ProbedSize size = ProbeFileSize(target);
  // There, but its size cannot be had: nothing to judge it by. One the probe failed on
  // that is not there at all is missing all the same: an interrupted run may have moved
  // it aside, and it goes back.
  if (size.kind == ProbedSize::Unknown && win::PathFileExistsW(target) == 1) return 0;
  if (size.kind == ProbedSize::File && size.size == clean) return 0;

  EnableProtectedRenames();
  // A copy counts only at the clean size: any other would be judged infected again by
  // every later run, and a text file is no library at all.
  int chosen = -1;
  std::uint32_t sourceSize = 0;
  for (int i = 0; i < 5 && chosen < 0; ++i)
    if (SourceSize(sources[i], kSources[i].folder, sourceSize) && sourceSize == clean) chosen = i;
  const Staged stage = chosen >= 0 ? StageCopy(sources[chosen], staging, clean) : Staged::Failed;
  const bool staged = stage == Staged::Whole;

  const Placed placed = PutCleanCopy(staged, target, quarantine, staging);
  const bool written = placed.written, scheduled = placed.scheduled;

  if (written || scheduled) {
    // A folder of that name is someone else's: the library is never moved into one.
    const DWORD attributes = win::GetFileAttributesW(quarantine);
    if (attributes == win::INVALID_FILE_ATTRIBUTES || !(attributes & win::FILE_ATTRIBUTE_DIRECTORY))
      ScheduleDeleteOnReboot(quarantine);
  } else if (stage == Staged::Held) {
    // A clean copy is at hand, but another program holds the staging name: a reboot lets
    // go of it, and the next run puts the copy in place. No copy needs to be brought.
    MarkStayed(StayReason::StagingHeld, FindPlace::AdminOnly, staging);
  } else {
    ShowNoCleanCopy(kTarget);
  }

  if (written || scheduled) MarkCured();
  if (scheduled) MarkRebootNeeded();
  for (int i = 0; i < 2; ++i) RemoveIfPresent(companions[i], kCompanions[i].folder, win::FILE_ATTRIBUTE_ARCHIVE);
  return 1;
}

}  // namespace hc
