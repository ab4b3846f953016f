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

// A folder at the quarantine's name is someone else's: the library cannot be moved into
// it, so it is overwritten in place, and the folder stays, also after the boot.
TEST_F(Imm32Test, AFolderAtTheQuarantineNameIsNeverScheduled) {
  sim::addFile(kTarget, "infected");
  sim::addFolder(kQuarantine);
  sim::addFile(kSys + u"imm32A.dll", "clean");
  EXPECT_EQ(RestoreImm32(), 1);
  EXPECT_EQ(sim::fileContent(kTarget), "clean");
  EXPECT_TRUE(sim::pendingRenames().empty());
  sim::reboot();
  EXPECT_TRUE(sim::folderExists(kQuarantine));
  EXPECT_EQ(sim::fileContent(kTarget), "clean");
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

}  // namespace
}  // namespace hc
