#include "cures/cure_common.h"

#include "app/run_state.h"
#include "cures/cure_tables.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {

HKEY HiveKey(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot:
      return win::HKEY_CLASSES_ROOT;
    case Hive::CurrentUser:
      return win::HKEY_CURRENT_USER;
    case Hive::LocalMachine:
      break;
  }
  return win::HKEY_LOCAL_MACHINE;
}

const WCHAR* FolderText(Folder folder) {
  switch (folder) {
    case Folder::System:
    case Folder::SystemDrive:
      return KnownDirectories.systemDir;
    case Folder::Temp:
      return KnownDirectories.tempDir;
    case Folder::Profile:
      return KnownDirectories.profileDir;
    case Folder::WindowsDrive:
      return u"";
    case Folder::InternetCache:
      break;
  }
  return KnownDirectories.internetCacheDir;
}

bool BuildPath(WCHAR* out, Folder folder, const WCHAR* tmpl, const WCHAR* name, int index,
               bool numbered, WCHAR windowsDrive) {
  const WCHAR* dir = FolderText(folder);
  if (folder == Folder::SystemDrive) return FormatBounded(out, win::MAX_PATH, tmpl, {dir[0]});
  if (folder == Folder::WindowsDrive)
    return FormatBounded(out, win::MAX_PATH, tmpl, {windowsDrive});
  if (numbered) return FormatBounded(out, win::MAX_PATH, tmpl, {dir, index});
  if (name) return FormatBounded(out, win::MAX_PATH, tmpl, {dir, name});
  return FormatBounded(out, win::MAX_PATH, tmpl, {dir});
}

WCHAR WindowsDrive() {
  WCHAR windowsDir[win::MAX_PATH] = {};
  win::GetWindowsDirectoryW(windowsDir, win::MAX_PATH);
  return windowsDir[0];
}

void TracePath(const WCHAR* path) {
  if (path[0] != 0) win::OutputDebugStringW(path);
}

const SlotRule* RuleForSlot(const SlotRule* rules, std::size_t count, int index) {
  for (std::size_t i = 0; i < count; ++i)
    if (index >= rules[i].first && index <= rules[i].last) return &rules[i];
  return nullptr;
}

bool RemoveIfPresent(const WCHAR* path, DWORD attributes, bool& deferred) {
  // A path that did not fit its buffer is left empty and never probed: the tool
  // deletes what it probes, and a cut path could name something else.
  if (path[0] == 0) return false;
  if (win::PathFileExistsW(path) != 1) return false;
  if (DeleteFileOrDefer(path, attributes)) deferred = true;
  return true;
}

void SlotStep(const WCHAR* path, CureFlags& flags) {
  if (RemoveIfPresent(path, win::FILE_ATTRIBUTE_ARCHIVE, flags.deferred)) flags.found = true;
}

void RunSweep(PathSlotTable& table, const SlotRule* rules, std::size_t count, CureFlags& flags) {
  for (int i = 0; i < kSlotCount; ++i) {
    const SlotRule* rule = RuleForSlot(rules, count, i);
    WCHAR* slot = table.slot[i];
    slot[0] = 0;
    if (rule) BuildPath(slot, rule->folder, rule->tmpl, rule->name, i, rule->numbered);
    SlotStep(slot, flags);
  }
}

void DeleteValues(const RegistryValueTarget* targets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    DeleteRegistryValue(HiveKey(targets[i].hive), targets[i].key, targets[i].value);
}

void KillAll(const WCHAR* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) KillProcessByName(names[i]);
}

std::uint32_t SizeForHost(const SizeByKind& sizes) {
  if (OsKind == Other) return sizes.other;
  if (OsKind == Vista) return sizes.vista;
  return sizes.newer;
}

// The family's libraries run inside rundll32 hosts: a family cure that found its
// variant ends up to ten of them.
const WCHAR* const kHelperHostName = u"rundll32.exe";
const int kHelperHostKills = 10;

int FinishFamilyCure(const CureFlags& flags) {
  if (flags.found) {
    for (int i = 0; i < kHelperHostKills; ++i) KillProcessByName(kHelperHostName);
    MarkCured();
  }
  if (flags.deferred) MarkRebootNeeded();
  return flags.found ? 1 : 0;
}

}  // namespace hc
