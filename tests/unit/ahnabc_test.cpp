/*
 * Runs CureAhnabcFamily on a simulated host and checks what it returns, what it probed, and which
 * files, registry keys and processes are left. A test plants its objects through sim, calls the
 * routine, then reads the calls logged since the start and the flags in RunState. The fixture has
 * the host's folders learnt before each test. A test that resets the host must therefore call
 * FreshProcess and LearnHost again before the routine, or the paths would not follow the folders
 * it has set.
 */
#include <algorithm>

#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

// These two end in a backslash so that a file name can be appended directly. ExpectedSlots takes
// the system folder without one, because it adds the separator itself.
const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
const std::u16string kClassId = u"{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
const std::u16string kBho = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";

// The slot contents, written out from the variant's names.
std::vector<std::string> ExpectedSlots(const std::string& sys, const std::string& temp) {
  // The dummy name fills the slots that have no file of their own. Only the first letter of sys
  // goes into the drive slot, so "E:\\WINNT\\system32" would give "E:\\16rlkj.exe".
  const std::string dummy = sys + "\\vacantio.abc.def.hij";
  std::vector<std::string> s = {
      sys + "\\ahnabc.exe",   temp + "\\ah.exe",       temp + "\\ah1.rar",     sys + "\\ahnabc0.dll",
      sys + "\\hgaaaa0.dll",  sys + "\\aaaaie0.dll",   sys + "\\ahnie0.dll",   sys + "\\hgaaaa.exe",
      sys.substr(0, 1) + ":\\16rlkj.exe", dummy,       dummy,                  sys + "\\koie0.dll",
      sys + "\\koking.exe",   sys + "\\koking0.dll",   sys + "\\koking1.dll",  sys + "\\koking2.dll"};
  while (s.size() < 99) s.push_back(dummy);
  // The list now has 99 entries, 0 to 98. The first 16 are written out, with the dummy at 9 and
  // 10; the padding adds 83 more, which makes 85 dummies. Order matters, since tests compare the
  // whole list with the probes.
  return s;
}

class AhnabcTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LearnHost();
  }
  // Counts process snapshots, not processes ended: a sweep that finds nothing to end still adds
  // one.
  size_t Kills() const { return argsSinceStart("CreateToolhelp32Snapshot").size(); }
};

TEST_F(AhnabcTest, CleanHostProbesItsSlotsWithTheDoubledSeparator) {
  EXPECT_EQ(CureAhnabcFamily(), 0);
  // The temporary folder keeps its backslash, so its names follow two of them.
  EXPECT_EQ(argsSinceStart("PathFileExistsW"),
            ExpectedSlots("C:\\Windows\\system32", "C:\\Users\\user\\AppData\\Local\\Temp\\"));
  EXPECT_EQ(Kills(), 1u) << "one snapshot serves the five names";
  EXPECT_TRUE(sim::debugLines().empty());
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(AhnabcTest, EachFileAloneIsFoundAndTheHostsEnded) {
  // Each distinct slot name appears once, the dummy included. AH1.RAR is in capitals while the
  // slot is in small letters, so the match must not depend on case.
  const std::u16string files[] = {
      kSys + u"ahnabc.exe",  kTemp + u"ah.exe",       kTemp + u"AH1.RAR",     kSys + u"ahnabc0.dll",
      kSys + u"hgaaaa0.dll", kSys + u"aaaaie0.dll",   kSys + u"ahnie0.dll",   kSys + u"hgaaaa.exe",
      u"C:\\16rlkj.exe",     kSys + u"vacantio.abc.def.hij", kSys + u"koie0.dll", kSys + u"koking.exe",
      kSys + u"koking0.dll", kSys + u"koking1.dll",   kSys + u"koking2.dll",
  };
  for (const auto& file : files) {
    // A new host for each file keeps the earlier ones from adding to the result or to the flags.
    sim::reset();
    test::FreshProcess();
    LearnHost();
    sim::addFile(file, "MZ");
    std::vector<win::DWORD> hosts;
    // Twelve hosts are two more than the routine ends, so the limit shows: ten must be gone and
    // two must still run.
    for (int i = 0; i < 12; ++i) hosts.push_back(sim::addProcess(u"rundll32.exe"));
    EXPECT_EQ(CureAhnabcFamily(), 1) << U8(file);
    EXPECT_FALSE(sim::fileExists(file)) << U8(file);
    EXPECT_EQ(RunState.cured, 1);
    EXPECT_EQ(RunState.rebootNeeded, 0);
    const auto ended = std::count_if(hosts.begin(), hosts.end(),
                                     [](win::DWORD id) { return !sim::processRunning(id); });
    EXPECT_EQ(ended, 10) << "ten calls end ten hosts and leave the rest, " << U8(file);
  }
}

// A folder named like a family file (%temp%\\ah.exe\\, system32\\koking.exe\\) is no file
// of the family: were it found, it could not be deleted, would be scheduled, and would
// stop the chain on this run and every later one.
TEST_F(AhnabcTest, AFolderAtEverySlotIsNoFile) {
  const auto slots = ExpectedSlots("C:\\Windows\\system32", "C:\\Users\\user\\AppData\\Local\\Temp\\");
  for (const auto& p : slots) sim::addFolder(sim::utf16(p));
  const win::DWORD host = sim::addProcess(u"rundll32.exe");
  EXPECT_EQ(CureAhnabcFamily(), 0);
  // A folder does not stop the scan: all 99 slots are still probed, in order. The empty call lists
  // below show that it is turned down before its attributes are touched.
  EXPECT_EQ(argsSinceStart("PathFileExistsW"), slots);
  EXPECT_TRUE(argsSinceStart("SetFileAttributesW").empty());
  EXPECT_TRUE(argsSinceStart("DeleteFileW").empty());
  EXPECT_TRUE(sim::pendingRenames().empty());
  for (const auto& p : slots) EXPECT_TRUE(sim::folderExists(sim::utf16(p))) << p;
  EXPECT_TRUE(sim::processRunning(host));
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_EQ(RunState.rebootNeeded, 0);
}

TEST_F(AhnabcTest, TheDriveSlotFollowsTheSystemFolder) {
  sim::reset();
  test::FreshProcess();
  sim::setSystemDir(u"E:\\WINNT\\system32");
  sim::setWindowsDir(u"E:\\WINNT");
  LearnHost();
  // The same name lies on both drives, so a drive letter fixed at C: would delete the wrong file
  // and leave this one.
  sim::addFile(u"E:\\16rlkj.exe", "MZ");
  sim::addFile(u"C:\\16rlkj.exe", "not on the system drive");
  EXPECT_EQ(CureAhnabcFamily(), 1);
  EXPECT_FALSE(sim::fileExists(u"E:\\16rlkj.exe"));
  EXPECT_TRUE(sim::fileExists(u"C:\\16rlkj.exe"));
}

TEST_F(AhnabcTest, ALockedDummyIsFoundAgainAtEveryDummySlot) {
  const std::u16string dummy = kSys + u"vacantio.abc.def.hij";
  sim::addFile(dummy, "x");
  sim::lockFile(dummy, sim::Lock::Exclusive);
  EXPECT_EQ(CureAhnabcFamily(), 1);
  auto pending = sim::pendingRenames();
  // The locked file survives each attempt, so each of the 85 dummy slots finds it again and
  // schedules it once more. The routine still returns 1, not the number of finds.
  EXPECT_EQ(pending.size(), 85u) << "slots 9, 10 and 16 to 98";
  for (const auto& p : pending) EXPECT_EQ(p.from, dummy);
  EXPECT_EQ(RunState.rebootNeeded, 1);
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(dummy));
}

// The registrations make no find of the routine, so the chain goes on; but what was
// removed of the family's is a cure, and the run says "cleared".
TEST_F(AhnabcTest, RegistrationsAloneAreRemovedWithTheirSubkeys) {
  sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\" + kClassId);
  sim::addKey(win::HKEY_LOCAL_MACHINE, kBho + u"\\" + kClassId);
  // The {OTHER} keys are siblings of the family's under the same parents; they must outlast both
  // passes, so a removal may not reach up to the parent key.
  sim::addKey(win::HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER}");
  sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\{OTHER}");
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_FALSE(sim::keyExists(win::HKEY_CLASSES_ROOT, u"CLSID\\" + kClassId));
  EXPECT_FALSE(sim::keyExists(win::HKEY_LOCAL_MACHINE, kBho + u"\\" + kClassId));
  EXPECT_TRUE(sim::keyExists(win::HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER}"));
  EXPECT_TRUE(sim::keyExists(win::HKEY_CLASSES_ROOT, u"CLSID\\{OTHER}"));
  EXPECT_EQ(RunState.cured, 1);

  // A real COM class has an InprocServer32 below it: the class goes whole, and so does a
  // helper object that keeps a subkey.
  sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\" + kClassId + u"\\InprocServer32");
  // RunState is not renewed between the two passes, and cured reads 1 after each of them although
  // four keys were removed in all: it does not add up removals.
  sim::addKey(win::HKEY_LOCAL_MACHINE, kBho + u"\\" + kClassId + u"\\Settings");
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_FALSE(sim::keyExists(win::HKEY_CLASSES_ROOT, u"CLSID\\" + kClassId));
  EXPECT_FALSE(sim::keyExists(win::HKEY_LOCAL_MACHINE, kBho + u"\\" + kClassId));
  EXPECT_TRUE(sim::keyExists(win::HKEY_CLASSES_ROOT, u"CLSID\\{OTHER}"));
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(RunState.notCured, 0);
  EXPECT_EQ(sim::openHandles(), 0);

  // Nothing of the family's: nothing cured.
  test::FreshProcess();
  // The host was not reset, so this run meets the registry as the earlier passes left it, with
  // only the {OTHER} keys.
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_EQ(RunState.cured, 0);
}

TEST_F(AhnabcTest, OnlyProgramsOfTheFamilysOwnNamesAreEnded) {
  // yeah.exe and Noah.exe end in "ah.exe" and ahx.exe begins with "ah", so a match on part of a
  // name would end them. Ah.exe must go in spite of its capital. Ending it is no find, hence the
  // result 0.
  const win::DWORD yeah = sim::addProcess(u"yeah.exe");
  const win::DWORD noah = sim::addProcess(u"Noah.exe");
  const win::DWORD ah = sim::addProcess(u"Ah.exe");
  const win::DWORD other = sim::addProcess(u"ahx.exe");
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_TRUE(sim::processRunning(yeah));
  EXPECT_TRUE(sim::processRunning(noah));
  EXPECT_FALSE(sim::processRunning(ah));
  EXPECT_TRUE(sim::processRunning(other));
}

TEST_F(AhnabcTest, LongFoldersAreNeverCut) {
  struct Case {
    size_t system, temp;
    bool dummyProbed, rarProbed;
  };
  // The dummy adds 21 characters with its separator: 238 + 21 = 259 still fits a path of 260 with
  // its terminator, 239 + 21 = 260 does not. "\\ah1.rar" adds 8, so a temporary folder of 251 fits
  // and one of 252 does not. A name that does not fit is left out, not shortened.
  const Case cases[] = {{238, 40, true, true}, {239, 40, false, true}, {40, 251, true, true},
                        {40, 252, true, false}};
  for (const Case& c : cases) {
    sim::reset();
    test::FreshProcess();
    std::u16string sys = u"S:\\", temp = u"T:\\";
    while (sys.size() < c.system) sys += u's';
    while (temp.size() < c.temp - 1) temp += u't';
    // The closing backslash counts towards the length, which is why the loop stops one short.
    temp += u'\\';
    sim::setSystemDir(sys);
    sim::setTempDir(temp);
    LearnHost();
    CureAhnabcFamily();
    auto probes = argsSinceStart("PathFileExistsW");
    auto count = [&](const std::string& suffix) {
      return std::count_if(probes.begin(), probes.end(), [&](const std::string& p) {
        return p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
      });
    };
    EXPECT_EQ(count("vacantio.abc.def.hij") == 85, c.dummyProbed) << c.system;
    EXPECT_EQ(count("ah1.rar") == 1, c.rarProbed) << c.temp;
    for (const auto& p : probes) EXPECT_LE(p.size(), 259u);
  }
}

}  // namespace
}  // namespace hc
