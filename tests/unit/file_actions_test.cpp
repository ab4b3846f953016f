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
    bool listRefused;  // Windows refuses the boot-time entry
    FileResult want;
  };
  const Case cases[] = {
      {"plain file", sim::Lock::None, true, false, false, FileResult::Done},
      {"held without sharing", sim::Lock::Exclusive, true, false, false, FileResult::AtBoot},
      {"running image", sim::Lock::InUse, true, false, false, FileResult::AtBoot},
      {"access refused", sim::Lock::None, true, true, false, FileResult::AtBoot},
      {"vanished since the probe", sim::Lock::None, false, false, false, FileResult::AtBoot},
      // A deferral is only one that Windows took: nothing waits for a reboot here.
      {"held, boot-time list refused", sim::Lock::Exclusive, true, false, true, FileResult::Refused},
  };
  for (const Case& c : cases) {
    sim::reset();
    const std::u16string path = kSys + u"anszxc07.dll";
    if (c.present) sim::addFile(path, "MZ");
    if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
    if (c.undeletable) sim::setUndeletable(path);
    if (c.listRefused) sim::failCall("MoveFileExW");

    EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), c.want) << c.label;
    EXPECT_EQ(sim::argsOf("SetFileAttributesW"), std::vector<std::string>{test::U8(path)}) << c.label;
    EXPECT_EQ(sim::argsOf("SetFileAttributesW", 1), std::vector<std::string>{"0x20"}) << c.label;
    auto pending = sim::pendingRenames();
    if (c.want == FileResult::AtBoot) {
      ASSERT_EQ(pending.size(), 1u) << c.label;
      EXPECT_EQ(pending[0].from, path);
      EXPECT_EQ(pending[0].to, u"");
      if (c.present) EXPECT_TRUE(sim::fileExists(path)) << c.label;
    } else {
      EXPECT_TRUE(pending.empty()) << c.label;
      EXPECT_EQ(sim::fileExists(path), c.want == FileResult::Refused) << c.label;
    }
    sim::reboot();
    EXPECT_EQ(sim::fileExists(path), c.undeletable || c.want == FileResult::Refused)
        << c.label << " after reboot";
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
}

TEST_F(FileActionsTest, ScheduleDeleteOnRebootOnlySchedulesAndSaysWhetherWindowsTookIt) {
  const std::u16string path = kSys + u"imm32.hx";
  sim::addFile(path, "x");
  EXPECT_TRUE(ScheduleDeleteOnReboot(path.c_str()));
  EXPECT_TRUE(sim::fileExists(path));
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(path));

  sim::addFile(path, "x");
  sim::failCall("MoveFileExW", 1, true);
  EXPECT_FALSE(ScheduleDeleteOnReboot(path.c_str()));
  EXPECT_FALSE(ScheduleMoveOnReboot((kSys + u"lpk32.dll").c_str(), (kSys + u"lpk.dll").c_str()));
  EXPECT_TRUE(sim::pendingRenames().empty());
}

TEST_F(FileActionsTest, ReplaceFileOrDeferCopiesNowOrMovesTheSourceAtBoot) {
  const std::u16string source = kSys + u"lpk32.dll";
  const std::u16string target = kSys + u"lpk.dll";
  struct Case {
    bool locked, listRefused;
    FileResult want;
  };
  for (const Case c : {Case{false, false, FileResult::Done}, Case{true, false, FileResult::AtBoot},
                       Case{true, true, FileResult::Refused}}) {
    sim::reset();
    sim::addFile(source, "clean");
    sim::addFile(target, "infected");
    if (c.locked) sim::lockFile(target, sim::Lock::InUse);
    if (c.listRefused) sim::failCall("MoveFileExW");

    EXPECT_EQ(ReplaceFileOrDefer(source.c_str(), target.c_str()), c.want);
    EXPECT_TRUE(sim::fileExists(source)) << "the source stays until the boot";
    if (!c.locked) {
      EXPECT_EQ(sim::fileContent(target), "clean");
      EXPECT_TRUE(sim::pendingRenames().empty());
      continue;
    }
    EXPECT_EQ(sim::fileContent(target), "infected");
    auto pending = sim::pendingRenames();
    if (c.listRefused) {
      EXPECT_TRUE(pending.empty());
      continue;
    }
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
      // A rename (not a move), silent, without confirmation and without an error dialog
      // of the shell's own, which would hang an unattended run.
      EXPECT_EQ(sim::argsOf("SHFileOperationW", 0), std::vector<std::string>{"4"}) << length;
      EXPECT_EQ(sim::argsOf("SHFileOperationW", 1), std::vector<std::string>{test::U8(from)});
      EXPECT_EQ(sim::argsOf("SHFileOperationW", 2), std::vector<std::string>{test::U8(to)});
      EXPECT_EQ(sim::argsOf("SHFileOperationW", 3), std::vector<std::string>{"0x414"}) << length;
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
  EXPECT_EQ(sim::argsOf("SHFileOperationW", 3), std::vector<std::string>{"0x414"})
      << "a failing rename too is asked for without the shell's error dialog";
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

  EXPECT_EQ(ReplaceFileOrDefer((kSys + u"lpk32.dll").c_str(), seen.c_str()), FileResult::AtBoot);
  EXPECT_EQ(DeleteFileOrDefer((kSys + u"anszxc07.dll").c_str(), win::FILE_ATTRIBUTE_ARCHIVE),
            FileResult::AtBoot);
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
      // The same length, only the last character differs: another folder.
      {"win7", true, u"C:\\Windows\\system33\\y.dll", u"C:\\Windows\\system33\\y.dll"},
      {"win7", true, u"C:\\Windows\\systen32\\y.dll", u"C:\\Windows\\systen32\\y.dll"},
      {"win7", true, u"D:\\Windows\\system32\\y.dll", u"D:\\Windows\\system32\\y.dll"},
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

// On a 64-bit host a name that cannot be told must not be scheduled under the 32-bit
// view's spelling: the native boot-time worker would read it as the 64-bit folder.
TEST_F(FileActionsTest, A64BitHostWhoseFolderNamesCannotBeHadSchedulesNothing) {
  for (const char* failing : {"GetSystemWow64DirectoryW", "GetSystemDirectoryW"}) {
    sim::reset();
    sim::setHost64(true);
    sim::setVersion(*sim::namedVersion("win7", true));
    const std::u16string path = kSys + u"anszxc07.dll";
    sim::addFile(path, "family");
    sim::lockFile(path, sim::Lock::InUse);
    sim::failCall(failing, 1, true);
    char16_t out[260];
    EXPECT_FALSE(BootTimePath(path.c_str(), out)) << failing;
    EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), FileResult::Refused)
        << failing;
    EXPECT_TRUE(sim::pendingRenames().empty()) << failing;
  }
  // A 32-bit host fails the call as not implemented: its paths stay as they are.
  sim::reset();
  const std::u16string path = kSys + u"anszxc07.dll";
  sim::addFile(path, "family");
  sim::lockFile(path, sim::Lock::InUse);
  EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), FileResult::AtBoot);
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  EXPECT_EQ(sim::pendingRenames()[0].from, path);
}

}  // namespace
}  // namespace hc
