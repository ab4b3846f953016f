#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;

const std::u16string kSys = u"C:\\Windows\\system32\\";

class FileActionsTest : public HostTest {};

TEST_F(FileActionsTest, DeleteFileOrDeferDeletesNowOrAtBoot) {
  struct Case {
    const char* label;
    sim::Lock lock;
    bool present;
    bool undeletable;
    bool deferred;
  };
  const Case cases[] = {
      {"plain file", sim::Lock::None, true, false, false},
      {"held without sharing", sim::Lock::Exclusive, true, false, true},
      {"running image", sim::Lock::InUse, true, false, true},
      {"access refused", sim::Lock::None, true, true, true},
      {"vanished since the probe", sim::Lock::None, false, false, true},
  };
  for (const Case& c : cases) {
    sim::reset();
    const std::u16string path = kSys + u"anszxc07.dll";
    if (c.present) sim::addFile(path, "MZ");
    if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
    if (c.undeletable) sim::setUndeletable(path);

    EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), c.deferred) << c.label;
    EXPECT_EQ(sim::argsOf("SetFileAttributesW"), std::vector<std::string>{test::U8(path)}) << c.label;
    EXPECT_EQ(sim::argsOf("SetFileAttributesW", 1), std::vector<std::string>{"0x20"}) << c.label;
    auto pending = sim::pendingRenames();
    if (c.deferred) {
      ASSERT_EQ(pending.size(), 1u) << c.label;
      EXPECT_EQ(pending[0].from, path);
      EXPECT_EQ(pending[0].to, u"");
      if (c.present) EXPECT_TRUE(sim::fileExists(path)) << c.label;
    } else {
      EXPECT_TRUE(pending.empty()) << c.label;
      EXPECT_FALSE(sim::fileExists(path)) << c.label;
    }
    sim::reboot();
    EXPECT_EQ(sim::fileExists(path), c.undeletable) << c.label << " after reboot";
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
}

TEST_F(FileActionsTest, ScheduleDeleteOnRebootOnlySchedules) {
  const std::u16string path = kSys + u"imm32.hx";
  sim::addFile(path, "x");
  ScheduleDeleteOnReboot(path.c_str());
  EXPECT_TRUE(sim::fileExists(path));
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(path));
}

TEST_F(FileActionsTest, ReplaceFileOrDeferCopiesNowOrMovesTheSourceAtBoot) {
  const std::u16string source = kSys + u"lpk32.dll";
  const std::u16string target = kSys + u"lpk.dll";
  for (bool locked : {false, true}) {
    sim::reset();
    sim::addFile(source, "clean");
    sim::addFile(target, "infected");
    if (locked) sim::lockFile(target, sim::Lock::InUse);

    EXPECT_EQ(ReplaceFileOrDefer(source.c_str(), target.c_str()), locked);
    EXPECT_TRUE(sim::fileExists(source)) << "the source stays until the boot";
    if (!locked) {
      EXPECT_EQ(sim::fileContent(target), "clean");
      EXPECT_TRUE(sim::pendingRenames().empty());
      continue;
    }
    EXPECT_EQ(sim::fileContent(target), "infected");
    auto pending = sim::pendingRenames();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].from, source);
    EXPECT_EQ(pending[0].to, target);
    sim::reboot();
    EXPECT_EQ(sim::fileContent(target), "clean");
    EXPECT_FALSE(sim::fileExists(source)) << "the boot-time move takes the source itself";
  }
}

TEST_F(FileActionsTest, ShellRenameFileAcceptsWhatFitsItsListAndRefusesTheRest) {
  for (size_t length : {20u, 258u, 259u}) {
    sim::reset();
    // Folder plus name to the wanted length.
    std::u16string folder = u"C:\\" + std::u16string(length - 3 - 10, u'f');
    std::u16string from = folder + u"\\imm32.dll";
    std::u16string to = folder + u"\\imm32.hx_";
    ASSERT_EQ(from.size(), length);
    sim::addFile(from, "bad");
    const int result = ShellRenameFile(from.c_str(), to.c_str());
    if (length <= 258) {
      EXPECT_EQ(result, 1) << length;
      EXPECT_TRUE(sim::fileExists(to)) << length;
      EXPECT_FALSE(sim::fileExists(from)) << length;
    } else {
      EXPECT_EQ(result, 0) << length;
      EXPECT_TRUE(sim::argsOf("SHFileOperationW").empty()) << "the shell must not be asked";
      EXPECT_TRUE(sim::fileExists(from));
    }
  }
}

TEST_F(FileActionsTest, ShellRenameFileReportsTheShellsFailure) {
  const std::u16string from = kSys + u"imm32.dll";
  const std::u16string to = kSys + u"imm32.hx";
  EXPECT_EQ(ShellRenameFile(from.c_str(), to.c_str()), 0);  // nothing to rename
}

TEST_F(FileActionsTest, ProbeFileSize) {
  struct Case {
    const char* label;
    bool present;
    std::uint32_t size;
    sim::Lock lock;
    bool unreadable;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"missing", false, 0, sim::Lock::None, false, 0},
      {"empty", true, 0, sim::Lock::None, false, 0},
      {"sized", true, 118272, sim::Lock::None, false, 118272},
      {"running image", true, 26625, sim::Lock::InUse, false, 26625},
      {"held without sharing", true, 5000, sim::Lock::Exclusive, false, 0},
      {"unreadable", true, 5000, sim::Lock::None, true, 0},
  };
  for (const Case& c : cases) {
    sim::reset();
    const std::u16string path = kSys + u"imm32.dll";
    if (c.present) sim::addFileOfSize(path, c.size);
    if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
    if (c.unreadable) sim::setUnreadable(path);
    EXPECT_EQ(ProbeFileSize(path.c_str()), c.want) << c.label;
    EXPECT_EQ(sim::argsOf("_wfopen", 1), std::vector<std::string>{"r"}) << c.label;
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
  // A folder is not a file.
  EXPECT_EQ(ProbeFileSize(u"C:\\Windows\\system32"), 0u);
}

TEST_F(FileActionsTest, OnA64BitHostBootTimeWorkNamesTheRealSystemFolder) {
  // The boot-time worker is native and reads system32 as the 64-bit folder: the entries
  // must name SysWOW64, or the 64-bit files of the same names would go.
  sim::setHost64(true);
  sim::setVersion(*sim::namedVersion("win7", true));
  const std::u16string seen = kSys + u"lpk.dll";
  sim::addFile(seen, "32-bit, infected");
  sim::addFile(u"C:\\Windows\\system32\\lpk.dll", "64-bit, healthy", true);
  sim::addFile(kSys + u"lpk32.dll", "32-bit, clean");
  sim::addFile(kSys + u"anszxc07.dll", "family");
  sim::addFile(u"C:\\Windows\\system32\\anszxc07.dll", "64-bit namesake", true);
  sim::lockFile(seen, sim::Lock::InUse);
  sim::lockFile(kSys + u"anszxc07.dll", sim::Lock::InUse);

  EXPECT_TRUE(ReplaceFileOrDefer((kSys + u"lpk32.dll").c_str(), seen.c_str()));
  EXPECT_TRUE(DeleteFileOrDefer((kSys + u"anszxc07.dll").c_str(), win::FILE_ATTRIBUTE_ARCHIVE));
  const std::u16string temp = u"C:\\Users\\user\\AppData\\Local\\Temp\\\\ah.exe";
  ScheduleDeleteOnReboot(temp.c_str());
  auto pending = sim::pendingRenames();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].from, u"C:\\Windows\\SysWOW64\\lpk32.dll");
  EXPECT_EQ(pending[0].to, u"C:\\Windows\\SysWOW64\\lpk.dll");
  EXPECT_EQ(pending[1].from, u"C:\\Windows\\SysWOW64\\anszxc07.dll");
  EXPECT_EQ(pending[2].from, temp) << "other folders are not redirected";

  sim::reboot();
  EXPECT_EQ(sim::fileContent(seen), "32-bit, clean");
  EXPECT_FALSE(sim::fileExists(kSys + u"anszxc07.dll"));
  EXPECT_EQ(sim::fileContent(u"C:\\Windows\\system32\\lpk.dll", true), "64-bit, healthy");
  EXPECT_EQ(sim::fileContent(u"C:\\Windows\\system32\\anszxc07.dll", true), "64-bit namesake");
}

TEST_F(FileActionsTest, BootTimePathLeavesOtherPathsAlone) {
  struct Case {
    const char* version;
    bool host64;
    std::u16string path, want;
  };
  const Case cases[] = {
      {"win7", false, kSys + u"x.dll", kSys + u"x.dll"},  // 32-bit Windows: the call fails
      {"win2k", false, kSys + u"x.dll", kSys + u"x.dll"},  // Windows 2000 lacks the call
      {"win7", true, kSys + u"x.dll", u"C:\\Windows\\SysWOW64\\x.dll"},
      {"win7", true, u"c:\\WINDOWS\\SYSTEM32\\x.dll", u"C:\\Windows\\SysWOW64\\x.dll"},
      {"win7", true, u"C:\\Windows\\system32x\\y.dll", u"C:\\Windows\\system32x\\y.dll"},
      {"win7", true, u"C:\\Windows\\lpk.dll", u"C:\\Windows\\lpk.dll"},
      {"win7", true, u"C:\\Windows\\system32", u"C:\\Windows\\system32"},
  };
  for (const Case& c : cases) {
    sim::reset();
    sim::setHost64(c.host64);
    sim::setVersion(*sim::namedVersion(c.version, c.host64));
    char16_t out[260];
    ASSERT_TRUE(BootTimePath(c.path.c_str(), out)) << c.version << " " << test::U8(c.path);
    EXPECT_EQ(std::u16string(out), c.want) << c.version << " " << test::U8(c.path);
  }
}

}  // namespace
}  // namespace hc
