#include "cures/cure_common.h"

#include "actions/outcome.h"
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

const WCHAR* FolderText(Folder folder, const WCHAR* windowsDir) {
  switch (folder) {
    case Folder::System:
    case Folder::SystemDrive:
      return KnownDirectories.systemDir;
    case Folder::Temp:
      return KnownDirectories.tempDir;
    case Folder::Profile:
      return KnownDirectories.profileDir;
    case Folder::Windows:
      return windowsDir ? windowsDir : u"";
    case Folder::InternetCache:
      break;
  }
  return KnownDirectories.internetCacheDir;
}

bool BuildPath(WCHAR* out, Folder folder, const char* tmpl, const char* name, int index,
               bool numbered, const WCHAR* windowsDir) {
  return BuildPathOn(out, FolderText(folder, windowsDir), folder, tmpl, name, index, numbered);
}

bool BuildPathOn(WCHAR* out, const WCHAR* dir, Folder folder, const char* tmpl, const char* name,
                 int index, bool numbered) {
  if (dir[0] == 0) {
    out[0] = 0;
    return false;
  }
  // The folder (or its drive letter), then the index or the name where the template
  // takes one.
  FormatArg args[2] = {dir, dir};
  std::size_t count = 1;
  if (folder == Folder::SystemDrive)
    args[0] = FormatArg(dir[0]);
  else if (numbered)
    args[count++] = FormatArg(index);
  else if (name)
    args[count++] = FormatArg(name);
  return FormatBounded(out, win::MAX_PATH, tmpl, args, count);
}

void TracePath(const WCHAR* path) {
  if (path[0] != 0) win::OutputDebugStringW(path);
}

const SlotRule* RuleForSlot(const SlotRule* rules, std::size_t count, int index) {
  for (std::size_t i = 0; i < count; ++i)
    if (index >= rules[i].first && index <= rules[i].last) return &rules[i];
  return nullptr;
}

bool UserWritable(Folder folder) {
  return folder == Folder::Temp || folder == Folder::Profile || folder == Folder::InternetCache ||
         folder == Folder::SystemDrive;
}

bool UserBound(Folder folder) {
  return folder == Folder::Temp || folder == Folder::Profile || folder == Folder::InternetCache;
}

namespace {
// The folders of one kind in another user's profile.
int ProfileFolders(const OtherProfile& p, Folder folder, const WCHAR* (&dirs)[2]) {
  switch (folder) {
    case Folder::Profile:
      dirs[0] = p.profileDir;
      return p.profileDir[0] ? 1 : 0;
    case Folder::Temp:
      dirs[0] = p.tempDir[0];
      dirs[1] = p.tempDir[1];
      return p.tempCount;
    case Folder::InternetCache:
      dirs[0] = p.cacheDir[0];
      dirs[1] = p.cacheDir[1];
      return p.cacheCount;
    default:
      return 0;  // not a user's own
  }
}

void RemoveInProfile(const OtherProfile& profile, Folder folder, const char* tmpl, const char* name,
                     int index, bool numbered, DWORD attributes) {
  const WCHAR* dirs[2] = {};
  const int count = ProfileFolders(profile, folder, dirs);
  for (int i = 0; i < count; ++i) {
    WCHAR path[win::MAX_PATH];
    if (BuildPathOn(path, dirs[i], folder, tmpl, name, index, numbered))
      RemoveIfPresent(path, folder, attributes, FindPlace::OtherProfile);
  }
}
}  // namespace

void RemoveInProfile(const OtherProfile& profile, const FileTarget& file, DWORD attributes) {
  RemoveInProfile(profile, file.folder, file.tmpl, file.name, 0, false, attributes);
}

void SweepProfile(const OtherProfile& profile, const SlotRule* rules, std::size_t count) {
  for (std::size_t r = 0; r < count; ++r) {
    const SlotRule& rule = rules[r];
    if (!UserBound(rule.folder)) continue;
    for (int i = rule.first; i <= rule.last; ++i)
      RemoveInProfile(profile, rule.folder, rule.tmpl, rule.name, i, rule.numbered,
                      win::FILE_ATTRIBUTE_ARCHIVE);
  }
}

namespace {
// What the name alone shows at `path`: nothing of ours, a file, or a link at the name.
enum class ByName { None, File, Link };
ByName ProbeName(const WCHAR* path) {
  // A path that did not fit its buffer is left empty and never probed: the tool
  // deletes what it probes, and a cut path could name something else.
  if (path[0] == 0) return ByName::None;
  if (win::PathFileExistsW(path) != 1) return ByName::None;
  const DWORD attributes = win::GetFileAttributesW(path);
  if (attributes == win::INVALID_FILE_ATTRIBUTES || (attributes & win::FILE_ATTRIBUTE_DIRECTORY))
    return ByName::None;
  return attributes & win::FILE_ATTRIBUTE_REPARSE_POINT ? ByName::Link : ByName::File;
}
}  // namespace

bool FilePresent(const WCHAR* path, Folder folder) {
  const ByName found = ProbeName(path);
  // A junction or link at a family name where a user can write would turn the removal
  // onto another file of the host.
  return found == ByName::File || (found == ByName::Link && !UserWritable(folder));
}

FindPlace PlaceOf(Folder folder) { return UserWritable(folder) ? FindPlace::UserWritable : FindPlace::AdminOnly; }

FindPlace PlaceOf(Hive hive) {
  return hive == Hive::LocalMachine ? FindPlace::AdminOnly : FindPlace::UserWritable;
}

namespace {
// Marks the run with what became of the family's file at `path`.
Found Outcome(FileResult result, StayReason why, const WCHAR* path, FindPlace place) {
  switch (result) {
    case FileResult::Done:
      MarkCured();
      return Found::Removed;
    case FileResult::AtBoot:
      MarkCured();
      MarkRebootNeeded();
      return Found::AtBoot;
    case FileResult::Refused:
    case FileResult::StagingHeld: break;
  }
  MarkStayed(why, place, path);
  return Found::Stays;
}
}  // namespace

Found RemoveIfPresent(const WCHAR* path, Folder folder, DWORD attributes) {
  return RemoveIfPresent(path, folder, attributes, PlaceOf(folder));
}

Found RemoveIfPresent(const WCHAR* path, Folder folder, DWORD attributes, FindPlace place) {
  const ByName found = ProbeName(path);
  if (found == ByName::None) return Found::No;
  HeldFile file(path);
  FileResult result = FileResult::Refused;
  StayReason why = StayReason::BootEntryRefused;
  if (!UserWritable(folder)) {
    // Where only administrators write, the name is the file's (a link there is removed
    // as itself): what refuses both the deletion and the boot-time entry stays.
    result = DeleteFileOrDefer(path, attributes);
  } else if (found == ByName::Link) {
    // Where a user can write, a link at the name is left alone: it is there, and not ours.
    MarkStayed(StayReason::ThroughLink, place, path);
    return Found::LeftAlone;
  } else {
    switch (file.Judge()) {
      case HeldFile::Verdict::Miss: return Found::No;
      case HeldFile::Verdict::Stays:
        if (!LeftAloneForWhatItIs(file.Why())) break;
        MarkStayed(file.Why(), place, path);
        return Found::LeftAlone;
      case HeldFile::Verdict::Family:
        result = file.Remove(attributes);
        break;
    }
    why = file.Why();
  }
  // A file that stays without being removed or parked stays at its own path.
  return Outcome(result, why, file.Where(), place);
}

bool Count(Found found, FindPlace place, CureFlags& flags) {
  if (found == Found::No || found == Found::LeftAlone) return false;
  if (place == FindPlace::AdminOnly) flags.foundMachineWide = true;
  if (StopsChain(place, found == Found::Stays)) flags.stops = true;
  return true;
}

void SlotStep(const WCHAR* path, Folder folder, CureFlags& flags) {
  if (Count(RemoveIfPresent(path, folder, win::FILE_ATTRIBUTE_ARCHIVE), PlaceOf(folder), flags))
    flags.found = true;
}

void RunSweep(const SlotRule* rules, std::size_t count, CureFlags& flags) {
  WCHAR slot[win::MAX_PATH];
  for (int i = 0; i < kSlotCount; ++i) {
    const SlotRule* rule = RuleForSlot(rules, count, i);
    slot[0] = 0;
    if (rule) BuildPath(slot, rule->folder, rule->tmpl, rule->name, i, rule->numbered);
    SlotStep(slot, rule ? rule->folder : Folder::System, flags);
  }
}

bool CountKey(KeyResult result, FindPlace place, HKEY root, const WCHAR* path) {
  switch (result) {
    case KeyResult::Absent: return false;
    case KeyResult::Removed: MarkCured(); return true;
    case KeyResult::AccessDenied: MarkKeyStayed(StayReason::AccessDenied, place, root, path); return true;
    case KeyResult::NotDeleted: break;
  }
  MarkKeyStayed(StayReason::KeyNotDeleted, place, root, path);
  return true;
}

namespace {
void MarkValue(ValueResult result, FindPlace place, HKEY root, const WCHAR* key, const WCHAR* value) {
  switch (result) {
    case ValueResult::Deleted: MarkCured(); break;
    case ValueResult::Stays: MarkKeyStayed(StayReason::AccessDenied, place, root, key, value); break;
    case ValueResult::ThroughLink: MarkKeyStayed(StayReason::ThroughLink, place, root, key, value); break;
    case ValueResult::Absent: break;
  }
}
}  // namespace

bool RemoveKeyTree(HKEY root, const char* path, FindPlace place) {
  const Widened key(path);
  return CountKey(DeleteRegistryTree(root, key), place, root, key);
}

void DeleteValues(const RegistryValueTarget* targets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const RegistryValueTarget& t = targets[i];
    const Widened key(t.key), value(t.value);
    const HKEY root = HiveKey(t.hive);
    // A user writes his own hive: its keys are opened one name at a time, as themselves.
    const ValueResult result = t.hive == Hive::CurrentUser ? DeleteUserValue(root, key, value)
                                                           : DeleteRegistryValue(root, key, value);
    MarkValue(result, PlaceOf(t.hive), root, key, value);
  }
}

void DeleteValuesIn(const OtherProfile& profile, const RegistryValueTarget* targets, std::size_t count) {
  // A hive that was not loaded is never loaded: it has no values to see.
  if (!profile.hiveLoaded) return;
  for (std::size_t i = 0; i < count; ++i) {
    const RegistryValueTarget& t = targets[i];
    WCHAR key[win::MAX_PATH];
    if (t.hive != Hive::CurrentUser || !FormatBounded(key, "%s\\%s", {profile.sid, t.key})) continue;
    const Widened value(t.value);
    MarkValue(DeleteUserValue(win::HKEY_USERS, key, value), FindPlace::OtherProfile, win::HKEY_USERS, key,
              value);
  }
}

bool SourceSize(const WCHAR* path, Folder folder, std::uint32_t& size) {
  if (!FilePresent(path, folder)) return false;
  const ProbedSize probed = ProbeFileSize(path);
  size = probed.size;
  return probed.kind == ProbedSize::File;
}

std::uint32_t SizeForHost(const SizeByKind& sizes) {
  if (OsKind == Other) return sizes.other;
  if (OsKind == Vista) return sizes.vista;
  return sizes.newer;
}

void ShowNoCleanCopy(const FileTarget& library) {
  // The three libraries' messages differ only in the name, said twice.
  static const WCHAR kBefore[] = u"윈도우 시스템 폴더의 ";
  static const WCHAR kMiddle[] = u" 파일이 바이러스에 의해 손상되었습니다.\n\n정상 PC 에서 ";
  static const WCHAR kAfter[] = u" 파일을 복사해야 합니다.";
  const char* name = library.tmpl;
  for (const char* p = library.tmpl; *p; ++p)
    if (*p == '\\') name = p + 1;
  WCHAR text[win::MAX_PATH];
  FormatBounded(text, "%s%s%s%s%s", {kBefore, name, kMiddle, name, kAfter});
  ShowBox(text, kMessageTitle, win::MB_TOPMOST);
  MarkDamagedShown();
}

// The family's libraries run inside rundll32 hosts: a family cure that found its
// variant ends up to ten of them.
const char* const kHelperHostName = "rundll32.exe";

int FinishFamilyCure(ProcessList& list, const CureFlags& flags) {
  if (flags.found) {
    const char* helpers[kHelperHostKills];
    for (const char*& name : helpers) name = kHelperHostName;
    KillProcessesByName(list, helpers, kHelperHostKills);
  }
  return flags.stops ? 1 : 0;
}

}  // namespace hc
