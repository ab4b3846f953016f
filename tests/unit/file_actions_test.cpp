#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;

// Ends in a separator, so names are appended directly. On a 64-bit host this spelling stands for
// the 32-bit view of the folder, not the one the boot-time worker sees.
const std::u16string kSys = u"C:\\Windows\\system32\\";

class FileActionsTest : public HostTest {};

// Each outcome has its own evidence: Done means the file is gone and nothing is pending, AtBoot
// means exactly one entry for the path, Refused means the file is still there with nothing
// pending.
TEST_F(FileActionsTest, DeleteFileOrDeferDeletesNowOrAtBoot) {
  struct Case {
    const char* label;
    sim::Lock lock;
    // False plants no file at all. The deletion then fails, and the expected answer is still a
    // boot-time entry, not Done.
    bool present;
    // Holds now and at boot alike: the entry is taken, yet the file is expected to outlive the
    // reboot. AtBoot therefore promises an entry, not a successful deletion.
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
    // Fails the call that makes the boot-time entry, which turns a held file from AtBoot into
    // Refused.
    if (c.listRefused) sim::failCall("MoveFileExW");

    EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), c.want) << c.label;
    // One attribute call is expected whatever the outcome, even for the file that is no longer
    // there.
    EXPECT_EQ(sim::argsOf("SetFileAttributesW"), std::vector<std::string>{test::U8(path)}) << c.label;
    // 0x20 is FILE_ATTRIBUTE_ARCHIVE, the second argument given above, so the caller's attributes
    // must reach Windows unchanged.
    EXPECT_EQ(sim::argsOf("SetFileAttributesW", 1), std::vector<std::string>{"0x20"}) << c.label;
    auto pending = sim::pendingRenames();
    if (c.want == FileResult::AtBoot) {
      // An assertion, because pending[0] is read next. Its failure leaves the whole test, so later
      // cases do not run.
      ASSERT_EQ(pending.size(), 1u) << c.label;
      EXPECT_EQ(pending[0].from, path);
      EXPECT_EQ(pending[0].to, u"");
      if (c.present) EXPECT_TRUE(sim::fileExists(path)) << c.label;
    } else {
      EXPECT_TRUE(pending.empty()) << c.label;
      EXPECT_EQ(sim::fileExists(path), c.want == FileResult::Refused) << c.label;
    }
    sim::reboot();
    // Example: "access refused" ends in AtBoot but survives the boot, while "running image" also
    // ends in AtBoot and is gone after it.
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

  // The reboot above removed the file, so it is planted again for the refusal half.
  sim::addFile(path, "x");
  // The failure has to last for two scheduling calls, the deletion and the move below.
  sim::failCall("MoveFileExW", 1, true);
  EXPECT_FALSE(ScheduleDeleteOnReboot(path.c_str()));
  EXPECT_FALSE(ScheduleMoveOnReboot((kSys + u"lpk32.dll").c_str(), (kSys + u"lpk.dll").c_str()));
  // Also depends on the reboot having used up the entry made in the first half.
  EXPECT_TRUE(sim::pendingRenames().empty());
}

// The library is never written in place: at every road it is its old bytes or the
// complete clean copy, and the source stays where it is.
TEST_F(FileActionsTest, ReplaceFileOrDeferPutsOnlyAWholeStagingCopyOverTheTarget) {
  const std::u16string source = kSys + u"lpk32.dll";
  const std::u16string target = kSys + u"lpk.dll";
  const std::u16string staging = kSys + u"lpk.dll.new";
  const std::string clean(30000, 'c');
  struct Case {
    const char* label;
    sim::Lock lock;        // on the target
    bool listRefused;      // the boot-time list refuses the entry
    std::uint64_t room;    // bytes the drive has left (~0: plenty)
    bool leftover;         // an earlier run left a read-only staging file
    bool removesCut;       // the host's CopyFileW deletes what a failed copy wrote
    FileResult want;
    sim::Lock leftoverLock = sim::Lock::None;  // another program holds the leftover
  };
  constexpr std::uint64_t kPlenty = ~std::uint64_t{0};
  const Case cases[] = {
      {"not in use", sim::Lock::None, false, kPlenty, false, false, FileResult::Done},
      {"in use", sim::Lock::InUse, false, kPlenty, false, false, FileResult::AtBoot},
      {"in use, list refused", sim::Lock::InUse, true, kPlenty, false, false, FileResult::Refused},
      {"drive fills midway", sim::Lock::None, false, 12000, false, false, FileResult::Refused},
      {"drive fills, cut copy removed by the host", sim::Lock::None, false, 12000, false, true,
       FileResult::Refused},
      {"read-only leftover", sim::Lock::None, false, kPlenty, true, false, FileResult::Done},
      {"read-only leftover, in use", sim::Lock::InUse, false, kPlenty, true, false, FileResult::AtBoot},
      // A leftover of the very size of the copy that cannot be written over is no copy.
      {"held leftover", sim::Lock::None, false, kPlenty, true, false, FileResult::StagingHeld, sim::Lock::Exclusive},
      {"leftover held sharing read", sim::Lock::None, false, kPlenty, true, false, FileResult::StagingHeld,
       sim::Lock::InUse},
  };
  for (const Case& c : cases) {
    sim::reset();
    sim::addFile(source, clean);
    sim::addFile(target, "infected");
    const std::string leftover = "left" + std::string(30000 - 4, 'l');
    if (c.leftover) {
      sim::addFile(staging, leftover);
      sim::setAttributes(staging, win::FILE_ATTRIBUTE_READONLY);
      if (c.leftoverLock != sim::Lock::None) sim::lockFile(staging, c.leftoverLock);
    }
    if (c.lock != sim::Lock::None) sim::lockFile(target, c.lock);
    if (c.listRefused) sim::failCall("MoveFileExW", 2);  // the move now, then the entry
    if (c.room != kPlenty) sim::setFreeSpace(u"C:", c.room);
    sim::setFailedCopiesRemoved(c.removesCut);

    EXPECT_EQ(ReplaceFileOrDefer(source.c_str(), target.c_str(), staging.c_str(), 30000), c.want)
        << c.label;
    EXPECT_EQ(sim::fileContent(source), clean) << c.label << ": the source stays";
    const auto pending = sim::pendingRenames();
    if (c.want == FileResult::Done) {
      EXPECT_EQ(sim::fileContent(target), clean) << c.label;
      EXPECT_FALSE(sim::fileExists(staging)) << c.label << ": moved over the target";
      EXPECT_TRUE(pending.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(sim::fileContent(target), "infected") << c.label << ": never cut, never replaced now";
    if (c.want == FileResult::StagingHeld) {
      EXPECT_TRUE(pending.empty()) << c.label;
      EXPECT_EQ(sim::fileContent(staging), leftover) << c.label << ": the holder's file stays as it was";
      continue;
    }
    if (c.want == FileResult::Refused) {
      EXPECT_TRUE(pending.empty()) << c.label;
      EXPECT_FALSE(sim::fileExists(staging)) << c.label << ": a cut or refused staging copy goes";
      continue;
    }
    ASSERT_EQ(pending.size(), 1u) << c.label;
    EXPECT_EQ(pending[0].from, staging) << c.label;
    EXPECT_EQ(pending[0].to, target) << c.label;
    EXPECT_EQ(sim::fileContent(staging), clean) << c.label;
    sim::reboot();
    EXPECT_EQ(sim::fileContent(target), clean) << c.label;
    EXPECT_EQ(sim::fileContent(source), clean) << c.label << ": the source stays after the boot";
  }
}

// A copy the host reports written but that holds other bytes than the source's is cut:
// it never goes over the library.
TEST_F(FileActionsTest, StageCopyTakesOnlyACopyOfTheExpectedSize) {
  const std::u16string source = kSys + u"lpk32.dll";
  const std::u16string staging = kSys + u"lpk.dll.new";
  sim::addFile(source, std::string(100, 'c'));
  EXPECT_EQ(StageCopy(source.c_str(), staging.c_str(), 100), Staged::Whole);
  EXPECT_EQ(sim::fileContent(staging), std::string(100, 'c'));
  EXPECT_EQ(StageCopy(source.c_str(), staging.c_str(), 101), Staged::Failed);
  EXPECT_FALSE(sim::fileExists(staging));
  EXPECT_EQ(StageCopy((kSys + u"missing.dll").c_str(), staging.c_str(), 100), Staged::Failed);
  EXPECT_EQ(sim::openHandles(), 0);

  // A read-only source gives a read-only copy: what a full drive cut of it still goes.
  sim::setAttributes(source, win::FILE_ATTRIBUTE_READONLY);
  sim::setFreeSpace(u"C:", 40);
  EXPECT_EQ(StageCopy(source.c_str(), staging.c_str(), 100), Staged::Failed);
  EXPECT_FALSE(sim::fileExists(staging)) << "a cut copy left behind, read-only";
  EXPECT_EQ(sim::fileAttributes(source), win::FILE_ATTRIBUTE_READONLY) << "the source is not touched";
}

TEST_F(FileActionsTest, ShellRenameFileAcceptsWhatFitsItsListAndRefusesTheRest) {
  // An ordinary length, the longest one accepted and the first one refused. The shell's lists end
  // in two nulls, and 258 characters plus two make 260, which is MAX_PATH.
  for (size_t length : {20u, 258u, 259u}) {
    sim::reset();
    // Folder plus name to the wanted length.
    std::u16string folder = u"C:\\" + std::u16string(length - 3 - 10, u'f');
    // The tail is 10 characters and the drive prefix 3. For length 20 the folder gets 7 letters: 3
    // + 7 + 10 = 20.
    std::u16string from = folder + u"\\imm32.dll";
    // The trailing underscore keeps this name as long as the source's, so both paths reach the
    // limit together.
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
      // 0x414 is FOF_SILENT (0x4), FOF_NOCONFIRMATION (0x10) and FOF_NOERRORUI (0x400).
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

// SHFileOperationW reports failure with a nonzero value, while ShellRenameFile reports it with 0,
// so the shell's result must not be handed on as it is.
TEST_F(FileActionsTest, ShellRenameFileReportsTheShellsFailure) {
  const std::u16string from = kSys + u"imm32.dll";
  const std::u16string to = kSys + u"imm32.hx";
  EXPECT_EQ(ShellRenameFile(from.c_str(), to.c_str()), 0);  // nothing to rename
  EXPECT_EQ(sim::argsOf("SHFileOperationW", 3), std::vector<std::string>{"0x414"})
      << "a failing rename too is asked for without the shell's error dialog";
}

// The size is read without opening the file: no program that holds it, however it
// shares it, can make a library look empty.
TEST_F(FileActionsTest, ProbeFileSizeReadsTheSizeWithoutOpening) {
  struct Case {
    const char* label;
    bool present;
    std::uint32_t size;
    sim::Lock lock;
    bool unreadable;
    const char* failing;  // a call made to fail
    ProbedSize::Kind kind;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"missing", false, 0, sim::Lock::None, false, nullptr, ProbedSize::Missing, 0},
      {"empty", true, 0, sim::Lock::None, false, nullptr, ProbedSize::File, 0},
      {"sized", true, 118272, sim::Lock::None, false, nullptr, ProbedSize::File, 118272},
      {"running image", true, 26625, sim::Lock::InUse, false, nullptr, ProbedSize::File, 26625},
      {"held without sharing", true, 5000, sim::Lock::Exclusive, false, nullptr, ProbedSize::File, 5000},
      {"unreadable", true, 5000, sim::Lock::None, true, nullptr, ProbedSize::File, 5000},
      {"no size to be had", true, 5000, sim::Lock::None, false, "GetFileAttributesExW",
       ProbedSize::Unknown, 0},
  };
  for (const Case& c : cases) {
    sim::reset();
    const std::u16string path = kSys + u"imm32.dll";
    if (c.present) sim::addFileOfSize(path, c.size);
    if (c.lock != sim::Lock::None) sim::lockFile(path, c.lock);
    if (c.unreadable) sim::setUnreadable(path);
    if (c.failing) sim::failCall(c.failing);
    const ProbedSize got = ProbeFileSize(path.c_str());
    EXPECT_EQ(got.kind, c.kind) << c.label;
    EXPECT_EQ(got.size, c.want) << c.label;
    EXPECT_TRUE(sim::argsOf("CreateFileW").empty())
        << c.label << ": nothing was opened";
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
  EXPECT_EQ(ProbeFileSize(u"C:\\Windows\\system32").kind, ProbedSize::Folder);
  EXPECT_EQ(ProbeFileSize(u"C:\\NoSuchFolder\\imm32.dll").kind, ProbedSize::Missing);
}

TEST_F(FileActionsTest, OnA64BitHostBootTimeWorkNamesTheRealSystemFolder) {
  // The boot-time worker is native and reads system32 as the 64-bit folder: the entries
  // must name SysWOW64, or the 64-bit files of the same names would go.
  sim::setHost64(true);
  sim::setVersion(*sim::namedVersion("win7", true));
  const std::u16string seen = kSys + u"lpk.dll";
  sim::addFile(seen, "32-bit, infected");
  // The last argument selects the 64-bit folder, so this spelling, the same as in `seen`, names a
  // second, separate file.
  sim::addFile(u"C:\\Windows\\system32\\lpk.dll", "64-bit, healthy", true);
  sim::addFile(kSys + u"lpk32.dll", "32-bit, clean");
  sim::addFile(kSys + u"anszxc07.dll", "family");
  sim::addFile(u"C:\\Windows\\system32\\anszxc07.dll", "64-bit namesake", true);
  // Both locks push the work to the boot-time list, the only place where the two views of the
  // folder could be mixed up.
  sim::lockFile(seen, sim::Lock::InUse);
  sim::lockFile(kSys + u"anszxc07.dll", sim::Lock::InUse);

  // The expected size, 13, is the length of "32-bit, clean".
  EXPECT_EQ(ReplaceFileOrDefer((kSys + u"lpk32.dll").c_str(), seen.c_str(), (kSys + u"lpk.dll.new").c_str(),
                               13),
            FileResult::AtBoot);
  EXPECT_EQ(DeleteFileOrDefer((kSys + u"anszxc07.dll").c_str(), win::FILE_ATTRIBUTE_ARCHIVE),
            FileResult::AtBoot);
  // The doubled separator before the file name must come back unchanged in the entry.
  const std::u16string temp = u"C:\\Users\\user\\AppData\\Local\\Temp\\\\ah.exe";
  ScheduleDeleteOnReboot(temp.c_str());
  auto pending = sim::pendingRenames();
  // Entries stand in the order of the calls: the replacement, the deletion, then the temporary
  // file.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].from, u"C:\\Windows\\SysWOW64\\lpk.dll.new");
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
  // The system folder is matched without regard to case and only when a separator follows it.
  // "c:\WINDOWS\SYSTEM32\x.dll" becomes "C:\Windows\SysWOW64\x.dll", while "system32x\y.dll" and
  // the bare folder name stay as given.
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
    // A path that needs no change is a success too. False is kept for a name that cannot be
    // determined.
    ASSERT_TRUE(BootTimePath(c.path.c_str(), out)) << c.version << " " << test::U8(c.path);
    EXPECT_EQ(std::u16string(out), c.want) << c.version << " " << test::U8(c.path);
  }
}

// On a 64-bit host a name that cannot be told must not be scheduled under the 32-bit
// view's spelling: the native boot-time worker would read it as the 64-bit folder.
TEST_F(FileActionsTest, A64BitHostWhoseFolderNamesCannotBeHadSchedulesNothing) {
  // Either name is indispensable: one to recognise a path in the system folder, the other to
  // replace it.
  for (const char* failing : {"GetSystemWow64DirectoryW", "GetSystemDirectoryW"}) {
    sim::reset();
    sim::setHost64(true);
    sim::setVersion(*sim::namedVersion("win7", true));
    const std::u16string path = kSys + u"anszxc07.dll";
    sim::addFile(path, "family");
    sim::lockFile(path, sim::Lock::InUse);
    // The failure must outlast the direct BootTimePath call, because the deletion below needs the
    // translation again.
    sim::failCall(failing, 1, true);
    char16_t out[260];
    EXPECT_FALSE(BootTimePath(path.c_str(), out)) << failing;
    // The lock rules out deletion now and the unknown name rules out an entry, so Refused is all
    // that remains.
    EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), FileResult::Refused)
        << failing;
    EXPECT_TRUE(sim::pendingRenames().empty()) << failing;
  }
  // A 32-bit host fails the call as not implemented: its paths stay as they are.
  sim::reset();
  const std::u16string path = kSys + u"anszxc07.dll";
  sim::addFile(path, "family");
  sim::lockFile(path, sim::Lock::InUse);
  // The same lookup fails here as well, yet the entry is made, so the kind of failure decides and
  // not the failure alone.
  EXPECT_EQ(DeleteFileOrDefer(path.c_str(), win::FILE_ATTRIBUTE_ARCHIVE), FileResult::AtBoot);
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  EXPECT_EQ(sim::pendingRenames()[0].from, path);
}

}  // namespace
}  // namespace hc
