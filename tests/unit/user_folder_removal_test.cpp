// Whole runs on family files where a user can write (the temporary, profile and cache
// folders, the drive's root). Whatever another user of the PC puts at a family name, or
// does between two calls of the cleaner, only the family's own file may go: a second
// name of someone else's file, a path through a link at any depth and a folder swapped
// for a link after the check leave the other file as it was, bytes and attributes, and
// no boot-time entry ever names a path the user could redirect.
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;
using test::kCleared;
using test::kClearedReboot;
using test::kNothingFound;
using test::kNotCured;

const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
const std::u16string kProfile = u"C:\\Users\\user\\";
const std::u16string kCache = u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\";
// Someone else's file, where only administrators write.
const std::u16string kVictim = u"C:\\Windows\\victim.dll";
constexpr DWORD kVictimAttributes = win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_SYSTEM;


struct FamilyPath {
  std::u16string path;  // as the cleaner builds it (the temporary folder doubles its separator)
  bool finds;           // its presence is a find of its routine (the CRESS variant's file is not)
};

// Every family file the cleaner looks for where a user can write.
std::vector<FamilyPath> UserFolderPaths() {
  std::vector<FamilyPath> paths = {
      {kTemp + u"\\ah.exe", true},          {kTemp + u"\\ah1.rar", true},
      {kTemp + u"\\105703_fer.temp", false}, {kProfile + u"Microsoft\\smx4pnp.dll", true},
      {kProfile + u"Microsoft\\smax2e8c0.tmp", true}, {kCache + u"ma[1].exe", true},
      {kCache + u"tt[1].exe", true},        {u"C:\\16rlkj.exe", true},
  };
  for (const char16_t* v : {u"v3", u"fv3", u"ev3", u"aev3", u"bev3"})
    for (const char16_t* ext : {u".dll", u".log"})
      paths.push_back({kProfile + u"Microsoft\\" + v + u"smx4pnp" + ext, true});
  return paths;
}

// The folders a path passes through below the drive's root ("C:\\Users", ...).
std::vector<std::u16string> FoldersOf(const std::u16string& path) {
  std::vector<std::u16string> out;
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == u'\\' && path[i - 1] != u'\\') out.push_back(path.substr(0, i));
  return out;
}

// The same path with its separators single, as a host reads it.
std::u16string Single(const std::u16string& path) {
  std::u16string out;
  for (char16_t c : path)
    if (c != u'\\' || out.empty() || out.back() != u'\\') out += c;
  return out;
}

enum class Road { Plain, HardLink, LinkedFolder, SwapBeforeHold, SwapWhileHeld, Held };
enum class Outcome { Deleted, MovedAndScheduled, Refused, Miss };

struct Case {
  const char* label;
  Road road;
  sim::Lock lock;   // Held: how another program holds the family file
  int depth;        // LinkedFolder: which folder from the root down is a junction
  Outcome want;
};

// The attacker's move between two calls: after the cleaner's call `when` (with `path` as
// its first argument, or the call right after such an open), the folder is swapped for a
// junction to another folder holding a file of the same name.
struct Swap {
  std::string when;
  std::u16string path, folder, aside, target;
  bool armed = false;
  bool tried = false;
  bool done = false;
};

void SwapHook(void* context, const char* name, std::uint64_t) {
  auto& swap = *static_cast<Swap*>(context);
  if (swap.tried) return;
  const std::string call = name;
  if (swap.when == "CreateFileW") {
    // Right after the cleaner has the family file open, everything it stands on held.
    if (call == "CreateFileW" && sim::ops().back().args[0] == U8(swap.path)) swap.armed = true;
    if (call != "GetFileInformationByHandle" || !swap.armed) return;
  } else if (call != swap.when || sim::ops().back().args[0] != U8(swap.path)) {
    return;
  }
  swap.tried = true;
  swap.done = sim::swapFolderForJunction(swap.folder, swap.aside, swap.target);
}

class UserFolderRemovalTest : public HostTest {};

TEST_F(UserFolderRemovalTest, OnlyTheFamilysOwnFileGoesWhateverStandsAtItsName) {
  const Case cases[] = {
      {"plain file", Road::Plain, sim::Lock::None, 0, Outcome::Deleted},
      {"second name of another file", Road::HardLink, sim::Lock::None, 0, Outcome::Miss},
      {"below a junction, depth 1", Road::LinkedFolder, sim::Lock::None, 1, Outcome::Miss},
      {"below a junction, depth 2", Road::LinkedFolder, sim::Lock::None, 2, Outcome::Miss},
      {"below a junction, depth 3", Road::LinkedFolder, sim::Lock::None, 3, Outcome::Miss},
      {"below a junction, depth 4", Road::LinkedFolder, sim::Lock::None, 4, Outcome::Miss},
      {"below a junction, depth 5", Road::LinkedFolder, sim::Lock::None, 5, Outcome::Miss},
      {"below a junction, depth 6", Road::LinkedFolder, sim::Lock::None, 6, Outcome::Miss},
      {"below a junction, depth 7", Road::LinkedFolder, sim::Lock::None, 7, Outcome::Miss},
      {"folder swapped after the probe", Road::SwapBeforeHold, sim::Lock::None, 0, Outcome::Miss},
      {"folder swapped while held", Road::SwapWhileHeld, sim::Lock::None, 0, Outcome::Deleted},
      {"held without sharing", Road::Held, sim::Lock::Exclusive, 0, Outcome::Refused},
      {"held sharing read", Road::Held, sim::Lock::InUse, 0, Outcome::Refused},
      {"a running image", Road::Held, sim::Lock::Image, 0, Outcome::MovedAndScheduled},
      {"held sharing delete", Road::Held, sim::Lock::SharesDelete, 0, Outcome::Deleted},
  };
  for (const FamilyPath& family : UserFolderPaths()) {
    const std::u16string path = Single(family.path);
    const std::vector<std::u16string> folders = FoldersOf(path);
    for (const Case& c : cases) {
      const std::string label = U8(path) + ", " + c.label;
      if (c.road == Road::LinkedFolder && c.depth > static_cast<int>(folders.size())) continue;
      if ((c.road == Road::SwapBeforeHold || c.road == Road::SwapWhileHeld) && folders.empty()) continue;
      sim::reset();
      test::FreshProcess();
      test::PlantCleanLibraries();
      sim::addFile(kVictim, "victim's bytes");
      sim::setAttributes(kVictim, kVictimAttributes);
      // Where the other file lies when a folder on the way is a junction.
      std::u16string other;
      Swap swap;
      switch (c.road) {
        case Road::HardLink:
          sim::addHardLink(path, kVictim);
          other = kVictim;
          break;
        case Road::LinkedFolder: {
          const std::u16string& linked = folders[c.depth - 1];
          const std::u16string target = u"C:\\Elsewhere";
          other = target + path.substr(linked.size());
          sim::addFile(other, "victim's bytes");
          sim::setAttributes(other, kVictimAttributes);
          sim::addFolder(linked);
          ASSERT_TRUE(sim::swapFolderForJunction(linked, linked + u".aside", target)) << label;
          break;
        }
        case Road::SwapBeforeHold:
        case Road::SwapWhileHeld: {
          sim::addFile(path, "family");
          const std::u16string& parent = folders.back();
          swap.when = c.road == Road::SwapBeforeHold ? "PathFileExistsW" : "CreateFileW";
          swap.path = family.path;
          swap.folder = parent;
          swap.aside = parent + u".aside";
          swap.target = u"C:\\Elsewhere";
          other = swap.target + path.substr(parent.size());
          sim::addFile(other, "victim's bytes");
          sim::setAttributes(other, kVictimAttributes);
          sim::setCallHook(&SwapHook, &swap);
          break;
        }
        case Road::Plain:
        case Road::Held:
          sim::addFile(path, "family");
          if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
          break;
      }

      EXPECT_EQ(RunCleaner(), 0) << label;
      sim::setCallHook(nullptr);

      // Someone else's file stays as it was, whatever happened.
      if (!other.empty()) {
        EXPECT_EQ(sim::fileContent(other), "victim's bytes") << label;
        EXPECT_EQ(sim::fileAttributes(other), kVictimAttributes) << label;
      }
      if (c.road == Road::HardLink) EXPECT_TRUE(sim::fileExists(path)) << label << ": its second name stays";
      if (c.road == Road::SwapBeforeHold || c.road == Road::SwapWhileHeld)
        EXPECT_EQ(swap.done, c.road == Road::SwapBeforeHold)
            << label << ": a folder the cleaner holds cannot be swapped";

      // No boot-time entry names a path below a folder a user can write.
      for (const auto& p : sim::pendingRenames())
        EXPECT_EQ(p.from.rfind(kSys, 0), 0u) << label << ": boot-time entry " << U8(p.from);

      std::vector<std::u16string> boxes;
      for (const auto& b : sim::boxes()) boxes.push_back(b.text);
      switch (c.want) {
        case Outcome::Deleted:
          EXPECT_FALSE(c.road != Road::Held && sim::fileExists(path)) << label;
          EXPECT_TRUE(sim::pendingRenames().empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kCleared}) << label;
          sim::reboot();
          EXPECT_FALSE(sim::fileExists(path)) << label << ": gone once nothing holds it";
          break;
        case Outcome::MovedAndScheduled: {
          EXPECT_FALSE(sim::fileExists(path)) << label << ": moved out of the user's reach";
          EXPECT_EQ(sim::fileContent(kSys + u"haesol.1.del"), "family") << label;
          const auto pending = sim::pendingRenames();
          ASSERT_EQ(pending.size(), 1u) << label;
          EXPECT_EQ(pending[0].from, kSys + u"haesol.1.del") << label;
          EXPECT_TRUE(pending[0].to.empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kClearedReboot}) << label;
          sim::reboot();
          EXPECT_FALSE(sim::fileExists(kSys + u"haesol.1.del")) << label;
          break;
        }
        case Outcome::Refused:
          EXPECT_EQ(sim::fileContent(path), "family") << label;
          EXPECT_TRUE(sim::pendingRenames().empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kNotCured}) << label;
          EXPECT_EQ(sim::boxes().back().style, 0x40030u) << label;
          break;
        case Outcome::Miss:
          EXPECT_TRUE(sim::pendingRenames().empty()) << label;
          EXPECT_EQ(boxes, std::vector<std::u16string>{kNothingFound}) << label;
          break;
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
  sim::addFile(kSys + u"haesol.1.del", "an earlier run's");
  sim::addFile(kSys + u"haesol.2.del", "another");
  EXPECT_EQ(RunCleaner(), 0);
  EXPECT_EQ(sim::fileContent(kSys + u"haesol.1.del"), "an earlier run's");
  EXPECT_EQ(sim::fileContent(kSys + u"haesol.3.del"), "family");
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  EXPECT_EQ(sim::pendingRenames()[0].from, kSys + u"haesol.3.del");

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
