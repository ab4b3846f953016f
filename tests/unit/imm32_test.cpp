#include <algorithm>

#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kTarget = kSys + u"imm32.dll";
const std::u16string kQuarantine = kSys + u"imm32.hx";
const std::u16string kStaging = kSys + u"imm32.dll.new";
const std::u16string kNoSource =
    u"윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n정상 PC 에서 imm32.dll 파일을 복사해야 합니다.";

class Imm32Test : public HostTest {
 protected:
  void Start(const char* version = "win7") { StartOn(version); }
  void SetUp() override {
    HostTest::SetUp();
    Start();
  }
};

// The clean size decides on the generations the table knows; a server or a host that
// reports 6.2 has other libraries, which are never judged by these sizes.
TEST_F(Imm32Test, TheCleanSizeBoundaryOnEveryGeneration) {
  struct Case {
    const char* version;
    std::uint32_t clean;
    bool judged;
  };
  const Case cases[] = {{"win2k", 110080, true},    {"winxp", 110080, true},   {"winxp64", 110080, true},
                        {"vista", 114688, true},    {"win7", 118272, true},    {"win2003", 118272, false},
                        {"win2008", 118272, false}, {"win2008r2", 118272, false}, {"win8", 118272, false},
                        {"win10", 110080, false}};
  for (const Case& c : cases) {
    for (std::int64_t delta : {-1, 0, 1}) {
      Start(c.version);
      sim::addFileOfSize(kTarget, static_cast<std::uint32_t>(c.clean + delta));
      const int want = c.judged && delta != 0 ? 1 : 0;
      const int result = RestoreImm32();
      EXPECT_EQ(result, want) << c.version << " size " << c.clean + delta;
      EXPECT_EQ(RunState.cured, want) << c.version;
      if (want == 0) {
        EXPECT_TRUE(sim::pendingRenames().empty()) << c.version;
        EXPECT_TRUE(argsSinceStart("RegOpenKeyExW").empty()) << "no registry change when clean";
        EXPECT_EQ(argsSinceStart("_wfopen").size(), c.judged ? 1u : 0u) << c.version << ": the size probe";
        EXPECT_TRUE(argsSinceStart("PathFileExistsW").empty()) << c.version << ": no source probe";
        EXPECT_EQ(sim::debugLines().size(), 5u) << c.version << ": the traces are written all the same";
      }
    }
  }
}

TEST_F(Imm32Test, TracesFivePathsBeforeTheSizeTest) {
  sim::addFileOfSize(kTarget, 118272);
  EXPECT_EQ(RestoreImm32(), 0);
  std::vector<std::string> traced;
  for (const auto& line : sim::debugLines()) traced.push_back(U8(line));
  const std::vector<std::string> want = {U8(kTarget), U8(kSys + u"imm32.dll.bak"), U8(kSys + u"imm32.dll.log"),
                                         U8(kSys + u"dllcache\\imm32.dll"), U8(kStaging)};
  EXPECT_EQ(traced, want);
}

TEST_F(Imm32Test, SourcesAreTriedInOrderAndTheFirstPresentIsUsed) {
  const std::u16string sources[] = {kSys + u"imm32A.dll", kSys + u"imm32.dll.bak", kSys + u"imm32.dll.log",
                                    kSys + u"dllcache\\imm32.dll", u"C:\\Windows\\imm32.dll"};
  for (int first = 0; first < 5; ++first) {
    Start();
    sim::addFile(kTarget, "infected");
    for (int i = first; i < 5; ++i) sim::addFile(sources[i], "clean" + std::to_string(i));
    EXPECT_EQ(RestoreImm32(), 1);
    EXPECT_EQ(sim::fileContent(kTarget), "clean" + std::to_string(first)) << first;
    EXPECT_EQ(sim::fileContent(kQuarantine), "infected") << first;
    for (int i = first; i < 5; ++i) EXPECT_TRUE(sim::fileExists(sources[i])) << "source " << i << " stays";
    auto pending = sim::pendingRenames();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].from, kQuarantine);
    EXPECT_EQ(pending[0].to, u"");
    EXPECT_EQ(RunState.rebootNeeded, 0) << "the quarantine deletion alone asks no reboot";
    auto allow = sim::value(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                            u"AllowProtectedRenames");
    ASSERT_TRUE(allow);
    sim::reboot();
    EXPECT_FALSE(sim::fileExists(kQuarantine));
    EXPECT_EQ(sim::fileContent(kTarget), "clean" + std::to_string(first));
  }
}

TEST_F(Imm32Test, ALockedTargetIsReplacedAtBoot) {
  struct Case {
    std::u16string source;
    bool keptInPlace;
  };
  const Case cases[] = {{kSys + u"imm32.dll.log", false},
                        {kSys + u"dllcache\\imm32.dll", true},
                        {u"C:\\Windows\\imm32.dll", true}};
  for (const Case& c : cases) {
    Start();
    sim::addFile(kTarget, "infected");
    // Held without sharing: neither the move aside nor the copy can touch it.
    sim::lockFile(kTarget, sim::Lock::Exclusive);
    sim::addFile(c.source, "clean");
    EXPECT_EQ(RestoreImm32(), 1);
    EXPECT_EQ(RunState.rebootNeeded, 1);
    auto pending = sim::pendingRenames();
    ASSERT_EQ(pending.size(), 2u) << U8(c.source);
    EXPECT_EQ(pending[0].from, c.keptInPlace ? kStaging : c.source);
    EXPECT_EQ(pending[0].to, kTarget);
    EXPECT_EQ(pending[1].from, kQuarantine);
    if (c.keptInPlace) EXPECT_EQ(sim::fileContent(kStaging), "clean");
    sim::reboot();
    EXPECT_EQ(sim::fileContent(kTarget), "clean") << U8(c.source);
    EXPECT_EQ(sim::fileExists(c.source), c.keptInPlace) << U8(c.source);
  }
}

TEST_F(Imm32Test, NoSourceShowsTheBoxEvenInHideModeAndStillCures) {
  RunState.hideMode = 1;
  sim::addFile(kTarget, "infected");
  sim::addFile(kSys + u"ole.dll", "x");
  sim::lockFile(kSys + u"ole.dll", sim::Lock::InUse);
  sim::addFile(kSys + u"kb6.dll", "x");
  EXPECT_EQ(RestoreImm32(), 1);
  auto boxes = sim::boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kNoSource);
  EXPECT_EQ(boxes[0].title, u"해솔 클리어 시스템");
  EXPECT_EQ(boxes[0].style, 0x40000u);
  EXPECT_EQ(sim::fileContent(kTarget), "infected") << "the target is left untouched";
  EXPECT_FALSE(sim::fileExists(kSys + u"kb6.dll"));
  // Nothing was moved aside, so no quarantine is scheduled for deletion.
  auto pending = sim::pendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].from, kSys + u"ole.dll");
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(RunState.rebootNeeded, 1);
}

TEST_F(Imm32Test, AMissingLibraryCountsAsInfected) {
  sim::addFile(kSys + u"imm32A.dll", "clean");
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), "clean");
}

TEST_F(Imm32Test, AnEarlierQuarantineIsNotReplacedByThePlainMove) {
  sim::addFile(kTarget, "infected");
  sim::addFile(kQuarantine, "older");
  sim::addFile(kSys + u"imm32A.dll", "clean");
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::argsOf("SHFileOperationW").size(), 1u) << "the shell rename is asked all the same";
  EXPECT_EQ(sim::fileContent(kTarget), "clean");
}

// A folder named like a local copy is no copy: moved over the library at boot it would
// leave Windows without imm32.dll. The next copy is taken.
TEST_F(Imm32Test, AFolderOfALocalCopysNameIsPassedOver) {
  sim::addFile(kTarget, "infected");
  sim::lockFile(kTarget, sim::Lock::InUse);
  sim::addFolder(kSys + u"imm32A.dll");
  sim::addFile(kSys + u"imm32.dll.bak", "clean");
  EXPECT_EQ(RestoreImm32(), 1);
  auto pending = sim::pendingRenames();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].from, kSys + u"imm32.dll.bak");
  EXPECT_EQ(pending[0].to, kTarget);
  EXPECT_TRUE(sim::boxes().empty());
  sim::reboot();
  EXPECT_EQ(sim::fileContent(kTarget), "clean");
  EXPECT_TRUE(sim::folderExists(kSys + u"imm32A.dll"));
}

// The shell rename follows a plain move that has already taken the library away, so the
// shell finds no source: it must say so in its result, never in a dialog of its own that
// would hold an unattended run.
TEST_F(Imm32Test, TheShellRenameShowsNoDialogOfItsOwn) {
  sim::addFile(kTarget, "infected");
  sim::addFile(kSys + u"imm32A.dll", "clean");
  EXPECT_EQ(RestoreImm32(), 1);
  const auto ops = opsSinceStart();
  auto shell = std::find_if(ops.begin(), ops.end(), [](const sim::Op& op) { return op.name == "SHFileOperationW"; });
  ASSERT_NE(shell, ops.end());
  ASSERT_EQ(shell->args.size(), 4u);
  EXPECT_EQ(shell->args[0], "4") << "FO_RENAME";
  EXPECT_EQ(shell->args[1], U8(kTarget));
  EXPECT_EQ(shell->args[2], U8(kQuarantine));
  EXPECT_EQ(shell->args[3], "0x414") << "FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI";
  EXPECT_NE(shell->result, 0) << "the source was gone";
  EXPECT_EQ(sim::fileContent(kQuarantine), "infected");
}

// The Windows-folder copy is the one in the folder Windows names, where only
// administrators write: a user can make C:\\Windows on a host installed in C:\\WINNT.
TEST_F(Imm32Test, TheWindowsCopyIsInTheFolderWindowsNames) {
  sim::setWindowsDir(u"D:\\WINNT");
  sim::addFile(kTarget, "infected");
  sim::addFile(u"D:\\WINNT\\imm32.dll", "clean from D:\\WINNT");
  sim::addFile(u"D:\\Windows\\imm32.dll", "planted");
  sim::addFile(u"C:\\Windows\\imm32.dll", "planted too");
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), "clean from D:\\WINNT");
}

// ---- Every road of the restoration ----
// Whatever goes wrong on the way, a sound host has imm32.dll afterwards, and after the
// next boot, as a regular file holding the clean copy's bytes or its own: never missing,
// never cut short, never a file a user could have planted. The user hears of the damage
// exactly when no clean copy was written nor scheduled, and is asked to reboot exactly
// when Windows took a boot-time replacement.

enum class Source { Local, Cache, WindowsFolder, Folder };
enum class Aside { Works, Refused };
enum class Copy { Works, Fails, DiskFull, SourceHeld };
enum class Staging { Works, Fails, DoesNotFit };
enum class Planted { None, Stale, ReadOnly, Held };
enum class Before { Infected, Interrupted };
enum class BootList { Takes, Refuses, NameUnknown };

struct Road {
  Source source;      // where the only clean copy lies; Folder: folders at every source name
  Aside aside;        // the move of imm32.dll to imm32.hx
  Copy copy;          // the copy of the clean library onto imm32.dll
  Staging staging;    // the staging copy beside the target (kept-in-place sources only)
  Planted planted;    // a file in the user's temporary folder under the old staging name
  Before before;      // Interrupted: an earlier run left imm32.hx and no imm32.dll
  BootList bootList;  // whether Windows takes boot-time entries; NameUnknown: a 64-bit host
                      // whose real system folder name cannot be had

  std::string Label() const {
    static const char* sources[] = {"local copy", "cache copy", "Windows-folder copy", "folders only"};
    static const char* asides[] = {"moved aside", "move aside refused"};
    static const char* copies[] = {"copy works", "copy fails", "copy finds the disk full",
                                   "copy finds the source held open"};
    static const char* stagings[] = {"staging works", "staging fails", "staging path does not fit"};
    static const char* planteds[] = {"no %temp%imm32.dll", "stale %temp%imm32.dll",
                                     "planted read-only %temp%imm32.dll", "planted held %temp%imm32.dll"};
    return std::string(sources[int(source)]) + ", " + asides[int(aside)] + ", " + copies[int(copy)] + ", " +
           stagings[int(staging)] + ", " + planteds[int(planted)] +
           (before == Before::Interrupted ? ", after an interrupted run" : "") +
           (bootList == BootList::Refuses       ? ", boot-time list refused"
            : bootList == BootList::NameUnknown ? ", 64-bit host whose system folder name is unknown"
                                                : "");
  }
};

const std::string kOriginal(800, 'i');                             // the library found on the host
const std::string kClean = "clean imm32" + std::string(989, 'c');  // 1000 bytes
const std::string kPlanted = "planted by the user";
// Room for an overwrite in place (200 bytes more than the original) but not for a whole
// new copy beside the quarantined original.
const std::uint64_t kFreeWhenFull = 500;

std::string Describe(const std::optional<std::string>& content) {
  if (!content) return "missing";
  if (*content == kOriginal) return "the original library";
  if (*content == kClean) return "the clean copy";
  if (*content == kPlanted) return "the planted file";
  return "another file of " + std::to_string(content->size()) + " bytes";
}

class Imm32Roads : public HostTest {
 protected:
  // A system folder of 247 characters below a Windows folder of 238: imm32.dll,
  // imm32A.dll, imm32.hx and the Windows-folder copy fit their 260 characters;
  // imm32.dll.new (and so the cache copy and the .bak and .log copies) do not.
  static std::u16string LongWindowsDir() { return u"C:\\" + std::u16string(235, u'w'); }

  void Plant(const Road& r) {
    sim::reset();
    test::FreshProcess();
    if (r.staging == Staging::DoesNotFit) {
      sim::setWindowsDir(LongWindowsDir());
      sim::setSystemDir(LongWindowsDir() + u"\\system32");
    }
    if (r.bootList == BootList::NameUnknown) {
      sim::setHost64(true);
      sim::setVersion(*sim::namedVersion("win7", true));
      sim::failCall("GetSystemWow64DirectoryW", 1, true);
    }
    LearnHost();
    windows_ = r.staging == Staging::DoesNotFit ? LongWindowsDir() : u"C:\\Windows";
    sys_ = windows_ + u"\\system32\\";
    target_ = sys_ + u"imm32.dll";
    quarantine_ = sys_ + u"imm32.hx";
    staging_ = sys_ + u"imm32.dll.new";
    const std::u16string names[] = {sys_ + u"imm32A.dll", sys_ + u"imm32.dll.bak", sys_ + u"imm32.dll.log",
                                    sys_ + u"dllcache\\imm32.dll", windows_ + u"\\imm32.dll"};
    switch (r.source) {
      case Source::Local: source_ = names[0]; break;
      case Source::Cache: source_ = names[3]; break;
      case Source::WindowsFolder: source_ = names[4]; break;
      case Source::Folder: source_.clear(); break;
    }
    if (r.source == Source::Folder) {
      for (const auto& name : names)
        if (name.size() <= 259) sim::addFolder(name);
    } else if (source_.size() <= 259) {
      sim::addFile(source_, kClean);
      if (r.copy == Copy::SourceHeld) sim::lockFile(source_, sim::Lock::Exclusive);
    }
    sim::addFile(r.before == Before::Infected ? target_ : quarantine_, kOriginal);

    temp_ = u"C:\\Users\\user\\AppData\\Local\\Temp\\imm32.dll";
    if (r.planted != Planted::None) sim::addFile(temp_, r.planted == Planted::Stale ? kClean : kPlanted);
    if (r.planted == Planted::ReadOnly) sim::setAttributes(temp_, win::FILE_ATTRIBUTE_READONLY);
    if (r.planted == Planted::Held) sim::lockFile(temp_, sim::Lock::Exclusive);

    if (r.aside == Aside::Refused) {
      sim::failCall("MoveFileW", 1);
      sim::failCall("SHFileOperationW", 1);
    }
    // The copy onto the target is the first, the staging copy the second. On a full disk,
    // or from a source held open, the staging copy fails by itself.
    if (r.copy == Copy::Fails) sim::failCall("CopyFileW", 1);
    if (r.copy == Copy::Fails && r.staging == Staging::Fails) sim::failCall("CopyFileW", 2);
    if (r.copy == Copy::DiskFull) sim::setFreeSpace(u"C:", kFreeWhenFull);
    if (r.bootList == BootList::Refuses)
      sim::denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ);
  }

  std::u16string windows_, sys_, target_, quarantine_, staging_, source_, temp_;
};

TEST_F(Imm32Roads, Imm32DllIsNeverMissingNorAnythingButTheCleanOrTheOriginalLibrary) {
  for (Source source : {Source::Local, Source::Cache, Source::WindowsFolder, Source::Folder})
  for (Aside aside : {Aside::Works, Aside::Refused})
  for (Copy copy : {Copy::Works, Copy::Fails, Copy::DiskFull, Copy::SourceHeld})
  for (Staging staging : {Staging::Works, Staging::Fails, Staging::DoesNotFit})
  for (Planted planted : {Planted::None, Planted::Stale, Planted::ReadOnly, Planted::Held})
  for (Before before : {Before::Infected, Before::Interrupted})
  for (BootList bootList : {BootList::Takes, BootList::Refuses, BootList::NameUnknown}) {
    if (before == Before::Interrupted && aside == Aside::Refused) continue;  // nothing to move
    // No room to stage on a full disk, and a source held open cannot be staged either.
    if ((copy == Copy::DiskFull || copy == Copy::SourceHeld) && staging == Staging::Works) continue;
    const Road r{source, aside, copy, staging, planted, before, bootList};
    const std::string road = r.Label();
    Plant(r);

    // What the host lets happen, read from the road.
    const bool keptInPlace = source == Source::Cache || source == Source::WindowsFolder;
    // Past 259 characters the cache copy is no source at all.
    const bool haveSource = source != Source::Folder && source_.size() <= 259;
    const bool libraryInPlace = before == Before::Infected && aside == Aside::Refused;
    // A full disk still takes an overwrite in place, never a new copy beside the original.
    const bool written = haveSource && (copy == Copy::Works || (copy == Copy::DiskFull && libraryInPlace));
    const bool staged = keptInPlace && staging == Staging::Works;
    const bool scheduled =
        haveSource && !written && bootList == BootList::Takes && (!keptInPlace || staged);
    const bool arrives = written || scheduled;

    EXPECT_EQ(RestoreImm32(), 1) << road;
    EXPECT_EQ(RunState.cured, 1) << road;
    EXPECT_EQ(RunState.rebootNeeded, scheduled ? 1 : 0) << road;
    const auto boxes = sim::boxes();
    EXPECT_EQ(boxes.size(), arrives ? 0u : 1u) << road;
    if (!arrives && !boxes.empty()) EXPECT_EQ(boxes[0].text, kNoSource) << road;

    // Now: the clean copy when it was written, else the library that was there.
    EXPECT_EQ(Describe(sim::fileContent(target_)), Describe(written ? kClean : kOriginal)) << road << ", after the run";
    EXPECT_FALSE(sim::folderExists(target_)) << road;
    // The quarantine waits for the boot only beside a clean copy written now.
    const bool quarantined = written && !libraryInPlace;
    EXPECT_EQ(sim::fileExists(quarantine_), quarantined) << road << ", after the run";

    std::vector<sim::PendingRename> want;
    if (scheduled) want.push_back({keptInPlace ? staging_ : source_, target_, true});
    if (arrives && bootList == BootList::Takes) want.push_back({quarantine_, u"", true});
    const auto pending = sim::pendingRenames();
    EXPECT_EQ(pending.size(), want.size()) << road;
    for (size_t i = 0; i < std::min(pending.size(), want.size()); ++i) {
      EXPECT_EQ(U8(pending[i].from), U8(want[i].from)) << road << ", entry " << i;
      EXPECT_EQ(U8(pending[i].to), U8(want[i].to)) << road << ", entry " << i;
    }
    for (const auto& op : opsSinceStart())
      for (const auto& arg : op.args)
        EXPECT_EQ(arg.find("Temp\\imm32.dll"), std::string::npos) << road << ": " << sim::formatOp(op);

    sim::reboot();
    EXPECT_EQ(Describe(sim::fileContent(target_)), Describe(arrives ? kClean : kOriginal)) << road << ", after the boot";
    // The quarantine is gone once the clean copy is in place; a boot-time list that took
    // nothing leaves it beside the clean copy, never in place of a library.
    EXPECT_EQ(sim::fileExists(quarantine_), quarantined && bootList != BootList::Takes)
        << road << ", after the boot";
    if (keptInPlace && haveSource) EXPECT_EQ(Describe(sim::fileContent(source_)), Describe(kClean)) << road;
    if (source == Source::Local) EXPECT_EQ(sim::fileExists(source_), !scheduled) << road << ": the local copy";
    if (planted != Planted::None)
      EXPECT_EQ(Describe(sim::fileContent(temp_)), Describe(planted == Planted::Stale ? kClean : kPlanted))
          << road << ": the cleaner has no business with the user's file";
    if (HasFailure()) return;  // one road's story is enough to read
  }
}

}  // namespace
}  // namespace hc
