// What a family name on the host may be, and what the family cures make of it: only a
// file is found. In the folders any user can write (the temporary, profile and Internet
// cache folders, a drive's root) nothing reached through a junction or a file link is
// touched: the elevated delete of a fixed name must never be turned onto another file.
#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

enum class Routine { Smx4pnp, Ahnabc, Cress };
enum class Under { System, Temp, Profile, Cache, DriveRoot };

struct FamilyPath {
  Routine routine;
  Under under;
  const char16_t* name;  // below the folder
};

// Every family path below a folder a user can write, and a few in the system folder,
// where only administrators write and a link is the family's own to remove.
const FamilyPath kPaths[] = {
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\v3smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\v3smx4pnp.log"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\fv3smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\fv3smx4pnp.log"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\ev3smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\ev3smx4pnp.log"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\aev3smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\aev3smx4pnp.log"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\bev3smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\bev3smx4pnp.log"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\smx4pnp.dll"},
    {Routine::Smx4pnp, Under::Profile, u"Microsoft\\smax2e8c0.tmp"},
    {Routine::Smx4pnp, Under::Cache, u"ma[1].exe"},
    {Routine::Smx4pnp, Under::Cache, u"tt[1].exe"},
    {Routine::Ahnabc, Under::Temp, u"ah.exe"},
    {Routine::Ahnabc, Under::Temp, u"ah1.rar"},
    {Routine::Ahnabc, Under::DriveRoot, u"16rlkj.exe"},
    {Routine::Cress, Under::Temp, u"105703_fer.temp"},
    {Routine::Smx4pnp, Under::System, u"anszxc07.dll"},
    {Routine::Smx4pnp, Under::System, u"xiaosos.exe"},
    {Routine::Ahnabc, Under::System, u"koking.exe"},
    {Routine::Cress, Under::System, u"CRESS.com"},
};

enum class Kind {
  File,                   // a plain file
  Folder,                 // a folder, with a file of someone's inside
  JunctionAtPath,         // the name is a junction to a folder elsewhere
  LinkAtPath,             // the name is a file link to a file elsewhere
  ParentIsJunction,       // a folder between the known folder and the name is a junction
  KnownFolderIsJunction,  // the known folder itself is a junction
};
const char* KindName(Kind k) {
  switch (k) {
    case Kind::File: return "file";
    case Kind::Folder: return "folder";
    case Kind::JunctionAtPath: return "junction at the path";
    case Kind::LinkAtPath: return "file link at the path";
    case Kind::ParentIsJunction: return "below a junction";
    case Kind::KnownFolderIsJunction: return "below the known folder, itself a junction";
  }
  return "?";
}

const std::u16string kVictim = u"C:\\Victim";

struct Folders {
  std::u16string system = u"C:\\Windows\\system32";
  std::u16string temp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
  std::u16string profile = u"C:\\Users\\user";
  std::u16string cache = u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
};

// The path as the routine builds it: the folder as the platform gave it, a backslash,
// the name (so two backslashes after the temporary folder).
std::u16string PathOf(const FamilyPath& p, const Folders& f) {
  switch (p.under) {
    case Under::System: return f.system + u"\\" + p.name;
    case Under::Temp: return f.temp + u"\\" + p.name;
    case Under::Profile: return f.profile + u"\\" + p.name;
    case Under::Cache: return f.cache + u"\\" + p.name;
    case Under::DriveRoot: break;
  }
  return u"C:\\" + std::u16string(p.name);
}

bool UserWritable(Under u) { return u != Under::System; }

// Whether the kind can be made for the path: a junction on the way needs a folder on the
// way, and only the user's folders are asked about the way.
bool Applies(const FamilyPath& p, Kind k) {
  if (k == Kind::ParentIsJunction) return std::u16string(p.name).find(u'\\') != std::u16string::npos;
  if (k == Kind::KnownFolderIsJunction) return p.under != Under::System && p.under != Under::DriveRoot;
  return true;
}

std::vector<std::pair<std::u16string, std::optional<std::string>>> FilesAndContents() {
  std::vector<std::pair<std::u16string, std::optional<std::string>>> out;
  for (const auto& f : sim::allFiles()) out.emplace_back(f, sim::fileContent(f, true));
  return out;
}

class FamilyPathsTest : public HostTest {
 protected:
  int Run(Routine r) {
    switch (r) {
      case Routine::Smx4pnp: return CureSmx4pnpFamily();
      case Routine::Ahnabc: return CureAhnabcFamily();
      case Routine::Cress: break;
    }
    return CureCressFamily();
  }

  // Sets the host up for one kind; returns the path the routine will build.
  std::u16string Plant(const FamilyPath& p, Kind k) {
    Folders f;
    const std::u16string leaf = [&] {
      std::u16string n = p.name;
      return n.substr(n.rfind(u'\\') == std::u16string::npos ? 0 : n.rfind(u'\\') + 1);
    }();
    if (k == Kind::KnownFolderIsJunction) {
      // A known folder of its own, so that it can be a junction without hiding others.
      if (p.under == Under::Temp) {
        f.temp = u"C:\\Tmp\\";
        sim::setTempDir(f.temp);
        sim::addJunction(u"C:\\Tmp", kVictim);
      } else if (p.under == Under::Profile) {
        f.profile = u"C:\\Users\\kim";
        sim::setShellFolder(40, f.profile);
        sim::addJunction(f.profile, kVictim);
      } else {
        sim::addJunction(f.cache, kVictim);
      }
      // What the family name reaches through the junction: someone else's file.
      sim::addFile(kVictim + u"\\" + p.name, "someone else's");
    }
    LearnHost();
    const std::u16string path = PathOf(p, f);
    switch (k) {
      case Kind::File:
        sim::addFile(path, "MZ family");
        break;
      case Kind::Folder:
        sim::addFolder(path);
        sim::addFile(path + u"\\inside.txt", "someone's");
        break;
      case Kind::JunctionAtPath:
        sim::addFile(kVictim + u"\\keep.txt", "someone else's");
        sim::addJunction(path, kVictim);
        break;
      case Kind::LinkAtPath:
        sim::addFile(kVictim + u"\\secret.dll", "someone else's");
        sim::addFileLink(path, kVictim + u"\\secret.dll");
        break;
      case Kind::ParentIsJunction:
        sim::addFile(kVictim + u"\\" + leaf, "someone else's");
        sim::addJunction(path.substr(0, path.rfind(u'\\')), kVictim);
        break;
      case Kind::KnownFolderIsJunction:
        break;
    }
    return path;
  }
};

TEST_F(FamilyPathsTest, OnlyAFileIsFoundAndNothingIsReachedThroughALink) {
  const Kind kinds[] = {Kind::File,       Kind::Folder,           Kind::JunctionAtPath,
                        Kind::LinkAtPath, Kind::ParentIsJunction, Kind::KnownFolderIsJunction};
  for (const FamilyPath& p : kPaths) {
    for (Kind k : kinds) {
      if (!Applies(p, k)) continue;
      sim::reset();
      test::FreshProcess();
      const std::u16string path = Plant(p, k);
      const std::string label = U8(path) + " as " + KindName(k);
      // A link in the system folder was put there by an administrator or the family:
      // deleting it removes the link, never its target.
      const bool found = k == Kind::File || (k == Kind::LinkAtPath && !UserWritable(p.under));
      const auto before = FilesAndContents();
      const DWORD attributesBefore = sim::fileAttributes(path);

      const int result = Run(p.routine);

      // Only the CRESS value decides that routine; its files never do.
      EXPECT_EQ(result, p.routine != Routine::Cress && found ? 1 : 0) << label;
      const auto deleted = deletedSinceStart();
      EXPECT_EQ(deleted, found ? std::vector<std::string>{U8(path)} : std::vector<std::string>{})
          << label;
      EXPECT_TRUE(sim::pendingRenames().empty()) << label;
      if (found) {
        EXPECT_EQ(sim::fileAttributes(path), 0xFFFFFFFFu) << label << ": the name is gone";
        if (k == Kind::LinkAtPath)
          EXPECT_EQ(sim::fileContent(kVictim + u"\\secret.dll"), std::string("someone else's")) << label;
      } else {
        EXPECT_EQ(FilesAndContents(), before) << label << ": nothing may change";
        EXPECT_EQ(sim::fileAttributes(path), attributesBefore) << label;
        EXPECT_TRUE(attributesSetSinceStart().empty()) << label;
      }
      // A file of the family removed is a cure, whichever routine removed it.
      EXPECT_EQ(RunState.cured, found ? 1 : 0) << label;
      EXPECT_EQ(RunState.rebootNeeded, 0) << label;
      // A family name reached through a link where a user can write is there, and left
      // alone: a find that stays. A folder (or junction) of that name is no family file.
      const bool stays = !found && UserWritable(p.under) && k != Kind::Folder && k != Kind::JunctionAtPath;
      EXPECT_EQ(RunState.stayed, stays ? 1 : 0) << label;
      if (stays && RunState.stayed == 1) EXPECT_EQ(StayedAt(0).reason, StayReason::ThroughLink) << label;
    }
  }
}

// Every folder from the drive's root down belongs to someone who may be a user: a
// junction above the known folder (AppData and Local are the user's own) hides the family
// as surely as one below it, however the folder came to be named, and nothing reached
// through it changes.
TEST_F(FamilyPathsTest, AJunctionAboveTheKnownFolderHidesTheFamilyToo) {
  sim::addJunction(u"C:\\Documents and Settings", u"C:\\Users");
  sim::setShellFolder(40, u"C:\\Documents and Settings\\user");
  sim::setTempDir(u"C:\\Documents and Settings\\user\\AppData\\Local\\Temp\\");
  LearnHost();
  sim::addFile(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll", "MZ");
  sim::addFile(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", "MZ");
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_EQ(RunState.stayed, 2) << "both are there, and left alone";
  EXPECT_TRUE(sim::fileExists(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll"));
  EXPECT_TRUE(sim::fileExists(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe"));
  EXPECT_TRUE(deletedSinceStart().empty());
  EXPECT_TRUE(sim::folderExists(u"C:\\Documents and Settings"));
  EXPECT_EQ(sim::openHandles(), 0);
}

// A locked family file below a junction is not scheduled either: the boot-time list
// would carry the delete out as the system, through the junction.
TEST_F(FamilyPathsTest, NothingBelowAJunctionIsScheduledForTheBoot) {
  sim::addFile(kVictim + u"\\ah.exe", "someone else's, in use");
  sim::lockFile(kVictim + u"\\ah.exe", sim::Lock::InUse);
  sim::setTempDir(u"C:\\Tmp\\");
  sim::addJunction(u"C:\\Tmp", kVictim);
  LearnHost();
  EXPECT_EQ(CureAhnabcFamily(), 0);
  EXPECT_TRUE(sim::pendingRenames().empty());
  sim::reboot();
  EXPECT_EQ(sim::fileContent(kVictim + u"\\ah.exe"), std::string("someone else's, in use"));
}

}  // namespace
}  // namespace hc
