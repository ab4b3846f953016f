// The twin restorations of midimap.dll and lpk.dll: a library grown past its threshold
// is overwritten with a clean copy, now or at the next boot.
#include "actions/outcome.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc {

const LibraryRestoration kMidimap = {
    {Folder::System, "%s\\midimap.dll", nullptr},
    {Folder::System, "%s\\midimap32.dll", nullptr},
    {Folder::Windows, "%s\\midimap.dll", nullptr},
    {Folder::System, "%s\\midimap.dll.hx", nullptr},
    {Folder::System, "%s\\midimap.dll.new", nullptr},
    "stq",  // the Windows-folder copy is not traced
    {18944, 17408, 16896},
};

const LibraryRestoration kLpk = {
    {Folder::System, "%s\\lpk.dll", nullptr},
    {Folder::System, "%s\\lpk32.dll", nullptr},
    {Folder::Windows, "%s\\lpk.dll", nullptr},
    {Folder::System, "%s\\lpk.dll.hx", nullptr},
    {Folder::System, "%s\\lpk.dll.new", nullptr},
    "sqtw",
    {22016, 23552, 26624},
};

namespace {

int RestoreLibrary(const LibraryRestoration& library) {
  WCHAR windowsDir[win::MAX_PATH];
  GetWindowsFolder(windowsDir);
  WCHAR target[win::MAX_PATH], systemCopy[win::MAX_PATH], windowsCopy[win::MAX_PATH],
      quarantine[win::MAX_PATH], staging[win::MAX_PATH];
  BuildFile(target, library.target);
  BuildFile(systemCopy, library.systemCopy);
  BuildFile(windowsCopy, library.windowsCopy, windowsDir);
  BuildFile(quarantine, library.quarantine);
  BuildFile(staging, library.staging);

  for (const char* step = library.traceOrder; *step; ++step) {
    switch (*step) {
      case 's': TracePath(systemCopy); break;
      case 't': TracePath(target); break;
      case 'q': TracePath(quarantine); break;
      case 'w': TracePath(windowsCopy); break;
    }
  }

  // A system folder too long for the target's path names no library we may act on.
  if (target[0] == 0) return 0;
  if (!LibrarySizesDescribeHost()) return 0;
  const std::uint32_t threshold = SizeForHost(library.baseSize) + kLibraryMargin;
  // A missing library has no bytes: under every threshold, clean. One whose size cannot
  // be had is not judged.
  const ProbedSize size = ProbeFileSize(target);
  if (size.kind != ProbedSize::File || size.size <= threshold) return 0;

  EnableProtectedRenames();
  // A copy counts only as the library's own test would pass it: not empty, within the
  // threshold.
  std::uint32_t sourceSize = 0;
  const WCHAR* source = nullptr;
  if (SourceSize(systemCopy, library.systemCopy.folder, sourceSize) && sourceSize > 0 &&
      sourceSize <= threshold)
    source = systemCopy;
  else if (SourceSize(windowsCopy, library.windowsCopy.folder, sourceSize) && sourceSize > 0 &&
           sourceSize <= threshold)
    source = windowsCopy;

  // The library is never written in place: a staging copy written whole goes over it, at
  // once where it is not in use, else at the next boot; the source stays where it is.
  FileResult result = FileResult::Refused;
  if (source != nullptr) result = ReplaceFileOrDefer(source, target, staging, sourceSize);
  // No clean copy, or one that could be neither put in place nor scheduled: the user must
  // bring one.
  if (result == FileResult::StagingHeld) {
    // A clean copy is at hand; another program holds the staging name until a reboot.
    MarkStayed(StayReason::StagingHeld, FindPlace::AdminOnly, staging);
  } else if (result == FileResult::Refused) {
    ShowNoCleanCopy(library.target);
  } else {
    MarkCured();
  }
  if (result == FileResult::AtBoot) MarkRebootNeeded();
  return 1;
}

}  // namespace

int RestoreMidimap() { return RestoreLibrary(kMidimap); }
int RestoreLpk() { return RestoreLibrary(kLpk); }

}  // namespace hc
