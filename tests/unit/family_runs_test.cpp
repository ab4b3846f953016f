// Whole runs of the cleaner on family hosts: what a run may act on when the platform
// leaves a folder empty, when a reboot counts, what the next run finds, and when the
// packet-capture service goes.
#include <algorithm>
#include <functional>

#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;
using test::kCleared;
using test::kClearedReboot;
using test::kNothingFound;
using test::kNotCured;
using win::HKEY_CLASSES_ROOT;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kBho = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const std::u16string kSmxHelper = kBho + u"\\{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";
const std::u16string kAhnabcId = u"{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
const std::u16string kAhnabcClass = u"CLSID\\" + kAhnabcId;
const std::u16string kAhnabcHelper = kBho + u"\\" + kAhnabcId;
const std::u16string kServices = u"SYSTEM\\ControlSet001\\Services";
const std::u16string kPolicyRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";


class FamilyRunsTest : public HostTest {
 protected:
  // One run of a new cleaner process on the host as it is; the texts of its boxes.
  std::vector<std::u16string> RunOnce() {
    test::FreshProcess();
    runStart_ = sim::ops().size();
    const size_t boxesBefore = sim::boxes().size();
    EXPECT_EQ(RunCleaner(), 0);
    std::vector<std::u16string> texts;
    const auto boxes = sim::boxes();
    for (size_t i = boxesBefore; i < boxes.size(); ++i) texts.push_back(boxes[i].text);
    return texts;
  }
  // The operations of the last run.
  std::vector<sim::Op> RunOps() const {
    const auto all = sim::ops();
    return std::vector<sim::Op>(all.begin() + static_cast<long>(runStart_), all.end());
  }
  size_t runStart_ = 0;
};

// A folder the platform did not deliver would make "%s\\ah.exe" the file \ah.exe on the
// current drive: someone else's. No path is built on it, and every other folder is still
// searched.
TEST_F(FamilyRunsTest, AnEmptyKnownFolderNamesNoFileOnTheCurrentDrive) {
  // What each family path would name, built on an empty folder.
  const std::u16string decoys[] = {
      u"C:\\anhzxc.exe", u"C:\\anszxc07.dll", u"C:\\xiaosos.exe",  u"C:\\ahnabc.exe",
      u"C:\\koking.exe", u"C:\\ah.exe",       u"C:\\ah1.rar",      u"C:\\CRESS.com",
      u"C:\\snss.ini",   u"C:\\105703_fer.temp", u"C:\\ma[1].exe", u"C:\\tt[1].exe",
      u"C:\\Microsoft\\smx4pnp.dll", u"C:\\Microsoft\\v3smx4pnp.dll", u"C:\\midimap32.dll",
  };
  struct Case {
    const char* label;
    std::function<void()> empty;
    size_t lostProbes;  // family paths on that folder: 12 in the profile, 2 in the cache,
                        // 3 in the temporary folder, all but those 17 in the system folder
  };
  const Case cases[] = {
      {"nothing empty", [] {}, 0},
      {"the system folder", [] { sim::setSystemDir(u""); }, 703 - 17},
      {"the temporary folder", [] { sim::setTempDir(u""); }, 3},
      {"the profile", [] { sim::setShellFolder(40, std::nullopt); }, 12},
      {"the Internet cache", [] { sim::setShellFolder(32, std::nullopt); }, 2},
      {"the Windows folder", [] { sim::setWindowsDir(u""); }, 0},
  };
  const std::vector<std::pair<std::string, std::vector<size_t>>> pathArgs = {
      {"PathFileExistsW", {0}}, {"GetFileAttributesW", {0}}, {"SetFileAttributesW", {0}},
      {"DeleteFileW", {0}},     {"CopyFileW", {0, 1}},       {"MoveFileW", {0, 1}},
      {"MoveFileExW", {0, 1}},  {"SHFileOperationW", {1, 2}}, {"GetFileAttributesExW", {0}},
      {"CreateFileW", {0}},
  };
  auto absolute = [](const std::string& p) {
    return p == "NULL" || (p.size() >= 3 && p[0] >= 'A' && p[0] <= 'Z' && p[1] == ':' && p[2] == '\\');
  };
  for (const Case& c : cases) {
    sim::reset();
    test::PlantCleanLibraries();
    for (const auto& d : decoys) sim::addFile(d, "someone else's");
    c.empty();
    const auto boxes = RunOnce();
    EXPECT_EQ(boxes, std::vector<std::u16string>{kNothingFound}) << c.label;
    for (const auto& op : RunOps())
      for (const auto& [name, indices] : pathArgs)
        if (op.name == name)
          for (size_t i : indices)
            EXPECT_TRUE(i < op.args.size() && absolute(op.args[i])) << c.label << ": " << sim::formatOp(op);
    for (const auto& line : sim::debugLines())
      EXPECT_TRUE(line == u"quillvex" || absolute(U8(line))) << c.label << ": traced " << U8(line);
    for (const auto& d : decoys) EXPECT_EQ(sim::fileContent(d), std::string("someone else's")) << c.label;
    size_t probes = 0;
    for (const auto& op : RunOps()) probes += op.name == "PathFileExistsW";
    EXPECT_EQ(probes, 703 - c.lostProbes) << c.label << ": the other folders are still searched";
  }
}

// The same for the libraries' clean copies: an infected imm32.dll without a copy in the
// system folder, and the Windows folder not delivered, must not be "restored" from
// \imm32.dll on the current drive.
TEST_F(FamilyRunsTest, AnEmptyWindowsFolderGivesNoCleanCopy) {
  sim::setWindowsDir(u"");
  sim::addFileOfSize(kSys + u"imm32.dll", 200000);
  sim::addFileOfSize(u"C:\\imm32.dll", 118272);
  const auto boxes = RunOnce();
  ASSERT_EQ(boxes.size(), 1u) << "the damaged-library box alone: nothing was cured";
  EXPECT_NE(boxes[0].find(u"imm32.dll"), std::u16string::npos) << "the damaged-library box";
  for (const auto& op : RunOps())
    for (const auto& arg : op.args) EXPECT_NE(arg, "\\imm32.dll") << sim::formatOp(op);
  EXPECT_EQ(sim::fileContent(u"C:\\imm32.dll"), std::string(118272, '\0'));
  EXPECT_EQ(sim::fileContent(kSys + u"imm32.dll"), std::string(200000, '\0'));
}

// A locked family file counts as a deferral, and asks for the reboot, only when Windows
// took its boot-time entry; on a 64-bit host whose real system folder name cannot be had,
// nothing is scheduled at all. A file that could be neither deleted nor scheduled is
// still there: the run says it could not cure everything, never "cleared".
TEST_F(FamilyRunsTest, TheRebootIsAskedForOnlyWhenWindowsTookTheEntry) {
  struct Case {
    const char* label;
    std::u16string locked;
    bool cressValue;
    bool host64;
    const char* failing;  // the call that fails from the start, or null
    const std::u16string* box;
    size_t pending;
  };
  const Case cases[] = {
      {"smx4pnp, taken", kSys + u"anszxc07.dll", false, false, nullptr, &kClearedReboot, 1},
      {"smx4pnp, refused", kSys + u"anszxc07.dll", false, false, "MoveFileExW", &kNotCured, 0},
      {"ahnabc, taken", kSys + u"koking.exe", false, false, nullptr, &kClearedReboot, 1},
      {"ahnabc, refused", kSys + u"koking.exe", false, false, "MoveFileExW", &kNotCured, 0},
      {"CRESS, taken", kSys + u"snss.ini", true, false, nullptr, &kClearedReboot, 1},
      {"CRESS, refused", kSys + u"snss.ini", true, false, "MoveFileExW", &kNotCured, 0},
      {"64-bit, taken", kSys + u"anszxc07.dll", false, true, nullptr, &kClearedReboot, 1},
      {"64-bit, no real folder name", kSys + u"anszxc07.dll", false, true, "GetSystemWow64DirectoryW", &kNotCured, 0},
  };
  for (const Case& c : cases) {
    sim::reset();
    sim::setHost64(c.host64);
    sim::setVersion(*sim::namedVersion("win7", c.host64));
    test::PlantCleanLibraries();
    sim::addFile(c.locked, "MZ");
    sim::lockFile(c.locked, sim::Lock::InUse);
    if (c.cressValue) sim::setStringValue(HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", u"x");
    if (c.failing) sim::failCall(c.failing, 1, true);
    EXPECT_EQ(RunOnce(), std::vector<std::u16string>{*c.box}) << c.label;
    EXPECT_EQ(sim::pendingRenames().size(), c.pending) << c.label;
    EXPECT_TRUE(sim::fileExists(c.locked)) << c.label;
  }
}

// The family's class and helper-object keys go with whatever lies below them, so the
// run after the cure finds nothing: a key that survived would be "found" and "cleared"
// on every run, forever.
TEST_F(FamilyRunsTest, TheFamilysKeysWithSubkeysAreGoneAfterOneRun) {
  auto plantKeys = [] {
    sim::setDwordValue(HKEY_LOCAL_MACHINE, kSmxHelper + u"\\Settings\\Deep", u"Mode", 1);
    sim::setStringValue(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\InprocServer32", u"",
                        u"C:\\WINDOWS\\system32\\ahnabc0.dll");
    sim::addKey(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\ProgID");
    sim::setDwordValue(HKEY_LOCAL_MACHINE, kAhnabcHelper + u"\\Settings", u"NoExplorer", 1);
    sim::addKey(HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER-HELPER}\\Keep");
  };
  auto deletesOfKeys = [&] {
    size_t n = 0;
    for (const auto& op : RunOps()) n += op.name == "NtDeleteKey";
    return n;
  };

  // The smx4pnp helper object ends the first run; the ahnabc registrations, which never
  // decide, go in the second, which finds nothing but says what it removed; the third
  // touches no key.
  test::PlantCleanLibraries();
  plantKeys();
  EXPECT_EQ(RunOnce(), std::vector<std::u16string>{kCleared}) << "run 1";
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, kSmxHelper)) << "run 1";
  EXPECT_EQ(RunOnce(), std::vector<std::u16string>{kCleared}) << "run 2";
  EXPECT_FALSE(sim::keyExists(HKEY_CLASSES_ROOT, kAhnabcClass)) << "run 2";
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, kAhnabcHelper)) << "run 2";
  EXPECT_EQ(RunOnce(), std::vector<std::u16string>{kNothingFound}) << "run 3";
  EXPECT_EQ(deletesOfKeys(), 0u) << "run 3";
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER-HELPER}\\Keep"));
  EXPECT_TRUE(sim::keyExists(HKEY_CLASSES_ROOT, u"CLSID"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kBho));

  // With an ahnabc file on the host as well, the ahnabc cure ends a run and its keys go
  // in the same run.
  sim::reset();
  test::PlantCleanLibraries();
  sim::setStringValue(HKEY_CLASSES_ROOT, kAhnabcClass + u"\\InprocServer32", u"", u"x");
  sim::setDwordValue(HKEY_LOCAL_MACHINE, kAhnabcHelper + u"\\Settings", u"NoExplorer", 1);
  sim::addFile(kSys + u"ahnabc0.dll", "MZ");
  EXPECT_EQ(RunOnce(), std::vector<std::u16string>{kCleared});
  EXPECT_FALSE(sim::keyExists(HKEY_CLASSES_ROOT, kAhnabcClass));
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, kAhnabcHelper));
  EXPECT_EQ(RunOnce(), std::vector<std::u16string>{kNothingFound});
  EXPECT_EQ(deletesOfKeys(), 0u);
  EXPECT_EQ(sim::openHandles(), 0);
}

// A registry link below a family key must never carry the recursive delete to the key it
// names: the family key goes, the linked key stays whole, values and subkeys.
TEST_F(FamilyRunsTest, ALinkBelowAFamilyKeyIsDeletedAsItself) {
  struct Case {
    const char* label;
    HKEY root;
    std::u16string key;
  };
  const Case cases[] = {
      {"the ahnabc class", HKEY_CLASSES_ROOT, kAhnabcClass},
      {"the ahnabc helper object", HKEY_LOCAL_MACHINE, kAhnabcHelper},
      {"the smx4pnp helper object", HKEY_LOCAL_MACHINE, kSmxHelper},
      {"the NPF service", HKEY_LOCAL_MACHINE, kServices + u"\\NPF"},
  };
  const std::u16string victim = u"SOFTWARE\\Victim";
  for (const Case& c : cases)
    for (const char16_t* below : {u"\\Link", u"\\InprocServer32\\Link"}) {
      sim::reset();
      test::PlantCleanLibraries();
      sim::addFile(kSys + u"xiaodll1.dll", "MZ");  // a find where only administrators write
      sim::addFile(kSys + u"koking.exe", "MZ");
      sim::setStringValue(c.root, c.key + u"\\InprocServer32", u"", u"x.dll");
      sim::setStringValue(HKEY_LOCAL_MACHINE, victim, u"Keep", u"me");
      sim::setDwordValue(HKEY_LOCAL_MACHINE, victim + u"\\Sub", u"Keep", 1);
      sim::addRegistryLink(c.root, c.key + below, HKEY_LOCAL_MACHINE, victim);
      const std::string label = std::string(c.label) + ", link at " + U8(below);
      RunOnce();  // smx4pnp's find ends the first run
      RunOnce();  // the ahnabc keys go in the next
      EXPECT_FALSE(sim::keyExists(c.root, c.key)) << label;
      EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, victim + u"\\Sub")) << label;
      EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, victim, u"Keep").has_value()) << label;
      EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, victim + u"\\Sub", u"Keep").has_value()) << label;
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
}

// The NPF service tree is the family's only on a host where the smx4pnp cure found its
// variant in this run, at its names in the system folder or its helper object: elsewhere
// it is a packet-capture driver's, and a file any user can plant in the profile must not
// remove it, wherever the profile folder lies.
TEST_F(FamilyRunsTest, TheServiceKeyGoesOnlyWhereTheSmx4pnpVariantWasFound) {
  struct Case {
    const char* label;
    std::function<void()> plant;
    bool npfGoes;
    const char16_t* found = nullptr;  // a family file the run removes: the variant was found
  };
  const Case cases[] = {
      {"a clean host", [] {}, false},
      {"an smx4pnp file", [] { sim::addFile(kSys + u"xiaodll1.dll", "MZ"); }, true},
      {"the smx4pnp helper object", [] { sim::addKey(HKEY_LOCAL_MACHINE, kSmxHelper); }, true},
      {"an smx4pnp file in the profile only",
       [] { sim::addFile(u"C:\\Users\\user\\Microsoft\\v3smx4pnp.log", "anyone's"); }, false,
       u"C:\\Users\\user\\Microsoft\\v3smx4pnp.log"},
      {"an smx4pnp file in the cache only",
       [] {
         sim::addFile(u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\ma[1].exe",
                      "anyone's");
       },
       false},
      {"an smx4pnp file in a profile that is the system folder",
       [] {
         sim::setShellFolder(40, u"C:\\Windows\\system32");
         sim::addFile(kSys + u"Microsoft\\v3smx4pnp.dll", "anyone's");
       },
       false, u"C:\\Windows\\system32\\Microsoft\\v3smx4pnp.dll"},
      {"in the profile and the system folder",
       [] {
         sim::addFile(u"C:\\Users\\user\\Microsoft\\v3smx4pnp.log", "anyone's");
         sim::addFile(kSys + u"v3szxc03.dll", "MZ");
       },
       true},
      {"smx4pnp autostart values only",
       [] { sim::setStringValue(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"smx4pnp", u"x"); },
       false},
      {"an ahnabc file", [] { sim::addFile(kSys + u"koking.exe", "MZ"); }, false},
      {"the CRESS value", [] { sim::setStringValue(HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", u"x"); }, false},
      {"an infected imm32.dll",
       [] {
         sim::addFileOfSize(kSys + u"imm32.dll", 200000);
         sim::addFileOfSize(kSys + u"imm32A.dll", 118272);
       },
       false},
  };
  for (const Case& c : cases) {
    sim::reset();
    test::PlantCleanLibraries();
    sim::setDwordValue(HKEY_LOCAL_MACHINE, kServices + u"\\NPF", u"Start", 2);
    sim::setDwordValue(HKEY_LOCAL_MACHINE, kServices + u"\\NPF\\Parameters\\Adapters", u"Count", 1);
    sim::addKey(HKEY_LOCAL_MACHINE, kServices + u"\\NPFX");
    sim::addKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF");
    c.plant();
    RunOnce();
    EXPECT_EQ(sim::keyExists(HKEY_LOCAL_MACHINE, kServices + u"\\NPF"), !c.npfGoes) << c.label;
    EXPECT_EQ(sim::keyExists(HKEY_LOCAL_MACHINE, kServices + u"\\NPF\\Parameters\\Adapters"), !c.npfGoes)
        << c.label;
    EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kServices + u"\\NPFX")) << c.label;
    EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF")) << c.label;
    if (c.found) EXPECT_FALSE(sim::fileExists(c.found)) << c.label;
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
}

}  // namespace
}  // namespace hc
