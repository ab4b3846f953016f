// The twin restorations of midimap.dll and lpk.dll: a library grown past its threshold
// is overwritten with a clean copy, now or at the next boot.
#include "app/run_state.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc {

const LibraryRestoration kMidimap = {
    {Folder::System, u"%s\\midimap.dll", nullptr},
    {Folder::System, u"%s\\midimap32.dll", nullptr},
    {Folder::Windows, u"%s\\midimap.dll", nullptr},
    {Folder::System, u"%s\\midimap.dll.hx", nullptr},
    "stq",  // the Windows-folder copy is not traced
    {18944, 17408, 16896},
    u"윈도우 시스템 폴더의 midimap.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
    u"정상 PC 에서 midimap.dll 파일을 복사해야 합니다.",
};

const LibraryRestoration kLpk = {
    {Folder::System, u"%s\\lpk.dll", nullptr},
    {Folder::System, u"%s\\lpk32.dll", nullptr},
    {Folder::Windows, u"%s\\lpk.dll", nullptr},
    {Folder::System, u"%s\\lpk.dll.hx", nullptr},
    "sqtw",
    {22016, 23552, 26624},
    u"윈도우 시스템 폴더의 lpk.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
    u"정상 PC 에서 lpk.dll 파일을 복사해야 합니다.",
};

namespace {

int RestoreLibrary(const LibraryRestoration& library) {
  WCHAR windowsDir[win::MAX_PATH];
  GetWindowsFolder(windowsDir);
  WCHAR target[win::MAX_PATH], systemCopy[win::MAX_PATH], windowsCopy[win::MAX_PATH],
      quarantine[win::MAX_PATH];
  BuildFile(target, library.target);
  BuildFile(systemCopy, library.systemCopy);
  BuildFile(windowsCopy, library.windowsCopy, windowsDir);
  BuildFile(quarantine, library.quarantine);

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
  // A missing or unreadable library probes as 0 bytes: under every threshold, clean.
  if (ProbeFileSize(target) <= SizeForHost(library.baseSize) + kLibraryMargin) return 0;

  EnableProtectedRenames();
  const WCHAR* source = nullptr;
  if (FilePresent(systemCopy, library.systemCopy.folder))
    source = systemCopy;
  else if (FilePresent(windowsCopy, library.windowsCopy.folder))
    source = windowsCopy;

  FileResult result = FileResult::Refused;
  if (source != nullptr) {
    win::SetFileAttributesW(target, win::FILE_ATTRIBUTE_NORMAL);
    result = ReplaceFileOrDefer(source, target);
  }
  // No clean copy, or one that could be neither written nor scheduled: the user must
  // bring one.
  if (result == FileResult::Refused)
    win::MessageBoxW(nullptr, library.message, kMessageTitle, win::MB_TOPMOST);

  MarkCured();
  if (result == FileResult::AtBoot) MarkRebootNeeded();
  return 1;
}

}  // namespace

int RestoreMidimap() { return RestoreLibrary(kMidimap); }
int RestoreLpk() { return RestoreLibrary(kLpk); }

}  // namespace hc
