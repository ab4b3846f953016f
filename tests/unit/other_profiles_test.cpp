// Every account of the PC: the family's files in the folders of every other user profile
// of the machine's profile list go as the runner's own do, and nothing else of anyone's.
// The folders come from the profile list and the user's loaded hive, never from the
// runner's environment, and a folder a user's hive names counts only below his profile.
#include "env/profiles.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;
using test::kCleared;
using test::kNothingFound;
using test::kNotCured;

// ---- The rules, one table each ----

TEST(ProfileRules, OnlyAUserSidOfTheListIsAnotherAccount) {
  const struct {
    const char16_t* name;
    bool user;
  } cases[] = {
      {u"S-1-5-21-1004336348-1177238915-682003330-1001", true},
      {u"S-1-5-21-0-0-0-1000", true},
      {u"S-1-5-18", false},                       // the system account
      {u"S-1-5-19", false},                       // local service
      {u"S-1-5-21-1-2-3-1001.bak", false},        // a copy Windows keeps of a broken entry
      {u"S-1-5-21-", false},
      {u"S-1-5-21-1-2-3-", false},
      {u"S-1-5-21-1--2", false},
      {u"s-1-5-21-1-2-3-1001", false},             // the list names them in capitals
      {u"S-1-5-21-1-2-3-1001 ", false},
      {u"S-1-5-211-2-3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUserSid(c.name), c.user) << U8(c.name);
}

TEST(ProfileRules, SidTextReadsWindowsLayout) {
  // S-1-5-21-1004336348-1177238915-682003330-1001
  const win::BYTE sid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xDC, 0xF4, 0xDC, 0x3B,
                           0x83, 0x3D, 0x2B, 0x46, 0x82, 0x8B, 0xA6, 0x28, 0xE9, 3, 0, 0};
  WCHAR text[kSidChars];
  ASSERT_TRUE(SidText(sid, text));
  EXPECT_EQ(U8(text), "S-1-5-21-1004336348-1177238915-682003330-1001");
  const win::BYTE system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  ASSERT_TRUE(SidText(system, text));
  EXPECT_EQ(U8(text), "S-1-5-18");
  const win::BYTE revision2[] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_FALSE(SidText(revision2, text));
  EXPECT_EQ(text[0], 0);
}

TEST(ProfileRules, ProfileFolderReplacesOnlyTheMachinesOwnFolders) {
  const struct {
    const char16_t* image;
    const char* want;  // null: no folder
  } cases[] = {
      {u"%SystemDrive%\\Users\\hana", "C:\\Users\\hana"},
      {u"%systemdrive%\\Documents and Settings\\hana\\", "C:\\Documents and Settings\\hana"},
      {u"%SystemRoot%\\ServiceProfiles\\x", "C:\\WINNT\\ServiceProfiles\\x"},
      {u"D:\\Profiles\\jun", "D:\\Profiles\\jun"},
      {u"%USERPROFILE%\\x", nullptr},        // the runner's, not the user's
      {u"%HOMEDRIVE%\\Users\\hana", nullptr},
      {u"C:\\Users\\%USERNAME%", nullptr},
      {u"Users\\hana", nullptr},             // relative: would name a file below the current folder
      {u"\\\\server\\profiles\\hana", nullptr},
      {u"C:\\Users\\..\\Windows", nullptr},
      {u"C:\\Users\\hana:stream", nullptr},
      {u"C:\\", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    WCHAR out[win::MAX_PATH];
    const bool got = ProfileFolder(c.image, u"C:\\WINNT\\system32", u"C:\\WINNT", out);
    EXPECT_EQ(got, c.want != nullptr) << U8(c.image);
    EXPECT_EQ(U8(out), c.want ? c.want : "") << U8(c.image);
  }
}

TEST(ProfileRules, AHiveFolderCountsOnlyBelowThatProfile) {
  const struct {
    const char16_t* value;
    const char* want;  // null: not taken
  } cases[] = {
      {u"%USERPROFILE%\\AppData\\Local\\Temp", "C:\\Users\\hana\\AppData\\Local\\Temp"},
      {u"%userprofile%\\Local Settings\\Temp\\", "C:\\Users\\hana\\Local Settings\\Temp"},
      {u"C:\\Users\\hana\\Temp2", "C:\\Users\\hana\\Temp2"},
      {u"c:\\users\\HANA\\Temp2", "C:\\Users\\hana\\Temp2"},
      {u"C:\\Windows\\Temp", nullptr},              // a folder of the administrators'
      {u"C:\\Users\\hanako\\Temp", nullptr},        // another profile that starts alike
      {u"%USERPROFILE%\\..\\..\\Windows", nullptr},
      {u"%USERPROFILE%\\.\\Temp", nullptr},
      {u"%USERPROFILE%\\Temp:x", nullptr},
      {u"%SystemRoot%\\Temp", nullptr},            // nothing but the profile is expanded
      {u"%USERPROFILE%\\%TEMP%", nullptr},
      {u"%USERPROFILE%", nullptr},                 // the profile itself is no temporary folder
      {u"Temp", nullptr},
  };
  for (const auto& c : cases) {
    WCHAR out[win::MAX_PATH];
    EXPECT_EQ(HiveFolder(c.value, u"C:\\Users\\hana", out), c.want != nullptr) << U8(c.value);
    EXPECT_EQ(U8(out), c.want ? c.want : "") << U8(c.value);
  }
}

// ---- Whole runs over the profile kinds ----

const std::u16string kHana = u"S-1-5-21-7-7-7-1001";

enum class Kind {
  RunnerOnly,     // a folder like a profile's, but in no profile list entry
  Loaded,         // a second profile whose hive is loaded
  Unloaded,       // a second profile whose hive is not loaded: the generation's defaults
  OtherDrive,     // a profile on D:
  Junction,       // a profile folder reached through a junction
  SystemSid,      // a service's profile in the list
  BakSid,         // a ".bak" copy of an entry
  HiveElsewhere,  // a loaded hive naming its temporary and cache folders elsewhere below the profile
  HiveOutside,    // ... outside the profile, in a folder of the administrators'
  HiveThroughLink,  // ... below the profile, but through a junction
  TempBeforeTmp,  // the hive's TEMP where TMP names another folder: TMP counts
};

struct Where {
  std::u16string folder;  // the folder the family's file is planted in
  bool removed;           // the run removes it
};

// Sets the host up for one kind and says where a family file of the given folder kind
// ("profile", "temp", "cache") lies and whether the run must remove it.
Where PlantProfile(Kind kind, const std::string& folderKind) {
  const auto sub = [&](const std::u16string& profile) {
    if (folderKind == "profile") return profile;
    if (folderKind == "temp") return profile + u"\\AppData\\Local\\Temp";
    return profile + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
  };
  const std::u16string hive = kHana + (folderKind == "cache"
                                           ? u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
                                           : u"\\Environment");
  const std::u16string valueName = folderKind == "cache" ? u"Cache" : u"TMP";
  switch (kind) {
    case Kind::RunnerOnly:
      return {sub(u"C:\\Users\\hana"), false};
    case Kind::Loaded:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
      return {sub(u"C:\\Users\\hana"), true};
    case Kind::Unloaded:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", false);
      return {sub(u"C:\\Users\\hana"), true};
    case Kind::OtherDrive:
      sim::addProfile(kHana, u"D:\\Profiles\\hana", u"D:\\Profiles\\hana", true);
      return {sub(u"D:\\Profiles\\hana"), true};
    case Kind::Junction:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"", true);
      sim::addFolder(u"D:\\Moved\\hana");
      sim::addJunction(u"C:\\Users\\hana", u"D:\\Moved\\hana");
      return {sub(u"C:\\Users\\hana"), false};
    case Kind::SystemSid:
      sim::addProfile(u"S-1-5-19", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", false);
      return {sub(u"C:\\Users\\hana"), false};
    case Kind::BakSid:
      sim::addProfile(kHana + u".bak", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", false);
      return {sub(u"C:\\Users\\hana"), false};
    case Kind::HiveElsewhere:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
      if (folderKind == "profile") return {u"C:\\Users\\hana", true};
      sim::setStringValue(win::HKEY_USERS, hive, valueName, u"%USERPROFILE%\\Elsewhere", true);
      return {u"C:\\Users\\hana\\Elsewhere", true};
    case Kind::HiveOutside:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
      if (folderKind == "profile") return {u"C:\\Users\\hana", true};
      sim::setStringValue(win::HKEY_USERS, hive, valueName, u"C:\\Program Files\\Tool", true);
      return {u"C:\\Program Files\\Tool", false};
    case Kind::HiveThroughLink:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
      if (folderKind == "profile") return {u"C:\\Users\\hana", true};
      sim::addFolder(u"C:\\Program Files\\Tool");
      sim::addJunction(u"C:\\Users\\hana\\Linked", u"C:\\Program Files\\Tool");
      sim::setStringValue(win::HKEY_USERS, hive, valueName, u"%USERPROFILE%\\Linked", true);
      return {u"C:\\Users\\hana\\Linked", false};
    case Kind::TempBeforeTmp:
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
      if (folderKind != "temp") return {sub(u"C:\\Users\\hana"), true};
      sim::setStringValue(win::HKEY_USERS, hive, u"TMP", u"%USERPROFILE%\\One", true);
      sim::setStringValue(win::HKEY_USERS, hive, u"TEMP", u"%USERPROFILE%\\Two", true);
      return {u"C:\\Users\\hana\\Two", false};
  }
  return {};
}

struct Target {
  const char* folderKind;
  const char16_t* name;  // below the folder
};

const Target kTargets[] = {
    {"profile", u"Microsoft\\smx4pnp.dll"},  {"profile", u"Microsoft\\smax2e8c0.tmp"},
    {"profile", u"Microsoft\\v3smx4pnp.dll"}, {"profile", u"Microsoft\\fv3smx4pnp.log"},
    {"profile", u"Microsoft\\ev3smx4pnp.dll"}, {"profile", u"Microsoft\\aev3smx4pnp.log"},
    {"profile", u"Microsoft\\bev3smx4pnp.dll"}, {"temp", u"ah.exe"},
    {"temp", u"ah1.rar"},                    {"temp", u"105703_fer.temp"},
    {"cache", u"ma[1].exe"},                 {"cache", u"tt[1].exe"},
};

class OtherProfilesTest : public HostTest {};

TEST_F(OtherProfilesTest, EachUserBoundTargetInEachKindOfProfile) {
  const struct {
    const char* label;
    Kind kind;
  } kinds[] = {
      {"runner only", Kind::RunnerOnly},       {"loaded", Kind::Loaded},
      {"unloaded", Kind::Unloaded},            {"on D:", Kind::OtherDrive},
      {"through a junction", Kind::Junction},  {"system SID", Kind::SystemSid},
      {".bak SID", Kind::BakSid},              {"hive folder elsewhere", Kind::HiveElsewhere},
      {"hive folder outside", Kind::HiveOutside}, {"hive folder through a link", Kind::HiveThroughLink},
      {"TEMP after TMP", Kind::TempBeforeTmp},
  };
  for (const Target& target : kTargets) {
    for (const auto& k : kinds) {
      sim::reset();
      test::FreshProcess();
      test::PlantCleanLibraries();
      const Where where = PlantProfile(k.kind, target.folderKind);
      const std::u16string path = where.folder + u"\\" + target.name;
      const std::string label = U8(path) + ", " + k.label;
      sim::addFile(path, "family");
      const auto hiveFiles = sim::allFiles();

      EXPECT_EQ(RunCleaner(), 0) << label;

      EXPECT_EQ(sim::fileExists(path), !where.removed) << label;
      if (!where.removed) EXPECT_EQ(sim::fileContent(path), "family") << label;
      for (const auto& file : hiveFiles)
        if (file.size() > 10 && U8(file).find("NTUSER.DAT") != std::string::npos)
          EXPECT_EQ(sim::fileContent(file), "regf") << label << ": the hive file stays as it was";
      std::vector<std::u16string> boxes;
      for (const auto& b : sim::boxes()) boxes.push_back(b.text);
      // Whatever of the family's was removed, in whichever profile, is a cure; a family
      // name in a profile behind a link is there and left alone: a find that stays.
      const bool stays = k.kind == Kind::Junction;
      EXPECT_EQ(boxes, std::vector<std::u16string>{where.removed ? kCleared : stays ? kNotCured : kNothingFound})
          << label;
      // Nothing of a user's is ever put on the boot-time list by its own name.
      EXPECT_TRUE(sim::pendingRenames().empty()) << label;
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
  }
}

// A localized XP names its folders in its own language: the runner's own names them for
// every profile whose hive is not loaded.
TEST_F(OtherProfilesTest, ALocalizedXpsFolderNamesComeFromTheRunnersOwn) {
  sim::setVersion(*sim::namedVersion("winxp", false));
  sim::setTempDir(u"C:\\Documents and Settings\\admin\\Lokale Einstellungen\\Temp\\");
  sim::setShellFolder(0x28, u"C:\\Documents and Settings\\admin");
  sim::setShellFolder(0x20, u"C:\\Documents and Settings\\admin\\Lokale Einstellungen\\Temporary Internet Files");
  sim::addFolder(u"C:\\Documents and Settings\\admin\\Lokale Einstellungen\\Temp");
  test::PlantCleanLibraries("winxp");
  sim::addProfile(kHana, u"%SystemDrive%\\Documents and Settings\\hana", u"C:\\Documents and Settings\\hana", false);
  const std::u16string local = u"C:\\Documents and Settings\\hana\\Lokale Einstellungen\\";
  sim::addFile(local + u"Temp\\ah.exe", "family");
  sim::addFile(local + u"Temporary Internet Files\\ma[1].exe", "family");
  // The English defaults are not this host's folders; nothing there is taken for one.
  sim::addFile(u"C:\\Documents and Settings\\hana\\Local Settings\\Temp\\ah.exe", "someone's");

  RunCleaner();

  EXPECT_FALSE(sim::fileExists(local + u"Temp\\ah.exe"));
  EXPECT_FALSE(sim::fileExists(local + u"Temporary Internet Files\\ma[1].exe"));
  EXPECT_TRUE(sim::fileExists(u"C:\\Documents and Settings\\hana\\Local Settings\\Temp\\ah.exe"));
}

// A find in another user's profile never stops the chain, removed or staying: the
// runner's own ahnabc files, which the second routine removes, go in the same run.
TEST_F(OtherProfilesTest, AFindInAnotherProfileNeverStopsTheChain) {
  const struct {
    const char* label;
    sim::Lock lock;
    const std::u16string& box;
  } cases[] = {
      {"removed", sim::Lock::None, kCleared},
      {"held by another program", sim::Lock::Exclusive, test::kNotCured},
  };
  for (const auto& c : cases) {
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
    sim::addFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", "family");
    if (c.lock != sim::Lock::None) sim::lockFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", c.lock);
    sim::addFile(u"C:\\Windows\\system32\\ahnabc.exe", "family");
    const DWORD rundll = sim::addProcess(u"rundll32.exe");

    RunCleaner();

    EXPECT_EQ(sim::fileExists(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll"), c.lock != sim::Lock::None) << c.label;
    EXPECT_FALSE(sim::fileExists(u"C:\\Windows\\system32\\ahnabc.exe")) << c.label;
    // The helper hosts go for the runner's own find (ahnabc).
    EXPECT_FALSE(sim::processRunning(rundll)) << c.label;
    ASSERT_EQ(sim::boxes().size(), 1u) << c.label;
    EXPECT_EQ(sim::boxes()[0].text, c.box) << c.label;
  }
}

// The helper hosts are ended for a routine's own find only: a file any user can plant in
// his profile must not end every rundll32 host of the PC.
TEST_F(OtherProfilesTest, AnotherProfilesFindEndsNoHelperHost) {
  test::PlantCleanLibraries();
  sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
  sim::addFile(u"C:\\Users\\hana\\AppData\\Local\\Temp\\ah.exe", "family");
  const DWORD rundll = sim::addProcess(u"rundll32.exe");

  RunCleaner();

  EXPECT_FALSE(sim::fileExists(u"C:\\Users\\hana\\AppData\\Local\\Temp\\ah.exe"));
  EXPECT_TRUE(sim::processRunning(rundll));
}

// The runner's own paths come first, in their order, exactly as on a PC of one account:
// the other profiles' only follow.
TEST_F(OtherProfilesTest, TheRunnersOwnProbesComeFirstAndUnchanged) {
  test::PlantCleanLibraries();
  RunCleaner();
  const std::vector<std::string> alone = sim::argsOf("PathFileExistsW");

  sim::reset();
  test::FreshProcess();
  test::PlantCleanLibraries();
  sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
  RunCleaner();
  const std::vector<std::string> both = sim::argsOf("PathFileExistsW");

  std::vector<std::string> own;
  for (const auto& p : both)
    if (p.find("\\Users\\hana") == std::string::npos) own.push_back(p);
  EXPECT_EQ(own, alone);
  EXPECT_GT(both.size(), alone.size());
}

// A hive that is not loaded is never loaded, and no handle into another user's hive or
// profile is open while the box waits: a held hive cannot unload at logoff.
TEST_F(OtherProfilesTest, NoHiveIsLoadedAndNothingOfAUsersIsHeldAtTheBox) {
  test::PlantCleanLibraries();
  sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
  sim::addProfile(u"S-1-5-21-7-7-7-1002", u"%SystemDrive%\\Users\\mina", u"C:\\Users\\mina", false);
  sim::addFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", "family");
  sim::addFile(u"C:\\Users\\mina\\Microsoft\\smx4pnp.dll", "family");
  struct Seen {
    int boxes = 0;
    int openAtBox = -1;
  } seen;
  sim::setCallHook(
      [](void* context, const char* name, std::uint64_t) {
        auto& s = *static_cast<Seen*>(context);
        if (std::string(name) != "MessageBoxW") return;
        ++s.boxes;
        s.openAtBox = sim::openHandles();
      },
      &seen);

  RunCleaner();
  sim::setCallHook(nullptr);

  EXPECT_EQ(seen.boxes, 1);
  EXPECT_EQ(seen.openAtBox, 0);
  EXPECT_FALSE(sim::fileExists(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll"));
  EXPECT_FALSE(sim::fileExists(u"C:\\Users\\mina\\Microsoft\\smx4pnp.dll"));
  EXPECT_FALSE(sim::keyExists(win::HKEY_USERS, u"S-1-5-21-7-7-7-1002"));
  for (const auto& op : sim::ops()) EXPECT_EQ(op.name.find("RegLoadKey"), std::string::npos) << op.name;
}

// The profile list is read once, at the start: a profile listed during the run is the
// next run's.
TEST_F(OtherProfilesTest, TheListIsReadOnceAtTheStart) {
  test::PlantCleanLibraries();
  sim::addFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", "family");
  struct Late {
    bool added = false;
  } late;
  sim::setCallHook(
      [](void* context, const char* name, std::uint64_t) {
        auto& l = *static_cast<Late*>(context);
        if (l.added || std::string(name) != "CreateToolhelp32Snapshot") return;
        l.added = true;
        sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"", true);
      },
      &late);

  RunCleaner();
  sim::setCallHook(nullptr);

  EXPECT_TRUE(late.added);
  EXPECT_TRUE(sim::fileExists(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll"));
}

}  // namespace
}  // namespace hc

namespace hc {
namespace {

// ---- The registry of other users ----

const std::u16string kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string kClassId = u"{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";

// The family's autostart values go from every loaded hive; a neighbour stays, and a hive
// that is not loaded is not loaded to look.
TEST_F(OtherProfilesTest, FamilyValuesGoFromEveryLoadedHive) {
  test::PlantCleanLibraries();
  const std::u16string mina = u"S-1-5-21-7-7-7-1002";
  sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
  sim::addProfile(mina, u"%SystemDrive%\\Users\\mina", u"C:\\Users\\mina", false);
  for (const char16_t* name : {u"smx4pnp", u"anhxox", u"nvsvc", u"loopsos", u"V3smx4pnp", u"FV3sos", u"EV3sos",
                               u"AEV3sos", u"BEV3sos"})
    sim::setStringValue(win::HKEY_USERS, kHana + u"\\" + kRun, name, u"rundll32 x.dll", true);
  sim::setStringValue(win::HKEY_USERS, kHana + u"\\" + kRun, u"Tool", u"tool.exe", true);

  RunCleaner();

  for (const char16_t* name : {u"smx4pnp", u"anhxox", u"nvsvc", u"loopsos", u"V3smx4pnp", u"FV3sos", u"EV3sos",
                               u"AEV3sos", u"BEV3sos"})
    EXPECT_FALSE(sim::value(win::HKEY_USERS, kHana + u"\\" + kRun, name).has_value()) << U8(name);
  EXPECT_TRUE(sim::value(win::HKEY_USERS, kHana + u"\\" + kRun, u"Tool").has_value());
  EXPECT_FALSE(sim::keyExists(win::HKEY_USERS, mina));
  ASSERT_EQ(sim::boxes().size(), 1u);
  EXPECT_EQ(sim::boxes()[0].text, kCleared);
}

// A link on the way to a user's Run key, the runner's own too, is never followed: the
// value it leads to is someone else's, and it stays, a find that stays.
TEST_F(OtherProfilesTest, ALinkOnTheWayToAUsersRunKeyIsNeverFollowed) {
  const struct {
    const char* label;
    HKEY root;
    std::u16string link;  // the key that is a link, below root
  } cases[] = {
      {"the runner's Run key", win::HKEY_CURRENT_USER, kRun},
      {"another user's Run key", win::HKEY_USERS, kHana + u"\\" + kRun},
      {"another user's Software", win::HKEY_USERS, kHana + u"\\Software"},
  };
  for (const auto& c : cases) {
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    if (c.root == win::HKEY_USERS) {
      // A loaded hive with nothing below it yet: the link is its first key.
      sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", false);
      sim::addKey(win::HKEY_USERS, kHana, true);
    }
    // The link's target holds, where the link leads the Run key, a value of the family's
    // name: a program's own key.
    const std::u16string target = u"SOFTWARE\\Vendor";
    const std::u16string run = c.root == win::HKEY_USERS ? kHana + u"\\" + kRun : kRun;
    const std::u16string rest = run.substr(c.link.size());
    sim::setStringValue(win::HKEY_LOCAL_MACHINE, target + rest, u"loopsos", u"the vendor's", true);
    sim::addRegistryLink(c.root, c.link, win::HKEY_LOCAL_MACHINE, target, true);

    RunCleaner();

    EXPECT_TRUE(sim::value(win::HKEY_LOCAL_MACHINE, target + rest, u"loopsos").has_value()) << c.label;
    EXPECT_TRUE(sim::isRegistryLink(c.root, c.link)) << c.label;
    ASSERT_EQ(sim::boxes().size(), 1u) << c.label;
    EXPECT_EQ(sim::boxes()[0].text, test::kNotCured) << c.label;
  }
}

// Another user's own classes are taken in the view the runner's 32-bit HKEY_CLASSES_ROOT
// gives: on a 64-bit host a 64-bit program's class of that id stays.
TEST_F(OtherProfilesTest, AnotherUsersClassGoesInTheRunnersView) {
  for (const bool host64 : {false, true}) {
    sim::reset();
    test::FreshProcess();
    sim::setHost64(host64);
    test::PlantCleanLibraries();
    sim::addProfile(kHana, u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
    const std::u16string view = kHana + (host64 ? u"_Classes\\Wow6432Node\\CLSID\\" : u"_Classes\\CLSID\\") + kClassId;
    sim::setStringValue(win::HKEY_USERS, view + u"\\InprocServer32", u"", u"C:\\Users\\hana\\ahnabc0.dll", true);
    if (host64)
      sim::setStringValue(win::HKEY_USERS, kHana + u"_Classes\\CLSID\\" + kClassId + u"\\InprocServer32", u"",
                          u"C:\\Program Files\\Other\\x64.dll", true);

    RunCleaner();

    EXPECT_FALSE(sim::keyExists(win::HKEY_USERS, view, true)) << host64;
    if (host64) EXPECT_TRUE(sim::keyExists(win::HKEY_USERS, kHana + u"_Classes\\CLSID\\" + kClassId, true));
    ASSERT_EQ(sim::boxes().size(), 1u) << host64;
    EXPECT_EQ(sim::boxes()[0].text, kCleared) << host64;
  }
}

}  // namespace
}  // namespace hc
