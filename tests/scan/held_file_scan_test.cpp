// Hosts on which the cleaner removes a family file through its handle or a registry link
// as itself, roads that neither the scenario files nor the randomised hosts plant: the
// scan changes nothing, lists exactly what the cleaner's next run then makes, and among
// it the change each host is about.
#include <gtest/gtest.h>

#include <functional>

#include "app/run.h"
#include "tests/scan/differential.h"

namespace {

using namespace win;

const std::u16string kSys = u"C:\\Windows\\system32\\";
// As the cleaner builds its paths: the temporary folder ends in a separator already.
const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\\\";
// Given without a root key, because the cases plant it both under HKEY_CLASSES_ROOT and under a
// user's own _Classes hive.
const std::u16string kAhnabcClass = u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";

// `plant` runs on a freshly reset host that already has the three system libraries. `wanted` is
// compared as text with what Show prints, so spelling, number notation and result must all agree.
struct Case {
  const char* label;
  std::function<void()> plant;
  std::string wanted;  // one change the next run must make, as the differential shows it
};

void PlantCleanLibraries() {
  sim::addFileOfSize(kSys + u"imm32.dll", 118272);
  sim::addFileOfSize(kSys + u"midimap.dll", 16896);
  sim::addFileOfSize(kSys + u"lpk.dll", 26624);
}

// The version is dereferenced unchecked, so its name must be one the simulator knows.
void OnHost64() {
  sim::setHost64(true);
  sim::setVersion(*sim::namedVersion("win7", true));
}

// Some wanted texts are built from kTemp when the program starts, so kTemp has to stay defined
// above this table in the same file.
const Case kCases[] = {
    {"a parked file whose boot-time entry is refused goes back to its name through its folder",
     [] {
       // The image lock keeps the file from being deleted, so it is parked; the denied key then
       // refuses the boot-time entry. The wanted call is the way back: it shows the parking name
       // as the file's path, because the first rename already moved it, and the bare ah.exe as the
       // target.
       sim::addFile(kTemp + u"ah.exe", "family");
       sim::lockFile(kTemp + u"ah.exe", sim::Lock::Image);
       sim::denyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_READ);
     },
     "NtSetInformationFile(C:\\Windows\\system32\\haesol.1.del, 10, ah.exe, 0) = 0"},
    {"an earlier run's parked file that cannot go now is scheduled again",
     [] {
       // The NULL target asks Windows to delete the file at the next start; 0x5 joins the replace
       // flag (0x1) and the delay-until-reboot flag (0x4).
       sim::addFile(kSys + u"haesol.1.del", "parked by an earlier run");
       sim::lockFile(kSys + u"haesol.1.del", sim::Lock::InUse);
     },
     "MoveFileExW(C:\\Windows\\system32\\haesol.1.del, NULL, 0x5) = 1"},
    {"a running image in the temporary folder is parked in the system folder under the "
     "first free name",
     [] {
       // With haesol.1.del taken, the parking name has to become haesol.2.del.
       sim::addFile(kTemp + u"ah.exe", "family");
       sim::lockFile(kTemp + u"ah.exe", sim::Lock::Image);
       sim::addFile(kSys + u"haesol.1.del", "parked by an earlier run");
       sim::lockFile(kSys + u"haesol.1.del", sim::Lock::InUse);  // so that it stays this run
     },
     "NtSetInformationFile(" + sim::utf8(kTemp) + "ah.exe, 10, \\??\\C:\\Windows\\system32\\haesol.2.del, 0) = 0"},
    {"on a 64-bit host the parking name is the folder's real one",
     [] {
       // Windows redirects a 32-bit program's system32 to SysWOW64, and the wanted rename spells
       // out that real folder.
       OnHost64();
       sim::addFile(kTemp + u"ah.exe", "family");
       sim::lockFile(kTemp + u"ah.exe", sim::Lock::Image);
     },
     "NtSetInformationFile(" + sim::utf8(kTemp) + "ah.exe, 10, \\??\\C:\\Windows\\SysWOW64\\haesol.1.del, 0) = 0"},
    {"a read-only family file at the drive's root loses its attributes, then its name",
     [] {
       // Only the deletion is wanted by name (class 13, value 1). The clearing of the attributes
       // before it is covered by ScanThenClean, which compares the whole list.
       sim::addFile(u"C:\\16rlkj.exe", "family");
       sim::setAttributes(u"C:\\16rlkj.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
     },
     "NtSetInformationFile(C:\\16rlkj.exe, 13, 1) = 0"},
    {"a family file another program holds sharing delete goes all the same",
     [] {
       sim::addFile(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll", "family");
       sim::lockFile(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll", sim::Lock::SharesDelete);
     },
     "NtSetInformationFile(C:\\Users\\user\\Microsoft\\smx4pnp.dll, 13, 1) = 0"},
    {"two family names of one file: once the system folder's goes, the temporary folder's "
     "has one name left and goes too",
     [] {
       // The file must exist before a second name can be linked to it.
       sim::addFile(kSys + u"ahnabc.exe", "family");
       sim::addHardLink(kTemp + u"ah.exe", kSys + u"ahnabc.exe");
     },
     "NtSetInformationFile(" + sim::utf8(kTemp) + "ah.exe, 13, 1) = 0"},
    {"a registry link right below the family's class goes as itself",
     [] {
       // Victim is the link's target and lies outside the family's keys. The wanted call names the
       // link's own path, not the target's.
       sim::setStringValue(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\InprocServer32", u"", u"x.dll");
       sim::setStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim", u"Keep", u"me");
       sim::addRegistryLink(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\Link", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim");
       sim::addFile(kSys + u"ahnabc0.dll", "MZ");
     },
     "NtDeleteKey(HKCR\\CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\Link) = 0"},
    {"a registry link deeper below the family's class goes as itself",
     [] {
       // Here the link sits one level further down, below InprocServer32, and its target has a
       // subkey of its own.
       sim::setStringValue(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\InprocServer32", u"", u"x.dll");
       sim::setDwordValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim\\Sub", u"Keep", 1);
       sim::addRegistryLink(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\InprocServer32\\Link", HKEY_LOCAL_MACHINE,
                            u"SOFTWARE\\Victim");
       sim::addFile(kSys + u"ahnabc0.dll", "MZ");
     },
     "NtDeleteKey(HKCR\\CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32\\Link) = 0"},
    {"another user's library in his profile, his hive loaded",
     [] {
       sim::addProfile(u"S-1-5-21-7-7-7-1001", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
       sim::addFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", "family");
     },
     "NtSetInformationFile(C:\\Users\\hana\\Microsoft\\smx4pnp.dll, 13, 1) = 0"},
    {"another user's temporary file, his hive not loaded: the generation's folder",
     [] {
       // The last argument leaves the hive unloaded, so the folder cannot come from the user's own
       // registry settings.
       sim::addProfile(u"S-1-5-21-7-7-7-1001", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", false);
       sim::addFile(u"C:\\Users\\hana\\AppData\\Local\\Temp\\ah.exe", "family");
     },
     "NtSetInformationFile(C:\\Users\\hana\\AppData\\Local\\Temp\\ah.exe, 13, 1) = 0"},
    {"another user's autostart value in his loaded hive",
     [] {
       // Planted as "Software" but wanted as "SOFTWARE": registry names ignore case, and the call
       // shows the path as the cleaner spells it.
       sim::addProfile(u"S-1-5-21-7-7-7-1001", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
       sim::setStringValue(HKEY_USERS, u"S-1-5-21-7-7-7-1001\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           u"smx4pnp", u"rundll32 smx4pnp.dll,Start", true);
     },
     "RegDeleteValueW(HKU\\S-1-5-21-7-7-7-1001\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run, smx4pnp) = 0"},
    {"another user's own class of the family",
     [] {
       // The value is planted in InprocServer32, but the wanted deletion is that of the class key
       // above it.
       sim::addProfile(u"S-1-5-21-7-7-7-1001", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
       sim::setStringValue(HKEY_USERS, u"S-1-5-21-7-7-7-1001_Classes\\" + kAhnabcClass + u"\\InprocServer32", u"",
                           u"x.dll", true);
     },
     "NtDeleteKey(HKU\\S-1-5-21-7-7-7-1001_Classes\\CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}) = 0"},
};

class HeldFileScan : public ::testing::TestWithParam<Case> {};

// The simulated host is global, so each case resets it before planting. ScanThenClean must come
// before ScanNextRun: it fills `o` and the recorder, whose list is still that of the scan after
// the cleaner has run. Its faults cover the whole list; the loop then makes sure that the case
// really reached the change it is about.
TEST_P(HeldFileScan, ListsExactlyWhatTheNextRunMakes) {
  const Case& c = GetParam();
  sim::reset();
  hc::ResetProcessRecords();
  PlantCleanLibraries();
  c.plant();
  hc::scan::Outcome o;
  for (const auto& fault : scan_test::ScanThenClean(o)) ADD_FAILURE() << c.label << ": " << fault;
  bool listed = false;
  for (const scan_test::Call& call : scan_test::ScanNextRun(o)) listed = listed || Show(call) == c.wanted;
  EXPECT_TRUE(listed) << c.label << ": the scan does not list " << c.wanted;
}

// GoogleTest finds this by the argument's namespace, so it has to stay in the same one as Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Roads, HeldFileScan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Labels hold spaces and punctuation, which GoogleTest does not allow
                           // in a test's name, so the place in the table is used: the first is
                           // case0. A case inserted in the middle renames those after it.
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
