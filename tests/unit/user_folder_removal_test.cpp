// Whole runs on family files where a user can write (the temporary, profile and cache
// folders, the drive's root). Whatever another user of the PC puts at a family name, or
// does between two calls of the cleaner, only the family's own file may go: a second
// name of someone else's file, a path through a link at any depth and a folder swapped
// for a link after the check leave the other file as it was, bytes and attributes, and
// no boot-time entry ever names a path the user could redirect. What is there and left
// alone is a find that stays: the run says it could not cure everything.
#include "fixture.h"
#include "user_folder_roads.h"

namespace hc {
namespace {

using namespace roads;
using test::HostTest;
using test::U8;
using test::kCleared;
using test::kClearedReboot;
using test::kNotCured;

enum class Outcome { Deleted, MovedAndScheduled, Stays };

struct Case {
  RoadCase road;
  Outcome want;
  StayReason reason = StayReason::InUse;  // Stays: the reason listed
};

class UserFolderRemovalTest : public HostTest {};

TEST_F(UserFolderRemovalTest, OnlyTheFamilysOwnFileGoesWhateverStandsAtItsName) {
  std::vector<Case> cases = {
      {{"plain file", Road::Plain}, Outcome::Deleted},
      {{"second name of another file", Road::HardLink}, Outcome::Stays, StayReason::SecondName},
      {{"folder swapped after the probe", Road::SwapBeforeHold}, Outcome::Stays, StayReason::ThroughLink},
      {{"folder swapped while held", Road::SwapWhileHeld}, Outcome::Deleted},
      {{"folder swapped once held and judged", Road::SwapAfterHold}, Outcome::Deleted},
      {{"file swapped for a link after its probe", Road::FileSwapped}, Outcome::Stays, StayReason::ThroughLink},
      // The handle holds the family's file, not its name: that file goes, wherever it
      // was moved, and what took the name is someone else's.
      {{"name given to a link right after the open", Road::NameTakenByLink}, Outcome::Deleted},
      {{"name given to a second name right after the open", Road::NameTakenBySecondName}, Outcome::Deleted},
      {{"name given to another file right after the open", Road::NameTakenByFile}, Outcome::Deleted},
      {{"the root cannot be held", Road::FolderRefused, sim::Lock::None, 0}, Outcome::Stays,
       StayReason::FolderNotHeld},
      {{"the second folder cannot be held", Road::FolderRefused, sim::Lock::None, 2}, Outcome::Stays,
       StayReason::FolderNotHeld},
      {{"the second folder's handle cannot tell", Road::FolderHandleFails, sim::Lock::None, 2}, Outcome::Stays,
       StayReason::FolderNotHeld},
      {{"the second folder's name cannot tell", Road::FolderNameFails, sim::Lock::None, 2}, Outcome::Stays,
       StayReason::FolderNotHeld},
      {{"held without sharing", Road::Held, sim::Lock::Exclusive}, Outcome::Stays, StayReason::InUse},
      {{"held sharing read", Road::Held, sim::Lock::InUse}, Outcome::Stays, StayReason::InUse},
      {{"a running image", Road::Held, sim::Lock::Image}, Outcome::MovedAndScheduled},
      {{"held sharing delete", Road::Held, sim::Lock::SharesDelete}, Outcome::Deleted},
      {{"its open refused", Road::OpenRefused}, Outcome::Stays, StayReason::AccessDenied},
  };
  for (int depth = 1; depth <= 7; ++depth)
    cases.push_back({{"below a junction", Road::LinkedFolder, sim::Lock::None, depth}, Outcome::Stays,
                     StayReason::ThroughLink});
  for (const FamilyPath& family : UserFolderPaths()) {
    const std::u16string path = Single(family.path);
    const std::vector<std::u16string> folders = FoldersOf(path);
    for (const Case& c : cases) {
      if (!Applies(c.road, folders.size())) continue;
      const std::string label = U8(path) + ", " + c.road.label + " (depth " + std::to_string(c.road.depth) + ")";
      sim::reset();
      test::FreshProcess();
      test::PlantCleanLibraries();
      Move move;
      const std::u16string other = PlantRoad(c.road, family.path, move);
      sim::setCallHook(&MoveHook, &move);

      EXPECT_EQ(RunCleaner(), 0) << label;
      sim::setCallHook(nullptr);

      // Someone else's file stays as it was, whatever happened.
      if (!other.empty()) {
        EXPECT_EQ(sim::fileContent(other), kVictimBytes) << label;
        EXPECT_EQ(sim::fileAttributes(other), kVictimAttributes) << label;
      }
      if (c.road.road == Road::SwapBeforeHold || c.road.road == Road::SwapWhileHeld ||
          c.road.road == Road::SwapAfterHold)
      {
        EXPECT_TRUE(move.tried) << label << ": the moment of the swap came";
        EXPECT_EQ(move.done, c.road.road == Road::SwapBeforeHold)
            << label << ": a folder the cleaner holds cannot be swapped";
      }
      if (TakesTheName(c.road.road)) EXPECT_TRUE(move.done) << label << ": the handle shares deleting";
      const std::u16string familyFile = move.movedTo.empty() ? path : move.movedTo;

      // No boot-time entry names a path below a folder a user can write.
      for (const auto& p : sim::pendingRenames())
        EXPECT_EQ(p.from.rfind(kSys, 0), 0u) << label << ": boot-time entry " << U8(p.from);

      std::vector<std::u16string> boxes;
      for (const auto& b : sim::boxes()) boxes.push_back(b.text);
      switch (c.want) {
        case Outcome::Deleted:
          EXPECT_FALSE(c.road.road != Road::Held && sim::fileExists(familyFile)) << label;
          EXPECT_TRUE(sim::pendingRenames().empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kCleared}) << label;
          EXPECT_EQ(RunState.stayed, 0) << label;
          sim::reboot();
          EXPECT_FALSE(sim::fileExists(familyFile)) << label << ": gone once nothing holds it";
          break;
        case Outcome::MovedAndScheduled: {
          EXPECT_FALSE(sim::fileExists(path)) << label << ": moved out of the user's reach";
          EXPECT_EQ(sim::fileContent(kSys + u"haesol.1.del"), kFamilyBytes) << label;
          const auto pending = sim::pendingRenames();
          ASSERT_EQ(pending.size(), 1u) << label;
          EXPECT_EQ(pending[0].from, kSys + u"haesol.1.del") << label;
          EXPECT_TRUE(pending[0].to.empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kClearedReboot}) << label;
          sim::reboot();
          EXPECT_FALSE(sim::fileExists(kSys + u"haesol.1.del")) << label;
          break;
        }
        case Outcome::Stays: {
          // Left untouched, named with its reason, and the run says it could not cure
          // everything, also in hide mode.
          if (c.road.road != Road::HardLink && c.road.road != Road::LinkedFolder && c.road.road != Road::FileSwapped &&
              c.road.road != Road::SwapBeforeHold)
            EXPECT_EQ(sim::fileContent(path), kFamilyBytes) << label;
          EXPECT_TRUE(sim::pendingRenames().empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kNotCured}) << label;
          EXPECT_EQ(sim::boxes().back().style, 0x40030u) << label;
          ASSERT_EQ(RunState.stayed, 1) << label;
          EXPECT_EQ(StayedAt(0).reason, c.reason) << label;
          EXPECT_EQ(StayedAt(0).place, FindPlace::UserWritable) << label;
          EXPECT_EQ(std::u16string(StayedAt(0).path), family.path) << label;
          break;
        }
      }
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
  }
}

// A file in use must wait for the boot, but by its own name it would be a boot-time
// entry the user can redirect: it is moved into the system folder, under the first free
// name of ours, on the same drive only.
TEST_F(UserFolderRemovalTest, AFileInUseIsMovedToTheFirstFreeNameOnItsOwnDrive) {
  const std::u16string path = kTemp + u"ah.exe";
  test::PlantCleanLibraries();
  sim::addFile(path, "family");
  sim::lockFile(path, sim::Lock::Image);
  // Two an earlier run parked, still in use: their deletion is scheduled again first.
  sim::addFile(kSys + u"haesol.1.del", "an earlier run's");
  sim::addFile(kSys + u"haesol.2.del", "another");
  sim::lockFile(kSys + u"haesol.1.del", sim::Lock::InUse);
  sim::lockFile(kSys + u"haesol.2.del", sim::Lock::InUse);
  EXPECT_EQ(RunCleaner(), 0);
  EXPECT_EQ(sim::fileContent(kSys + u"haesol.1.del"), "an earlier run's");
  EXPECT_EQ(sim::fileContent(kSys + u"haesol.3.del"), "family");
  std::vector<std::u16string> scheduled;
  for (const auto& p : sim::pendingRenames()) scheduled.push_back(p.to.empty() ? p.from : u"moved: " + p.from);
  EXPECT_EQ(scheduled, (std::vector<std::u16string>{kSys + u"haesol.1.del", kSys + u"haesol.2.del",
                                                    kSys + u"haesol.3.del"}));

  // A temporary folder on another drive: the file cannot leave the user's reach now.
  sim::reset();
  test::FreshProcess();
  test::PlantCleanLibraries();
  sim::addFolder(u"D:\\Temp");
  sim::setTempDir(u"D:\\Temp\\");
  sim::addFile(u"D:\\Temp\\ah.exe", "family");
  sim::lockFile(u"D:\\Temp\\ah.exe", sim::Lock::Image);
  EXPECT_EQ(RunCleaner(), 0);
  EXPECT_EQ(sim::fileContent(u"D:\\Temp\\ah.exe"), "family");
  EXPECT_TRUE(sim::pendingRenames().empty());
  ASSERT_EQ(sim::boxes().size(), 1u);
  EXPECT_EQ(sim::boxes()[0].text, kNotCured);
}

// The 64-bit boot-time worker reads system32 as the 64-bit folder: the moved file is
// parked, and scheduled, under the folder's real name.
TEST_F(UserFolderRemovalTest, OnA64BitHostTheParkedFileLiesInTheRealFolder) {
  sim::setHost64(true);
  sim::setVersion(*sim::namedVersion("win7", true));
  test::PlantCleanLibraries();
  const std::u16string path = kTemp + u"ah.exe";
  sim::addFile(path, "family");
  sim::lockFile(path, sim::Lock::Image);
  EXPECT_EQ(RunCleaner(), 0);
  EXPECT_EQ(sim::fileContent(u"C:\\Windows\\SysWOW64\\haesol.1.del", true), "family");
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  EXPECT_EQ(sim::pendingRenames()[0].from, u"C:\\Windows\\SysWOW64\\haesol.1.del");
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(u"C:\\Windows\\SysWOW64\\haesol.1.del", true));
}

}  // namespace
}  // namespace hc

namespace hc {
namespace {

// A temporary folder named with "." or ".." names other folders than Windows walks: the
// cleaner holds no such folder, so the family file below it stays, named, and the run
// says it could not cure everything.
TEST_F(UserFolderRemovalTest, AFolderNamedWithDotsIsNeverHeld) {
  for (const char16_t* temp : {u"C:\\Users\\user\\AppData\\Local\\Other\\..\\Temp\\",
                               u"C:\\Users\\user\\AppData\\Local\\.\\Temp\\"}) {
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    sim::addFolder(u"C:\\Users\\user\\AppData\\Local\\Other");
    sim::setTempDir(temp);
    sim::addFile(roads::kTemp + u"ah.exe", roads::kFamilyBytes);
    EXPECT_EQ(RunCleaner(), 0);
    EXPECT_EQ(sim::fileContent(roads::kTemp + u"ah.exe"), roads::kFamilyBytes) << U8(temp);
    ASSERT_EQ(RunState.stayed, 1) << U8(temp);
    EXPECT_EQ(StayedAt(0).reason, StayReason::FolderNotHeld) << U8(temp);
    EXPECT_EQ(std::u16string(StayedAt(0).path), std::u16string(temp) + u"\\ah.exe") << U8(temp);
    ASSERT_EQ(sim::boxes().size(), 1u) << U8(temp);
    EXPECT_EQ(sim::boxes()[0].text, test::kNotCured) << U8(temp);
    EXPECT_EQ(sim::openHandles(), 0) << U8(temp);
  }
}

}  // namespace
}  // namespace hc

namespace hc {
namespace {

// Another program takes the file's name right after the boot-time list refused the parked
// name's deletion.
void TakeTheNameOnRefusal(void* context, const char* name, std::uint64_t) {
  auto* path = static_cast<std::u16string*>(context);
  if (std::string(name) == "MoveFileExW" && !path->empty() && !sim::fileExists(*path)) {
    sim::addFile(*path, "someone's");
    path->clear();
  }
}

// A parked file whose boot-time entry Windows refused goes back to its own name through
// the folder still held, never over a file that took the name meanwhile: then it stays
// parked, and the next run clears it. Either way the run says it could not cure it.
TEST_F(UserFolderRemovalTest, AParkedFileWhoseBootEntryIsRefusedGoesBackOrStaysParked) {
  const std::u16string path = kTemp + u"ah.exe";
  const std::u16string parked = kSys + u"haesol.1.del";
  for (const bool taken : {false, true}) {
    const std::string label = taken ? "name taken meanwhile" : "name free";
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    sim::addFile(path, "family");
    sim::lockFile(path, sim::Lock::Image);
    sim::denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                    win::KEY_READ);
    std::u16string taker = taken ? path : u"";
    sim::setCallHook(&TakeTheNameOnRefusal, &taker);
    EXPECT_EQ(RunCleaner(), 0) << label;
    sim::setCallHook(nullptr);
    EXPECT_EQ(sim::fileContent(path), taken ? "someone's" : "family") << label;
    EXPECT_EQ(sim::fileContent(parked), taken ? std::optional<std::string>("family") : std::nullopt) << label;
    EXPECT_TRUE(sim::pendingRenames().empty()) << label;
    ASSERT_EQ(RunState.stayed, 1) << label;
    EXPECT_EQ(StayedAt(0).reason, StayReason::BootEntryRefused) << label;
    // As the run built it, from a temporary folder that ends with its separator.
    EXPECT_EQ(std::u16string(StayedAt(0).path), taken ? parked : kTemp + u"\\ah.exe") << label;
    ASSERT_EQ(sim::boxes().size(), 1u) << label;
    EXPECT_EQ(sim::boxes()[0].text, kNotCured) << label;
    EXPECT_EQ(sim::openHandles(), 0) << label;
  }

  // The next run, with the boot-time list writable again, clears the parked name first;
  // it is the tool's own, so it is no cure of its own.
  test::FreshProcess();
  sim::denyAccess(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                  win::KEY_ALL_ACCESS);
  EXPECT_EQ(RunCleaner(), 0);
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  EXPECT_EQ(sim::pendingRenames()[0].from, parked);
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(parked));
}

}  // namespace
}  // namespace hc
