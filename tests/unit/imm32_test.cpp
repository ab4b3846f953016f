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
    // Past 4 GiB the low 32 bits of the size may be the clean one: the whole size counts.
    for (std::int64_t delta : {-1ll, 0ll, 1ll, 1ll << 32}) {
      Start(c.version);
      sim::addFileOfSize(kTarget, static_cast<std::uint64_t>(c.clean + delta));
      const int want = c.judged && delta != 0 ? 1 : 0;
      const int result = RestoreImm32();
      EXPECT_EQ(result, want) << c.version << " size " << c.clean + delta;
      // No clean copy on this host: the damaged box, and nothing cured.
      EXPECT_EQ(RunState.damagedShown, want) << c.version;
      EXPECT_EQ(RunState.cured, 0) << c.version;
      if (want == 0) {
        EXPECT_TRUE(sim::pendingRenames().empty()) << c.version;
        EXPECT_TRUE(argsSinceStart("RegOpenKeyExW").empty()) << "no registry change when clean";
        EXPECT_EQ(argsSinceStart("GetFileAttributesExW").size(), c.judged ? 1u : 0u) << c.version << ": the size probe";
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

// A clean copy of the host's clean size, told apart by its first bytes.
std::string CleanCopy(const std::string& tag, std::uint32_t size = 118272) {
  return tag + std::string(size - tag.size(), 'c');
}

TEST_F(Imm32Test, SourcesAreTriedInOrderAndTheFirstPresentIsUsed) {
  const std::u16string sources[] = {kSys + u"imm32A.dll", kSys + u"imm32.dll.bak", kSys + u"imm32.dll.log",
                                    kSys + u"dllcache\\imm32.dll", u"C:\\Windows\\imm32.dll"};
  for (int first = 0; first < 5; ++first) {
    Start();
    sim::addFile(kTarget, "infected");
    for (int i = first; i < 5; ++i) sim::addFile(sources[i], CleanCopy("clean" + std::to_string(i)));
    EXPECT_EQ(RestoreImm32(), 1);
    EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean" + std::to_string(first))) << first;
    EXPECT_EQ(sim::fileContent(kQuarantine), "infected") << first;
    EXPECT_FALSE(sim::fileExists(kStaging)) << first << ": the staging copy went over the library";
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
    EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean" + std::to_string(first)));
  }
}

// A copy is judged as the library is: only the host's clean size is a clean copy. A text
// file named like a copy, or a copy every later run would call infected again, is passed
// over for the next source; with none left the library stays and the user is told.
TEST_F(Imm32Test, ASourceOfAnotherSizeIsNoSource) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::u16string, std::string>> copies;
    std::string want;  // what imm32.dll holds after the run
  };
  const Case cases[] = {
      {"a 22-byte log, then a clean cache copy",
       {{kSys + u"imm32.dll.log", std::string(22, 't')}, {kSys + u"dllcache\\imm32.dll", CleanCopy("cache")}},
       CleanCopy("cache")},
      {"one byte short, then one too many, then clean",
       {{kSys + u"imm32A.dll", CleanCopy("short", 118271)},
        {kSys + u"imm32.dll.bak", CleanCopy("long", 118273)},
        {u"C:\\Windows\\imm32.dll", CleanCopy("windows")}},
       CleanCopy("windows")},
      {"a 22-byte log alone", {{kSys + u"imm32.dll.log", std::string(22, 't')}}, "infected"},
      {"the XP size on Windows 7", {{kSys + u"imm32A.dll", CleanCopy("xp", 110080)}}, "infected"},
  };
  for (const Case& c : cases) {
    Start();
    sim::addFile(kTarget, "infected");
    for (const auto& [path, bytes] : c.copies) sim::addFile(path, bytes);
    EXPECT_EQ(RestoreImm32(), 1) << c.label;
    EXPECT_EQ(sim::fileContent(kTarget), c.want) << c.label;
    for (const auto& [path, bytes] : c.copies) EXPECT_EQ(sim::fileContent(path), bytes) << c.label;
    const bool damaged = c.want == "infected";
    EXPECT_EQ(sim::boxes().size(), damaged ? 1u : 0u) << c.label;
    EXPECT_EQ(RunState.cured, damaged ? 0 : 1) << c.label;
    EXPECT_EQ(sim::pendingRenames().size(), damaged ? 0u : 1u) << c.label;
  }
}

// A program may hold imm32.dll open without sharing: its size is still read, and a clean
// library is never judged infected for it.
TEST_F(Imm32Test, TheSizeOfAHeldLibraryIsStillRead) {
  struct Case {
    const char* label;
    bool present;
    sim::Lock lock;
    const char* failing;  // its size cannot be had
    int want;
  };
  const Case cases[] = {
      {"clean, held without sharing", true, sim::Lock::Exclusive, nullptr, 0},
      {"clean, held sharing read", true, sim::Lock::InUse, nullptr, 0},
      {"clean, no size to be had", true, sim::Lock::None, "GetFileAttributesExW", 0},
      {"missing", false, sim::Lock::None, nullptr, 1},
      {"missing, its size asked in vain", false, sim::Lock::None, "GetFileAttributesExW", 1},
  };
  for (const Case& c : cases) {
    Start();
    if (c.present) sim::addFileOfSize(kTarget, 118272);
    if (c.lock != sim::Lock::None) sim::lockFile(kTarget, c.lock);
    if (c.failing) sim::failCall(c.failing);
    sim::addFile(kSys + u"imm32A.dll", CleanCopy("clean"));
    EXPECT_EQ(RestoreImm32(), c.want) << c.label;
    EXPECT_EQ(sim::debugLines().size(), 5u) << c.label << ": traced all the same";
    if (c.want == 0) {
      EXPECT_TRUE(argsSinceStart("RegOpenKeyExW").empty()) << c.label << ": nothing changed";
      EXPECT_TRUE(sim::pendingRenames().empty()) << c.label;
      EXPECT_EQ(sim::fileContent(kTarget), std::string(118272, '\0')) << c.label;
    } else {
      EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean")) << c.label;
    }
  }
}

TEST_F(Imm32Test, ALockedTargetIsReplacedAtBootFromAStagingCopy) {
  for (const std::u16string& source : std::vector<std::u16string>{kSys + u"imm32A.dll", kSys + u"imm32.dll.log",
                                                                  kSys + u"dllcache\\imm32.dll",
                                                                  u"C:\\Windows\\imm32.dll"}) {
    Start();
    sim::addFile(kTarget, "infected");
    // Held without sharing: neither the move aside nor the move over it can touch it.
    sim::lockFile(kTarget, sim::Lock::Exclusive);
    sim::addFile(source, CleanCopy("clean"));
    EXPECT_EQ(RestoreImm32(), 1);
    EXPECT_EQ(RunState.rebootNeeded, 1);
    auto pending = sim::pendingRenames();
    ASSERT_EQ(pending.size(), 2u) << U8(source);
    EXPECT_EQ(pending[0].from, kStaging);
    EXPECT_EQ(pending[0].to, kTarget);
    EXPECT_EQ(pending[1].from, kQuarantine);
    EXPECT_EQ(sim::fileContent(kStaging), CleanCopy("clean"));
    EXPECT_EQ(sim::fileContent(kTarget), "infected") << "never written in place";
    sim::reboot();
    EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean")) << U8(source);
    EXPECT_EQ(sim::fileContent(source), CleanCopy("clean")) << U8(source) << ": every source stays";
  }
}

TEST_F(Imm32Test, NoSourceShowsTheBoxEvenInHideMode) {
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
  EXPECT_EQ(RunState.damagedShown, 1);
  EXPECT_EQ(RunState.cured, 1) << "the companions were removed";
  EXPECT_EQ(RunState.rebootNeeded, 1);

  // With nothing else to remove, the box is all the run did.
  Start();
  sim::addFile(kTarget, "infected");
  EXPECT_EQ(RestoreImm32(), 1) << "the chain stops here all the same";
  EXPECT_EQ(RunState.damagedShown, 1);
  EXPECT_EQ(RunState.cured, 0);
}

// An interrupted run left the library at its quarantine name, with no clean copy at hand,
// and the size of the missing library is asked in vain: it goes back all the same, and
// the user is told to bring a copy.
TEST_F(Imm32Test, AMissingLibraryGoesBackFromItsQuarantineWhenItsSizeIsAskedInVain) {
  sim::addFile(kQuarantine, "infected");
  sim::failCall("GetFileAttributesExW");
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), "infected");
  EXPECT_FALSE(sim::fileExists(kQuarantine));
  ASSERT_EQ(sim::boxes().size(), 1u);
  EXPECT_EQ(sim::boxes()[0].text, kNoSource);
}

TEST_F(Imm32Test, AMissingLibraryCountsAsInfected) {
  sim::addFile(kSys + u"imm32A.dll", CleanCopy("clean"));
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean"));
}

// An earlier quarantine in the way: the library cannot be moved aside, but nothing holds
// it, so the whole staging copy replaces it at once.
TEST_F(Imm32Test, AnEarlierQuarantineIsNotReplacedByThePlainMove) {
  sim::addFile(kTarget, "infected");
  sim::addFile(kQuarantine, "older");
  sim::addFile(kSys + u"imm32A.dll", CleanCopy("clean"));
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::argsOf("SHFileOperationW").size(), 1u) << "the shell rename is asked all the same";
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean"));
  EXPECT_EQ(sim::fileContent(kQuarantine), "older");
}

// A leftover staging file of an earlier run is written over, never a reason to stop.
TEST_F(Imm32Test, ALeftoverStagingFileIsReplaced) {
  sim::addFile(kTarget, "infected");
  sim::lockFile(kTarget, sim::Lock::InUse);
  sim::addFile(kStaging, "left by an earlier run");
  sim::setAttributes(kStaging, win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
  sim::addFile(kSys + u"dllcache\\imm32.dll", CleanCopy("cache"));
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kStaging), CleanCopy("cache"));
  EXPECT_EQ(RunState.rebootNeeded, 1);
  sim::reboot();
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("cache"));
  EXPECT_EQ(sim::fileContent(kSys + u"dllcache\\imm32.dll"), CleanCopy("cache"));
}

// A folder named like a local copy is no copy: moved over the library at boot it would
// leave Windows without imm32.dll. The next copy is taken.
TEST_F(Imm32Test, AFolderOfALocalCopysNameIsPassedOver) {
  sim::addFile(kTarget, "infected");
  sim::lockFile(kTarget, sim::Lock::InUse);
  sim::addFolder(kSys + u"imm32A.dll");
  sim::addFile(kSys + u"imm32.dll.bak", CleanCopy("clean"));
  EXPECT_EQ(RestoreImm32(), 1);
  auto pending = sim::pendingRenames();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].from, kStaging);
  EXPECT_EQ(pending[0].to, kTarget);
  EXPECT_TRUE(sim::boxes().empty());
  sim::reboot();
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean"));
  EXPECT_TRUE(sim::folderExists(kSys + u"imm32A.dll"));
}

// The shell rename follows a plain move that has already taken the library away, so the
// shell finds no source: it must say so in its result, never in a dialog of its own that
// would hold an unattended run.
TEST_F(Imm32Test, TheShellRenameShowsNoDialogOfItsOwn) {
  sim::addFile(kTarget, "infected");
  sim::addFile(kSys + u"imm32A.dll", CleanCopy("clean"));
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

// A folder at the quarantine's name is someone else's: the library cannot be moved into
// it, so the staging copy replaces it where it is, and the folder stays, also after the
// boot.
TEST_F(Imm32Test, AFolderAtTheQuarantineNameIsNeverScheduled) {
  sim::addFile(kTarget, "infected");
  sim::addFolder(kQuarantine);
  sim::addFile(kSys + u"imm32A.dll", CleanCopy("clean"));
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean"));
  EXPECT_TRUE(sim::pendingRenames().empty());
  sim::reboot();
  EXPECT_TRUE(sim::folderExists(kQuarantine));
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean"));
}

// The Windows-folder copy is the one in the folder Windows names, where only
// administrators write: a user can make C:\\Windows on a host installed in C:\\WINNT.
TEST_F(Imm32Test, TheWindowsCopyIsInTheFolderWindowsNames) {
  sim::setWindowsDir(u"D:\\WINNT");
  sim::addFile(kTarget, "infected");
  sim::addFile(u"D:\\WINNT\\imm32.dll", CleanCopy("clean from D:\\WINNT"));
  sim::addFile(u"D:\\Windows\\imm32.dll", CleanCopy("planted"));
  sim::addFile(u"C:\\Windows\\imm32.dll", CleanCopy("planted too"));
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), CleanCopy("clean from D:\\WINNT"));
}

// ---- Every road of the restoration ----
// Whatever goes wrong on the way, imm32.dll is at every moment the library that was there
// or a complete clean copy (missing only between its move aside and the clean copy's
// move into its place, or its own move back); after the run and after the next boot it
// is the clean copy, or, with no clean copy to be had, the old library and the damaged
// box; with a clean copy at hand but its staging name held by another program, the old
// library and "not cured". Nothing is ever written over it in place, and every source
// stays where it is.

enum class Source { Local, Cache, WindowsFolder };
enum class Kind { CleanSize, OtherSize, Folder };
enum class Aside { Works, StaleQuarantine, Holder };
enum class Copy { Completes, RunsOutOfRoom, RunsOutOfRoomAndIsRemoved };
// Held: of the clean copy's size, held by another program without sharing.
enum class Leftover { None, OtherBytes, ReadOnly, Held };
enum class Before { Infected, Interrupted };
enum class BootList { Takes, Refuses, NameUnknown };
enum class Put { Works, RefusedOnce };  // the staging copy's move over the library now

struct Road {
  Source source;      // where the only copy lies
  Kind kind;          // what it is: the clean size, another size, a folder
  Aside aside;        // the move of imm32.dll to imm32.hx: works, or an earlier run's
                      // imm32.hx (waiting for its boot-time deletion) is in the way, or
                      // another program holds imm32.dll without delete sharing
  Copy copy;          // the staging copy completes, or the drive fills midway
  Leftover leftover;  // a staging file an earlier run left
  Before before;      // Interrupted: an earlier run left imm32.hx and no imm32.dll
  BootList bootList;  // whether Windows takes boot-time entries; NameUnknown: a 64-bit host
                      // whose real system folder name cannot be had
  Put put;

  std::string Label() const {
    static const char* sources[] = {"local copy", "cache copy", "Windows-folder copy"};
    static const char* kinds[] = {"of the clean size", "of another size", "a folder"};
    static const char* asides[] = {"moved aside", "a stale imm32.hx in the way", "held without delete sharing"};
    static const char* copies[] = {"copy completes", "drive fills midway", "drive fills, cut copy removed"};
    static const char* leftovers[] = {"no leftover", "a leftover staging file", "a read-only leftover",
                                      "a held leftover of the clean size"};
    return std::string(sources[int(source)]) + " " + kinds[int(kind)] + ", " + asides[int(aside)] + ", " +
           copies[int(copy)] + ", " + leftovers[int(leftover)] +
           (before == Before::Interrupted ? ", after an interrupted run" : "") +
           (bootList == BootList::Refuses       ? ", boot-time list refused"
            : bootList == BootList::NameUnknown ? ", 64-bit host whose system folder name is unknown"
                                                : "") +
           (put == Put::RefusedOnce ? ", the move now refused once" : "");
  }
};

const std::string kOriginal(800, 'i');  // the library found on the host
const std::string kClean = "clean imm32" + std::string(118272 - 11, 'c');
const std::string kStale = "an earlier run's quarantine";
const std::string kLeftover = "an earlier run's staging copy";
const std::string kHeldLeftover = "held" + std::string(118272 - 4, 'h');

std::string Describe(const std::optional<std::string>& content) {
  if (!content) return "missing";
  if (*content == kOriginal) return "the original library";
  if (*content == kClean) return "the clean copy";
  if (*content == kStale) return "the stale quarantine";
  if (*content == kLeftover) return "the leftover";
  if (*content == kHeldLeftover) return "the held leftover";
  return "another file of " + std::to_string(content->size()) + " bytes";
}

// Checks the library after every call the cleaner makes.
struct Watch {
  std::u16string target, quarantine;
  std::string fault;  // the first moment the library was neither its old self nor clean
  std::string last;   // the last call
};

void WatchLibrary(void* context, const char* name, std::uint64_t index) {
  auto& w = *static_cast<Watch*>(context);
  const std::string before = w.last;
  w.last = name;
  if (!w.fault.empty()) return;
  const auto now = sim::fileContent(w.target);
  if (now && (*now == kOriginal || *now == kClean)) return;
  // Away only while the old library lies whole in the quarantine.
  if (!now && sim::fileContent(w.quarantine) == kOriginal) return;
  w.fault = "after call " + std::to_string(index) + " (" + name + ", after " + before + "): imm32.dll is " +
            Describe(now);
}

class Imm32Roads : public HostTest {
 protected:
  void Plant(const Road& r) {
    sim::reset();
    test::FreshProcess();
    if (r.bootList == BootList::NameUnknown) {
      sim::setHost64(true);
      sim::setVersion(*sim::namedVersion("win7", true));
      sim::failCall("GetSystemWow64DirectoryW", 1, true);
    }
    LearnHost();
    const std::u16string names[] = {kSys + u"imm32A.dll", kSys + u"dllcache\\imm32.dll", u"C:\\Windows\\imm32.dll"};
    source_ = names[int(r.source)];
    if (r.kind == Kind::Folder) sim::addFolder(source_);
    else sim::addFile(source_, r.kind == Kind::CleanSize ? kClean : std::string(22, 't'));
    sim::addFile(r.before == Before::Infected ? kTarget : kQuarantine, kOriginal);
    if (r.aside == Aside::StaleQuarantine) sim::addFile(kQuarantine, kStale);
    if (r.aside == Aside::Holder) sim::lockFile(kTarget, sim::Lock::Exclusive);
    if (r.leftover != Leftover::None) sim::addFile(kStaging, r.leftover == Leftover::Held ? kHeldLeftover : kLeftover);
    if (r.leftover == Leftover::ReadOnly) sim::setAttributes(kStaging, win::FILE_ATTRIBUTE_READONLY);
    if (r.leftover == Leftover::Held) sim::lockFile(kStaging, sim::Lock::Exclusive);
    // The first MoveFileExW is the staging copy's move over the library.
    if (r.put == Put::RefusedOnce) sim::failCall("MoveFileExW", 1);
    // Room for part of a copy only.
    if (r.copy != Copy::Completes) sim::setFreeSpace(u"C:", 69632);
    sim::setFailedCopiesRemoved(r.copy == Copy::RunsOutOfRoomAndIsRemoved);
    if (r.bootList == BootList::Refuses)
      sim::denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", win::KEY_READ);
  }

  std::u16string source_;
};

TEST_F(Imm32Roads, Imm32DllIsAtEveryMomentItsOldSelfOrAWholeCleanCopy) {
  for (Source source : {Source::Local, Source::Cache, Source::WindowsFolder})
  for (Kind kind : {Kind::CleanSize, Kind::OtherSize, Kind::Folder})
  for (Aside aside : {Aside::Works, Aside::StaleQuarantine, Aside::Holder})
  for (Copy copy : {Copy::Completes, Copy::RunsOutOfRoom, Copy::RunsOutOfRoomAndIsRemoved})
  for (Leftover leftover : {Leftover::None, Leftover::OtherBytes, Leftover::ReadOnly, Leftover::Held})
  for (Before before : {Before::Infected, Before::Interrupted})
  for (BootList bootList : {BootList::Takes, BootList::Refuses, BootList::NameUnknown})
  for (Put put : {Put::Works, Put::RefusedOnce}) {
    // After an interrupted run there is no imm32.dll to move aside or to hold.
    if (before == Before::Interrupted && aside != Aside::Works) continue;
    // The drive's room only matters to a copy that is made, and the move only to one made
    // whole.
    if (kind != Kind::CleanSize && copy != Copy::Completes) continue;
    if (put == Put::RefusedOnce && (kind != Kind::CleanSize || copy != Copy::Completes || leftover == Leftover::Held))
      continue;
    const Road r{source, kind, aside, copy, leftover, before, bootList, put};
    const std::string road = r.Label();
    Plant(r);
    Watch watch{kTarget, kQuarantine, "", ""};
    sim::setCallHook(&WatchLibrary, &watch);

    // What a sound host allows, read from the road.
    // A held staging name takes no copy; what is left of it stays.
    const bool stagingHeld = kind == Kind::CleanSize && leftover == Leftover::Held;
    const bool staged = kind == Kind::CleanSize && copy == Copy::Completes && !stagingHeld;
    // The staging copy goes over the library at once when it was moved aside (or was
    // away already), or when nothing holds it, and the move is not refused.
    const bool written = staged && aside != Aside::Holder && put == Put::Works;
    const bool scheduled = staged && !written && bootList == BootList::Takes;
    const bool arrives = written || scheduled;

    EXPECT_EQ(RestoreImm32(), 1) << road;
    sim::setCallHook(nullptr);
    EXPECT_EQ(watch.fault, "") << road;
    EXPECT_EQ(RunState.cured, arrives ? 1 : 0) << road;
    EXPECT_EQ(RunState.rebootNeeded, scheduled ? 1 : 0) << road;
    // A clean copy is at hand: no copy needs to be brought, but not everything is cured.
    EXPECT_EQ(RunState.notCured, stagingHeld ? 1 : 0) << road;
    if (stagingHeld && RunState.stayed == 1) {
      EXPECT_EQ(StayedAt(0).reason, StayReason::StagingHeld) << road;
      EXPECT_EQ(std::u16string(StayedAt(0).path), kStaging) << road;
    }
    const auto boxes = sim::boxes();
    ASSERT_EQ(boxes.size(), arrives || stagingHeld ? 0u : 1u) << road;
    if (!arrives && !stagingHeld) EXPECT_EQ(boxes[0].text, kNoSource) << road;

    EXPECT_EQ(Describe(sim::fileContent(kTarget)), Describe(written ? kClean : kOriginal)) << road << ", after the run";
    EXPECT_EQ(Describe(sim::fileContent(source_)),
              Describe(kind == Kind::Folder ? std::nullopt
                       : std::optional<std::string>(kind == Kind::CleanSize ? kClean : std::string(22, 't'))))
        << road << ": the source stays";
    if (kind == Kind::Folder) EXPECT_TRUE(sim::folderExists(source_)) << road;
    // The staging file: the clean copy waiting for the boot; otherwise gone, unless no copy
    // was made at all, when an earlier run's file is left as it was.
    const std::optional<std::string> leftoverBytes =
        leftover == Leftover::None ? std::nullopt
                                   : std::optional<std::string>(leftover == Leftover::Held ? kHeldLeftover : kLeftover);
    EXPECT_EQ(Describe(sim::fileContent(kStaging)),
              Describe(scheduled                                    ? std::optional<std::string>(kClean)
                       : kind == Kind::CleanSize && !stagingHeld ? std::nullopt
                                                                    : leftoverBytes))
        << road << ": the staging file";

    std::vector<sim::PendingRename> want;
    if (scheduled) want.push_back({kStaging, kTarget, true});
    if (arrives && bootList == BootList::Takes) want.push_back({kQuarantine, u"", true});
    const auto pending = sim::pendingRenames();
    EXPECT_EQ(pending.size(), want.size()) << road;
    for (size_t i = 0; i < std::min(pending.size(), want.size()); ++i) {
      EXPECT_EQ(U8(pending[i].from), U8(want[i].from)) << road << ", entry " << i;
      EXPECT_EQ(U8(pending[i].to), U8(want[i].to)) << road << ", entry " << i;
    }
    // Nothing is ever copied onto the library itself.
    for (const auto& to : argsSinceStart("CopyFileW", 1)) EXPECT_NE(to, U8(kTarget)) << road;

    sim::reboot();
    EXPECT_EQ(Describe(sim::fileContent(kTarget)), Describe(arrives ? kClean : kOriginal)) << road << ", after the boot";
    if (kind == Kind::CleanSize) EXPECT_EQ(Describe(sim::fileContent(source_)), Describe(kClean)) << road << ", after the boot";
    if (HasFailure()) return;  // one road's story is enough to read
  }
}

}  // namespace
}  // namespace hc
