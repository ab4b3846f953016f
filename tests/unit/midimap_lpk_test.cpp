#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

const std::u16string kSys = u"C:\\Windows\\system32\\";

struct Library {
  const char* name;
  int (*routine)();
  std::u16string target, systemCopy, windowsCopy, quarantine, staging;
  std::uint32_t thresholdOther, thresholdVista, thresholdNewer;
};
const Library kLibraries[] = {
    {"midimap", RestoreMidimap, kSys + u"midimap.dll", kSys + u"midimap32.dll", u"C:\\Windows\\midimap.dll",
     kSys + u"midimap.dll.hx", kSys + u"midimap.dll.new", 28944, 27408, 26896},
    {"lpk", RestoreLpk, kSys + u"lpk.dll", kSys + u"lpk32.dll", u"C:\\Windows\\lpk.dll", kSys + u"lpk.dll.hx",
     kSys + u"lpk.dll.new", 32016, 33552, 36624},
};

class LibraryTest : public HostTest {
 protected:
  void Start(const char* version = "win7") { StartOn(version); }
  void SetUp() override {
    HostTest::SetUp();
    Start();
  }
};

// Servers and hosts that report 6.2 are not judged: their libraries are of other sizes.
TEST_F(LibraryTest, ThresholdBoundaryOnEveryGeneration) {
  const std::pair<const char*, int> versions[] = {{"winxp", 0},     {"win2k", 0},   {"vista", 1},
                                                  {"win7", 2},      {"win2008r2", -1}, {"win2003", -1},
                                                  {"win2008", -1},  {"win10", -1}};
  for (const Library& lib : kLibraries) {
    for (const auto& [version, column] : versions) {
      const std::uint32_t threshold =
          column == 0 ? lib.thresholdOther : column == 1 ? lib.thresholdVista : lib.thresholdNewer;
      // Past 4 GiB the low 32 bits of the size may look clean: the whole size counts.
      for (std::uint64_t size : {std::uint64_t{threshold}, std::uint64_t{threshold} + 1, (std::uint64_t{1} << 32) + threshold}) {
        Start(version);
        sim::addFileOfSize(lib.target, size);
        sim::addFile(lib.systemCopy, "clean");
        const int want = column >= 0 && size > threshold ? 1 : 0;
        EXPECT_EQ(lib.routine(), want) << lib.name << " on " << version << " at " << size;
        EXPECT_EQ(sim::fileContent(lib.target) == "clean", want == 1) << lib.name << " " << version;
      }
    }
  }
}

TEST_F(LibraryTest, TracesInEachRoutinesOwnOrder) {
  for (const Library& lib : kLibraries) {
    Start();
    lib.routine();
    std::vector<std::u16string> want;
    if (std::string(lib.name) == "midimap")
      want = {lib.systemCopy, lib.target, lib.quarantine};
    else
      want = {lib.systemCopy, lib.quarantine, lib.target, lib.windowsCopy};
    EXPECT_EQ(sim::debugLines(), want) << lib.name;
  }
}

TEST_F(LibraryTest, SourcesAndTheirRoads) {
  for (const Library& lib : kLibraries) {
    // Both sources: the system-folder copy wins and the other is not touched.
    Start();
    sim::addFileOfSize(lib.target, 40000);
    sim::addFile(lib.systemCopy, "system copy");
    sim::addFile(lib.windowsCopy, "windows copy");
    EXPECT_EQ(lib.routine(), 1);
    EXPECT_EQ(sim::fileContent(lib.target), "system copy") << lib.name;
    EXPECT_EQ(sim::fileContent(lib.windowsCopy), "windows copy");
    EXPECT_FALSE(sim::fileExists(lib.quarantine)) << "nothing is moved aside";
    // An earlier run's staging file's attributes cleared, then, once the copy stands, the
    // library's.
    EXPECT_EQ(argsSinceStart("SetFileAttributesW"), (std::vector<std::string>{U8(lib.staging), U8(lib.target)}));
    EXPECT_EQ(argsSinceStart("SetFileAttributesW", 1), (std::vector<std::string>{"0x80", "0x80"}));

    // Only the Windows-folder copy and a locked target: its staging copy moves over at
    // boot, and the Windows-folder copy stays where it is.
    Start();
    sim::addFileOfSize(lib.target, 40000);
    sim::lockFile(lib.target, sim::Lock::InUse);
    sim::addFile(lib.windowsCopy, "windows copy");
    EXPECT_EQ(lib.routine(), 1);
    EXPECT_EQ(RunState.rebootNeeded, 1) << lib.name;
    auto pending = sim::pendingRenames();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].from, lib.staging);
    EXPECT_EQ(pending[0].to, lib.target);
    sim::reboot();
    EXPECT_EQ(sim::fileContent(lib.target), "windows copy");
    EXPECT_EQ(sim::fileContent(lib.windowsCopy), "windows copy");
  }
}

// A copy is judged as the library is: not empty and within the threshold. An empty file
// or one over the threshold (the next run would call it infected again) is passed over.
TEST_F(LibraryTest, ASourceTheLibrarysOwnTestFailsIsNoSource) {
  for (const Library& lib : kLibraries) {
    const std::uint32_t threshold = lib.thresholdNewer;
    struct Case {
      const char* label;
      std::uint32_t systemCopy, windowsCopy;  // sizes; ~0: absent
      int used;                               // 1 system copy, 2 Windows copy, 0 none
    };
    const std::uint32_t kAbsent = ~0u;
    const Case cases[] = {
        {"an empty system copy", 0, 20000, 2},
        {"a system copy over the threshold", threshold + 1, 20000, 2},
        {"a system copy at the threshold", threshold, 20000, 1},
        {"both over the threshold", threshold + 1, threshold + 1, 0},
        {"an empty Windows copy alone", kAbsent, 0, 0},
    };
    for (const Case& c : cases) {
      Start();
      const std::string label = std::string(lib.name) + ", " + c.label;
      sim::addFileOfSize(lib.target, threshold + 5000);
      if (c.systemCopy != kAbsent) sim::addFile(lib.systemCopy, std::string(c.systemCopy, 's'));
      if (c.windowsCopy != kAbsent) sim::addFile(lib.windowsCopy, std::string(c.windowsCopy, 'w'));
      EXPECT_EQ(lib.routine(), 1) << label;
      const std::string want = c.used == 1   ? std::string(c.systemCopy, 's')
                               : c.used == 2 ? std::string(c.windowsCopy, 'w')
                                             : std::string(threshold + 5000, '\0');
      EXPECT_EQ(sim::fileContent(lib.target), want) << label;
      EXPECT_EQ(sim::boxes().size(), c.used == 0 ? 1u : 0u) << label;
      EXPECT_EQ(RunState.cured, c.used == 0 ? 0 : 1) << label;
    }
  }
}

TEST_F(LibraryTest, NoSourceShowsItsBoxInHideModeToo) {
  for (const Library& lib : kLibraries) {
    Start();
    RunState.hideMode = 1;
    sim::addFileOfSize(lib.target, 50000);
    EXPECT_EQ(lib.routine(), 1);
    auto boxes = sim::boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::u16string name = std::string(lib.name) == "lpk" ? u"lpk.dll" : u"midimap.dll";
    EXPECT_EQ(boxes[0].text, u"윈도우 시스템 폴더의 " + name + u" 파일이 바이러스에 의해 손상되었습니다.\n\n정상 PC 에서 " +
                                 name + u" 파일을 복사해야 합니다.");
    EXPECT_EQ(boxes[0].style, 0x40000u);
    EXPECT_EQ(RunState.cured, 0) << "nothing was cured";
    EXPECT_EQ(RunState.damagedShown, 1);
    EXPECT_EQ(RunState.rebootNeeded, 0);
  }
}

// The size is read without opening the library: an ACL that refuses reading does not
// hide it, and a library whose size cannot be had at all is not judged.
TEST_F(LibraryTest, ALibraryIsJudgedByTheSizeItHasNotByWhatOpensIt) {
  for (const Library& lib : kLibraries) {
    Start();
    sim::addFileOfSize(lib.target, 90000);
    sim::setUnreadable(lib.target);
    sim::addFile(lib.systemCopy, "clean");
    EXPECT_EQ(lib.routine(), 1) << lib.name << ": an unreadable library is still judged";
    EXPECT_EQ(sim::fileContent(lib.target), "clean") << lib.name;

    Start();
    sim::addFileOfSize(lib.target, 90000);
    sim::lockFile(lib.target, sim::Lock::Exclusive);
    EXPECT_EQ(lib.routine(), 1) << lib.name << ": so is one held without sharing";

    Start();
    sim::addFileOfSize(lib.target, 90000);
    sim::failCall("GetFileAttributesExW");
    EXPECT_EQ(lib.routine(), 0) << lib.name << ": no size, no judgement";
    EXPECT_TRUE(argsSinceStart("RegOpenKeyExW").empty()) << lib.name;
    EXPECT_EQ(sim::debugLines().size(), std::string(lib.name) == "lpk" ? 4u : 3u) << lib.name << ": traced";
  }
}

TEST_F(LibraryTest, MidimapStopsTheChainBeforeLpk) {
  test::PlantCleanLibraries();
  sim::addFileOfSize(kSys + u"midimap.dll", 30000);
  sim::addFileOfSize(kSys + u"lpk.dll", 40000);
  sim::setCommandLine(u"clean.exe /hide");
  RunCleaner();
  EXPECT_EQ(sim::boxes().size(), 1u) << "midimap's no-source box alone: nothing was cured";
  auto probes = sim::argsOf("GetFileAttributesExW");
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes.back(), U8(kSys + u"midimap.dll")) << "lpk.dll is never probed";
}

// Which copy a restoration takes, on hosts whose Windows folder is not C:\Windows too. On
// a host installed in WINNT a user may create X:\Windows (X the Windows folder's drive, or
// C:) and put a library of the right name there: the elevated cleaner must never copy it
// into the system folder. The clean copies lie in the system folder and in the folder
// Windows names, where only administrators write.
TEST_F(LibraryTest, TheCopyUsedOnEveryWindowsFolderWithAPlantedNamesake) {
  enum class Copy { SystemFolder, WindowsFolder, None };
  const std::u16string windowsFolders[] = {u"C:\\Windows", u"C:\\WINNT", u"D:\\WINNT"};
  const std::string infected(40000, 'v');
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
  };
  auto describe = [&](const std::optional<std::string>& content) -> std::string {
    if (!content) return "missing";
    if (*content == infected) return "the infected library";
    return *content;
  };
  for (const Library& lib : kLibraries)
  for (const std::u16string& windows : windowsFolders)
  for (Copy copy : {Copy::SystemFolder, Copy::WindowsFolder, Copy::None})
  for (bool locked : {false, true})
  for (bool full : {false, true})  // the drive fills midway through the staging copy
  for (bool leftover : {false, true}) {  // an earlier run left a read-only staging file
    if (full && copy == Copy::None) continue;
    const std::u16string file = std::string(lib.name) == "lpk" ? u"lpk.dll" : u"midimap.dll";
    const std::u16string sys = windows + u"\\system32\\";
    const std::u16string target = sys + file;
    const std::u16string systemCopy = sys + (std::string(lib.name) == "lpk" ? u"lpk32.dll" : u"midimap32.dll");
    const std::u16string windowsCopy = windows + u"\\" + file;
    // Folders named Windows that a user made beside the real one.
    std::vector<std::u16string> planted;
    if (windows != u"C:\\Windows") planted = {windows.substr(0, 2) + u"\\Windows\\" + file, u"C:\\Windows\\" + file};
    const std::string road = std::string(lib.name) + " on " + U8(windows) +
                             (copy == Copy::SystemFolder ? ", system-folder copy only"
                              : copy == Copy::WindowsFolder ? ", Windows-folder copy only" : ", no clean copy") +
                             (locked ? ", library in use" : "") + (full ? ", drive fills midway" : "") +
                             (leftover ? ", a read-only leftover staging file" : "");
    const std::u16string staging = target + u".new";

    sim::reset();
    test::FreshProcess();
    sim::setWindowsDir(windows);
    sim::setSystemDir(windows + u"\\system32");
    LearnHost();
    sim::addFile(target, infected);
    // Hidden and read-only, as the family leaves it.
    const win::DWORD attributes = win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_READONLY;
    sim::setAttributes(target, attributes);
    if (locked) sim::lockFile(target, sim::Lock::InUse);
    if (copy == Copy::SystemFolder) sim::addFile(systemCopy, "system-folder copy");
    if (copy == Copy::WindowsFolder) sim::addFile(windowsCopy, "Windows-folder copy");
    for (const auto& path : planted) sim::addFile(path, "planted by a user");
    if (leftover) {
      sim::addFile(staging, "old");
      sim::setAttributes(staging, win::FILE_ATTRIBUTE_READONLY);
    }
    // Room for ten bytes more than the leftover's: no copy fits.
    if (full) sim::setFreeSpace(windows.substr(0, 2), 10);
    const bool arrives = copy != Copy::None && !full;

    const std::u16string used = copy == Copy::SystemFolder ? systemCopy : windowsCopy;
    const std::string clean = copy == Copy::SystemFolder ? "system-folder copy" : "Windows-folder copy";
    EXPECT_EQ(lib.routine(), 1) << road;
    EXPECT_EQ(RunState.rebootNeeded, arrives && locked ? 1 : 0) << road;
    EXPECT_EQ(sim::boxes().size(), arrives ? 0u : 1u) << road;
    EXPECT_EQ(describe(sim::fileContent(target)), arrives && !locked ? clean : "the infected library")
        << road << ", after the run";
    // Only a whole staging copy may change the library: one that failed leaves even its
    // attributes as they were.
    if (!arrives) EXPECT_EQ(sim::fileAttributes(target), attributes) << road << ": the library's attributes";
    EXPECT_EQ(describe(sim::fileContent(staging)), arrives && locked ? clean
                                                   : copy == Copy::None && leftover ? "old"
                                                                                   : "missing")
        << road << ": the staging file";
    const auto pending = sim::pendingRenames();
    if (arrives && locked) {
      ASSERT_EQ(pending.size(), 1u) << road;
      EXPECT_EQ(U8(pending[0].from), U8(target + u".new")) << road;
      EXPECT_EQ(U8(pending[0].to), U8(target)) << road;
    } else {
      EXPECT_TRUE(pending.empty()) << road;
    }
    if (copy != Copy::None) EXPECT_EQ(describe(sim::fileContent(used)), clean) << road << ": the copy stays for now";
    for (const auto& path : planted)
      for (const auto& op : opsSinceStart())
        for (const auto& arg : op.args)
          EXPECT_NE(lower(arg), lower(U8(path))) << road << ": " << sim::formatOp(op);

    sim::reboot();
    EXPECT_EQ(describe(sim::fileContent(target)), arrives ? clean : "the infected library")
        << road << ", after the boot";
    // The copy stays where it is: only its staging copy is moved over the library.
    if (copy != Copy::None) EXPECT_EQ(describe(sim::fileContent(used)), clean) << road << ", after the boot";
    if (copy != Copy::None) EXPECT_FALSE(sim::fileExists(staging)) << road << ", after the boot";
    for (const auto& path : planted)
      EXPECT_EQ(describe(sim::fileContent(path)), "planted by a user") << road << ", after the boot";
  }
}

// A replacement that can be neither written now nor handed to Windows for the boot did
// not happen: the user hears of the damaged library, and no reboot is asked for.
TEST_F(LibraryTest, AReplacementWindowsDidNotTakeShowsTheDamagedLibraryBox) {
  for (const Library& lib : kLibraries)
  for (bool nameUnknown : {false, true})
  for (bool fromSystemFolder : {true, false}) {
    const std::string road = std::string(lib.name) +
                             (nameUnknown ? ", 64-bit host whose system folder name is unknown" : ", boot-time list refused") +
                             (fromSystemFolder ? ", system-folder copy" : ", Windows-folder copy");
    sim::reset();
    test::FreshProcess();
    if (nameUnknown) {
      sim::setHost64(true);
      sim::setVersion(*sim::namedVersion("win7", true));
      sim::failCall("GetSystemWow64DirectoryW", 1, true);
    } else {
      sim::denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ);
    }
    LearnHost();
    const std::u16string& source = fromSystemFolder ? lib.systemCopy : lib.windowsCopy;
    sim::addFile(lib.target, std::string(40000, 'v'));
    sim::lockFile(lib.target, sim::Lock::InUse);
    sim::addFile(source, "clean");
    EXPECT_EQ(lib.routine(), 1) << road;
    ASSERT_EQ(sim::boxes().size(), 1u) << road;
    EXPECT_NE(sim::boxes()[0].text.find(std::string(lib.name) == "lpk" ? u"lpk.dll" : u"midimap.dll"),
              std::u16string::npos)
        << road;
    EXPECT_EQ(RunState.cured, 0) << road;
    EXPECT_EQ(RunState.rebootNeeded, 0) << road;
    EXPECT_TRUE(sim::pendingRenames().empty()) << road;
    EXPECT_FALSE(sim::fileExists(lib.staging)) << road << ": a staging copy nothing will move is deleted";
    sim::reboot();
    EXPECT_EQ(sim::fileContent(lib.target), std::string(40000, 'v')) << road;
    EXPECT_EQ(sim::fileContent(source), "clean") << road;
  }
}

// A folder of a source's name is no copy of the library: the next source is taken, and
// with none the user hears of the damage. The library is in use, so a folder taken for a
// source would be moved over it at boot.
TEST_F(LibraryTest, AFolderIsNeverASource) {
  for (const Library& lib : kLibraries) {
    for (bool windowsCopyToo : {true, false}) {
      const std::string road = std::string(lib.name) + (windowsCopyToo ? ", a Windows-folder copy behind" : ", folders only");
      Start();
      sim::addFileOfSize(lib.target, 40000);
      sim::lockFile(lib.target, sim::Lock::InUse);
      sim::addFolder(lib.systemCopy);
      if (windowsCopyToo) sim::addFile(lib.windowsCopy, "clean");
      else sim::addFolder(lib.windowsCopy);
      EXPECT_EQ(lib.routine(), 1) << road;
      const auto pending = sim::pendingRenames();
      if (windowsCopyToo) {
        ASSERT_EQ(pending.size(), 1u) << road;
        EXPECT_EQ(pending[0].from, lib.staging) << road;
        EXPECT_TRUE(sim::boxes().empty()) << road;
      } else {
        EXPECT_TRUE(pending.empty()) << road;
        EXPECT_EQ(sim::boxes().size(), 1u) << road;
      }
      sim::reboot();
      EXPECT_TRUE(sim::folderExists(lib.systemCopy)) << road;
      EXPECT_TRUE(sim::fileExists(lib.target)) << road << ": the library is a file";
      EXPECT_EQ(sim::fileContent(lib.target) == "clean", windowsCopyToo) << road;
    }
  }
}

}  // namespace
}  // namespace hc
