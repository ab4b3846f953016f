// The ahnabc variant (also hgaaaa, aaaaie, ahnie, 16rlkj, koie, koking): a COM class and
// a browser helper object under one class id, five programs and up to fourteen files.
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "text/wtext.h"

namespace hc {
namespace ahnabc {

#define CLASS_ID "{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"
const char* const kClassId = CLASS_ID;
const char* const kClassParent = "CLSID";
const char* const kClassKey = "CLSID\\" CLASS_ID;
const char* const kHelperObjectKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" CLASS_ID;
#undef CLASS_ID

const char* const kKills[5] = {"ahnabc.exe", "ah.exe", "hgaaaa.exe", "16rlkj.exe",
                                "koking.exe"};

#define DUMMY "%s\\vacantio.abc.def.hij"
// The sweep: the variant's files, with the dummy name in the slots it does not use.
// Slot 8 is the root of the drive that holds the system folder.
const SlotRule kSweep[16] = {
    {0, 0, Folder::System, "%s\\%s", "ahnabc.exe", false},
    {1, 1, Folder::Temp, "%s\\%s", "ah.exe", false},
    {2, 2, Folder::Temp, "%s\\%s", "ah1.rar", false},
    {3, 3, Folder::System, "%s\\ahnabc0.dll", nullptr, false},
    {4, 4, Folder::System, "%s\\hgaaaa0.dll", nullptr, false},
    {5, 5, Folder::System, "%s\\aaaaie0.dll", nullptr, false},
    {6, 6, Folder::System, "%s\\ahnie0.dll", nullptr, false},
    {7, 7, Folder::System, "%s\\hgaaaa.exe", nullptr, false},
    {8, 8, Folder::SystemDrive, "%C:\\16rlkj.exe", nullptr, false},
    {9, 10, Folder::System, DUMMY, nullptr, false},
    {11, 11, Folder::System, "%s\\koie0.dll", nullptr, false},
    {12, 12, Folder::System, "%s\\koking.exe", nullptr, false},
    {13, 13, Folder::System, "%s\\koking0.dll", nullptr, false},
    {14, 14, Folder::System, "%s\\koking1.dll", nullptr, false},
    {15, 15, Folder::System, "%s\\koking2.dll", nullptr, false},
    {16, 98, Folder::System, DUMMY, nullptr, false},
};
#undef DUMMY

// The class id's key in another user's classes (`parent` below HKEY_USERS), with its
// subkeys, each key on the way opened as itself: a class reached through a link stays, as
// someone else's may.
void DeleteUserRegistration(const WCHAR* parent) {
  KeyResult deleted = KeyResult::Absent;
  WCHAR key[win::MAX_PATH];
  if (!FormatBounded(key, "%s\\%s", {parent, kClassId})) return;
  switch (DeleteUserTree(win::HKEY_USERS, parent, Widened(kClassId), deleted)) {
    case UserKey::Opened: break;
    case UserKey::ThroughLink:
      if (KeyReachable(win::HKEY_USERS, key))
        MarkKeyStayed(StayReason::ThroughLink, FindPlace::OtherProfile, win::HKEY_USERS, key);
      return;
    case UserKey::Missing:
    case UserKey::Refused: return;
  }
  CountKey(deleted, FindPlace::OtherProfile, win::HKEY_USERS, key);
}

}  // namespace ahnabc

int CureAhnabcFamily() {
  using namespace ahnabc;
  CureFlags flags;
  ProcessList processes;

  // Both registrations go with their subkeys: a real COM class always has an
  // InprocServer32 below it, which a one-key delete would leave in place. They make no
  // find of the routine; one removed is a cure all the same, and one that stays is not
  // cured. HKEY_CLASSES_ROOT shows the user's own classes too.
  RemoveKeyTree(win::HKEY_CLASSES_ROOT, kClassKey, FindPlace::UserWritable);
  RemoveKeyTree(win::HKEY_LOCAL_MACHINE, kHelperObjectKey, FindPlace::AdminOnly);

  KillAll(processes, kKills);

  RunSweep(kSweep, flags);
  const int result = FinishFamilyCure(processes, flags);

  // Then every other account of the PC: the class among each loaded hive's own classes
  // (as the runner's HKEY_CLASSES_ROOT shows its own) and the same temporary files in
  // each profile.
  for (int p = 0; p < OtherProfiles.count; ++p) {
    const OtherProfile& profile = OtherProfiles.profile[p];
    WCHAR classes[win::MAX_PATH];
    if (profile.hiveLoaded && FormatBounded(classes, "%s_Classes\\%s", {profile.sid, kClassParent}))
      DeleteUserRegistration(classes);
    SweepProfile(profile, kSweep);
  }
  return result;
}

}  // namespace hc
