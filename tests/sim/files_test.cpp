// The simulated host's files and folders: how paths are read, what locks and ACLs
// refuse, and the boot-time list.
#include <gtest/gtest.h>

#include <functional>

#include "sim/host.h"
#include "tests/u8.h"

namespace {

using namespace win;


// Fixture for tests against one simulated host that lives in global state behind the sim::
// functions. It gives each test a small C: drive: two files of 5 and 3 bytes and an empty folder.
// Tests that walk a table of calls which change the drive run SetUp again for each case, so that
// no case inherits what the one before it moved, deleted or overwrote.
class SimFiles : public ::testing::Test {
 protected:
  // The reset has to come first, since it clears the host the files are then added to. The byte
  // counts matter as well as the names: the free-space test counts on a.txt taking 5 bytes and
  // b.txt giving back 3 when it is deleted.
  void SetUp() override {
    sim::reset();
    sim::addFile(u"C:\\t\\a.txt", "hello");
    sim::addFile(u"C:\\t\\b.txt", "bee");
    sim::addFolder(u"C:\\t\\d");
  }
};

// PathFileExistsW only reads, so the whole table runs against the one drive that SetUp built. Rows
// expecting 0 cover both names that are not there and spellings the host refuses to resolve.
TEST_F(SimFiles, PathsAreReadAsWindowsReadsThem) {
  struct Case {
    const char16_t* path;
    BOOL exists;
  } cases[] = {
      {u"C:\\t\\a.txt", 1},
      {u"C:\\t\\\\a.txt", 1},          // a doubled backslash is one separator
      {u"C:\\\\t\\\\\\a.txt", 1},
      {u"c:/T/A.TXT", 1},              // either slash, ASCII case folded
      {u"\\t\\a.txt", 1},              // on the current drive
      {u"C:\\t\\.\\d\\..\\a.txt", 1},
      {u"C:\\t\\a.txt. ", 1},          // trailing dots and blanks drop
      {u"C:\\t\\d", 1},                // folders count
      {u"C:\\t\\d\\", 1},              // with a trailing backslash too
      {u"C:\\t\\a.txt\\", 0},          // but a file does not take one
      {u"C:\\", 1},
      {u"t\\a.txt", 0},                // relative: refused
      {u"\\\\server\\t\\a.txt", 0},    // UNC: refused
      {u"D:\\t\\a.txt", 0},
      {u"C:\\t\\a?.txt", 0},
      {u"", 0},
      {nullptr, 0},
  };
  // The null row gets a literal in the message, so U8 is not handed a null pointer when that row
  // fails.
  for (const Case& c : cases)
    EXPECT_EQ(PathFileExistsW(c.path), c.exists) << "path: " << (c.path ? U8(c.path) : "NULL");
}

TEST_F(SimFiles, CaseFoldingIsAsciiOnly) {
  sim::addFile(u"C:\\t\\\u00C4.txt", "x");  // capital A with diaeresis
  // The ASCII letters around the accented one change case here while the accented letter stays the
  // same, so folding must go on working in a name that also holds a non-ASCII letter.
  EXPECT_EQ(PathFileExistsW(u"C:\\T\\\u00C4.TXT"), 1);
  EXPECT_EQ(PathFileExistsW(u"C:\\t\\\u00E4.txt"), 0) << "a non-ASCII case pair must differ";
}

// Error 2 means the folder was found but not the last name in it; error 3 means something above
// the last name is not a folder. That second group takes in a.txt\x, where the parent exists but
// is a file.
TEST_F(SimFiles, MissingFilesReportWhichPartIsMissing) {
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"C:\\t\\missing", ERROR_FILE_NOT_FOUND},
      {u"C:\\t\\nodir\\missing", ERROR_PATH_NOT_FOUND},
      {u"C:\\t\\a.txt\\x", ERROR_PATH_NOT_FOUND},
      {u"C:\\t\\d", ERROR_ACCESS_DENIED},  // DeleteFileW refuses a folder
  };
  for (const Case& c : cases) {
    // The marker value shows up in the comparison if a call fails without setting the last error,
    // instead of an old error passing for a new one.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(DeleteFileW(c.path), 0) << U8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << "DeleteFileW " << U8(c.path);
  }
  // The loop ends on a row that leaves ERROR_ACCESS_DENIED behind, so reading ERROR_FILE_NOT_FOUND
  // below proves that this call set the error itself.
  EXPECT_EQ(SetFileAttributesW(u"C:\\t\\missing", FILE_ATTRIBUTE_NORMAL), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// What each kind of hold on a.txt lets the other operations do: 0 = works, else the error.
TEST_F(SimFiles, LocksAndAclsRefuseAsWindowsDoes) {
  // The enumerators are printed as numbers in the failure messages, Exclusive as 0 through
  // ReadOnly as 4.
  enum Hold { Exclusive, InUse, Unreadable, Undeletable, ReadOnly };
  struct Case {
    Hold hold;
    // One column per operation on a.txt, in the order they run below. In the InUse row, copying
    // from the file works because the holder shares reading; deleting, overwriting and moving it
    // away meet a sharing violation, 32; replacing it by a rename reports access denied, 5, rather
    // than 32. ReadOnly differs from Undeletable in one column: a read-only file can still be
    // renamed away.
    DWORD del, copyOver, copyFrom, moveAway, replaceOnto;
  } cases[] = {
      {Exclusive, 32, 32, 32, 32, 5},
      {InUse, 32, 32, 0, 32, 5},
      {Unreadable, 0, 0, 5, 0, 0},
      {Undeletable, 5, 5, 0, 5, 5},
      {ReadOnly, 5, 5, 0, 0, 5},
  };
  const char16_t* a = u"C:\\t\\a.txt";
  for (const Case& c : cases) {
    // Builds the drive anew before an operation, because one that succeeds has deleted, moved or
    // overwritten a.txt. The hold is applied last, as it needs the file to be there. Unlike the
    // fixture's SetUp it leaves out the folder d, which none of these operations use.
    auto setUp = [&] {
      sim::reset();
      sim::addFile(a, "hello");
      sim::addFile(u"C:\\t\\b.txt", "bee");
      switch (c.hold) {
        case Exclusive: sim::lockFile(a, sim::Lock::Exclusive); break;
        case InUse: sim::lockFile(a, sim::Lock::InUse); break;
        case Unreadable: sim::setUnreadable(a); break;
        case Undeletable: sim::setUndeletable(a); break;
        case ReadOnly: sim::setAttributes(a, FILE_ATTRIBUTE_READONLY); break;
      }
    };
    // The Windows call is made while the arguments are evaluated, so the last error read first
    // thing in the body still belongs to that call. Success is folded to 0 to match the table.
    auto check = [&](const char* what, DWORD expected, BOOL done) {
      DWORD got = done ? 0 : GetLastError();
      EXPECT_EQ(got, expected) << what << " with hold " << c.hold << ": expected " << expected
                               << ", got " << got;
    };
    setUp();
    EXPECT_EQ(PathFileExistsW(a), 1) << "a held file can still be probed, hold " << c.hold;
    // No hold stops a change of attributes. The comparison yields 1, the value of
    // FILE_ATTRIBUTE_READONLY, so in the ReadOnly case the bit is kept. Without it this call would
    // clear the attribute, and the delete just below, which runs on the same drive without a new
    // setUp, would succeed where 5 is expected.
    EXPECT_EQ(SetFileAttributesW(a, FILE_ATTRIBUTE_ARCHIVE | (c.hold == ReadOnly)), 1);
    SetLastError(0xdeadbeef);
    check("DeleteFileW", c.del, DeleteFileW(a));
    setUp();
    SetLastError(0xdeadbeef);
    // FALSE allows overwriting, so a refusal here comes from the hold and not from the target
    // already existing.
    check("CopyFileW over it", c.copyOver, CopyFileW(u"C:\\t\\b.txt", a, FALSE));
    setUp();
    SetLastError(0xdeadbeef);
    check("CopyFileW from it", c.copyFrom, CopyFileW(a, u"C:\\t\\c.txt", FALSE));
    setUp();
    SetLastError(0xdeadbeef);
    check("MoveFileW of it", c.moveAway, MoveFileW(a, u"C:\\t\\e.txt"));
    setUp();
    SetLastError(0xdeadbeef);
    check("MoveFileExW onto it", c.replaceOnto,
          MoveFileExW(u"C:\\t\\b.txt", a, MOVEFILE_REPLACE_EXISTING));
    // Since the last setUp only the replacing move has run, so this shows that a refused replace
    // leaves the old bytes. The four rows with a nonzero copyOver are the same ones that expect 5
    // from that move; in the Unreadable row the replace succeeds and the content does change.
    if (c.copyOver != 0) EXPECT_EQ(sim::fileContent(a), std::string("hello")) << c.hold;
  }
}

// Each row is a single call on a fresh drive, followed by a sequence that looks at the bytes. The
// codes differ by function for the same obstacle: an existing target gives 80 from CopyFileW when
// told to fail, but 183 from MoveFileW.
TEST_F(SimFiles, CopyAndMoveRules) {
  struct Case {
    const char* what;
    // Wrapped in a function so that the call runs inside the loop, after SetUp and the error
    // marker, and not while the table is being built.
    std::function<BOOL()> call;
    DWORD error;  // 0: succeeds
  } cases[] = {
      {"copy over an existing target", [] { return CopyFileW(u"C:\\t\\b.txt", u"C:\\t\\a.txt", FALSE); }, 0},
      {"copy, fail if exists", [] { return CopyFileW(u"C:\\t\\b.txt", u"C:\\t\\a.txt", TRUE); }, 80},
      {"copy into a missing folder", [] { return CopyFileW(u"C:\\t\\b.txt", u"C:\\x\\a.txt", FALSE); }, 3},
      {"copy of a missing file", [] { return CopyFileW(u"C:\\t\\no", u"C:\\t\\c.txt", FALSE); }, 2},
      {"copy onto itself", [] { return CopyFileW(u"C:\\t\\b.txt", u"C:\\T\\B.TXT", FALSE); }, 32},
      {"copy onto a folder", [] { return CopyFileW(u"C:\\t\\b.txt", u"C:\\t\\d", FALSE); }, 5},
      {"move over an existing file", [] { return MoveFileW(u"C:\\t\\b.txt", u"C:\\t\\a.txt"); }, 183},
      {"move into a missing folder", [] { return MoveFileW(u"C:\\t\\b.txt", u"C:\\x\\b.txt"); }, 3},
      {"move with replace", [] { return MoveFileExW(u"C:\\t\\b.txt", u"C:\\t\\a.txt", 1); }, 0},
      {"move to a folder", [] { return MoveFileW(u"C:\\t\\b.txt", u"C:\\t\\d\\b.txt"); }, 0},
      {"move a folder", [] { return MoveFileW(u"C:\\t\\d", u"C:\\t\\e"); }, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    SetLastError(0xdeadbeef);
    BOOL done = c.call();
    EXPECT_EQ(done ? 0u : GetLastError(), c.error) << c.what;
  }
  // From here on the steps build on each other. The copy leaves b.txt in place and gives a.txt its
  // bytes, and the replacing move then takes b.txt away. The folder gets a file just before it is
  // moved, which shows that its contents travel with it.
  SetUp();
  ASSERT_EQ(CopyFileW(u"C:\\t\\b.txt", u"C:\\t\\a.txt", FALSE), 1);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\a.txt"), std::string("bee"));
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\b.txt"));
  ASSERT_EQ(MoveFileExW(u"C:\\t\\b.txt", u"C:\\t\\a.txt", 1), 1);
  EXPECT_FALSE(sim::fileExists(u"C:\\t\\b.txt"));
  sim::addFile(u"C:\\t\\d\\inner.txt", "in");
  ASSERT_EQ(MoveFileW(u"C:\\t\\d", u"C:\\t\\e"), 1);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\e\\inner.txt"), std::string("in")) << "a folder moves whole";
}

// A full drive: an overwrite in place needs only the bytes the new file has beyond the
// old one, a copy beside it needs them all; one that does not fit leaves what it wrote.
TEST_F(SimFiles, ACopyNeedsRoomOnItsDrive) {
  // The old target has 10 bytes and the new one 13. Overwriting in place needs 3 more, so with 2
  // free the copy stops after 10 + 2 = 12 bytes, "clean librar". Once the old file is moved aside
  // its 10 bytes stay in use under the other name, so the new copy needs all 13, and 12 free again
  // leaves 12 bytes.
  const char16_t* target = u"C:\\t\\lib.dll";
  const char16_t* aside = u"C:\\t\\lib.hx";
  const std::string clean = "clean library";  // 13 bytes
  struct Case {
    const char* what;
    bool movedAside;        // the old file moved away first, as a quarantine does
    std::uint64_t free;     // bytes free on C: before the copy
    bool ok;
    // A failed copy leaves a target behind even when no byte fitted: with nothing free the file
    // exists and is empty, which is not the same as having no content to report.
    std::string left;       // what the target holds afterwards
  } cases[] = {
      {"overwrite in place, 3 more bytes, 3 free", false, 3, true, clean},
      {"overwrite in place, 3 more bytes, 2 free", false, 2, false, "clean librar"},
      {"new copy after the move aside, 12 free", true, 12, false, "clean librar"},
      {"new copy after the move aside, 13 free", true, 13, true, clean},
      {"new copy, nothing free", true, 0, false, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    sim::addFile(target, "infected!!");  // 10 bytes
    sim::addFile(u"C:\\src\\clean.dll", clean);
    if (c.movedAside) ASSERT_EQ(MoveFileW(target, aside), 1);
    // The limit is set after the files are placed and the old one is moved, so the number is
    // exactly what the copy finds free and none of the preparation draws on it.
    sim::setFreeSpace(u"C:", c.free);
    SetLastError(0xdeadbeef);
    const BOOL done = CopyFileW(u"C:\\src\\clean.dll", target, FALSE);
    EXPECT_EQ(done != 0, c.ok) << c.what;
    if (!done) EXPECT_EQ(GetLastError(), 112u) << c.what << ": ERROR_DISK_FULL";
    EXPECT_EQ(sim::fileContent(target), c.left) << c.what;
    // Whether the copy succeeds or runs out of room, the file set aside must keep its bytes, since
    // it is what a caller could go back to.
    if (c.movedAside) EXPECT_EQ(sim::fileContent(aside), std::string("infected!!")) << c.what;
  }
  // Room comes back with a deletion; another drive and a drive set back have room.
  SetUp();
  // The drive is named in lower case here and in upper case elsewhere; both must reach the same
  // limit.
  sim::setFreeSpace(u"c:", 0);
  EXPECT_EQ(CopyFileW(u"C:\\t\\a.txt", u"C:\\t\\c.txt", FALSE), 0);
  // The failed copy left an empty c.txt, so deleting it must succeed but frees nothing. The
  // deletion of b.txt is what gives back 3 bytes, and the next copy of 5 bytes stops at "hel".
  ASSERT_EQ(DeleteFileW(u"C:\\t\\c.txt"), 1);
  ASSERT_EQ(DeleteFileW(u"C:\\t\\b.txt"), 1);
  EXPECT_EQ(CopyFileW(u"C:\\t\\a.txt", u"C:\\t\\c.txt", FALSE), 0) << "5 bytes, 3 free";
  EXPECT_EQ(sim::fileContent(u"C:\\t\\c.txt"), std::string("hel"));
  sim::addFolder(u"D:\\t");
  // D: was given no limit, so the full C: drive has no effect on it.
  EXPECT_EQ(CopyFileW(u"C:\\t\\a.txt", u"D:\\t\\a.txt", FALSE), 1);
  // An empty optional takes the limit away. The copy then also overwrites the partial c.txt in
  // full.
  sim::setFreeSpace(u"C:", std::nullopt);
  EXPECT_EQ(CopyFileW(u"C:\\t\\a.txt", u"C:\\t\\c.txt", FALSE), 1);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\c.txt"), std::string("hello"));
}

// Checks the shell's rename, which must be one source to one free name in the same folder.
// SHFileOperationW returns 0 for success, the reverse of the BOOL calls, and its result is itself
// the error.
TEST_F(SimFiles, ShellRenameStaysInItsFolder) {
  struct Case {
    // Each name ends in a null and the list in one more. The literal writes the first null out and
    // the compiler's own terminator supplies the second; without the written one the list would
    // have no end. The last row puts two sources in one list.
    const char16_t* from;  // double-terminated lists
    const char16_t* to;
    bool ok;
  } cases[] = {
      {u"C:\\t\\a.txt\0", u"C:\\t\\q.txt\0", true},
      {u"C:\\t\\a.txt\0", u"C:\\t\\b.txt\0", false},    // target exists
      {u"C:\\t\\no.txt\0", u"C:\\t\\q.txt\0", false},   // source missing
      {u"C:\\t\\a.txt\0", u"C:\\t\\d\\q.txt\0", false}, // another folder
      {u"C:\\t\\a.txt\0C:\\t\\b.txt\0", u"C:\\t\\q.txt\0", false},
  };
  for (const Case& c : cases) {
    SetUp();
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_RENAME;
    op.pFrom = c.from;
    op.pTo = c.to;
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    int r = SHFileOperationW(&op);
    EXPECT_EQ(r == 0, c.ok) << U8(c.from) << " -> " << U8(c.to) << ": got " << r;
    EXPECT_EQ(sim::fileExists(u"C:\\t\\q.txt"), c.ok);
  }
  SetUp();
  sim::lockFile(u"C:\\t\\a.txt", sim::Lock::Exclusive);
  // The flags 0x14 are FOF_SILENT and FOF_NOCONFIRMATION, the same pair the loop sets by name.
  SHFILEOPSTRUCTW op{nullptr, FO_RENAME, u"C:\\t\\a.txt\0", u"C:\\t\\q.txt\0", 0x14, 0, nullptr, nullptr};
  EXPECT_NE(SHFileOperationW(&op), 0) << "a locked source cannot be renamed";
}

// Flag 4 delays the move to the next boot, 1 lets it replace a target, and a null target means
// delete, so 5 with null is a delayed delete. The calls only record entries here; reboot then
// carries them out from first to last.
TEST_F(SimFiles, RebootCarriesOutTheListInCallOrder) {
  sim::addFile(u"C:\\t\\new.dll", "new");
  sim::addFile(u"C:\\t\\old.dll", "old");
  sim::addFile(u"C:\\t\\keep.dll", "keep");
  // The lock does not keep old.dll off the list, and it no longer stands in the way once the host
  // has rebooted.
  sim::lockFile(u"C:\\t\\old.dll", sim::Lock::Exclusive);
  // Deleted, then replaced by a file moved in later: the order decides what stays.
  EXPECT_EQ(MoveFileExW(u"C:\\t\\old.dll", nullptr, 5), 1);
  EXPECT_EQ(MoveFileExW(u"C:\\t\\new.dll", u"C:\\t\\old.dll", 5), 1);
  EXPECT_EQ(MoveFileExW(u"C:\\t\\gone.dll", nullptr, 5), 1) << "a missing source is accepted";
  EXPECT_EQ(MoveFileExW(u"C:\\t\\a.txt", u"C:\\t\\keep.dll", 4), 1) << "no replace flag";
  // The doubled backslash in the target must still name keep.dll when the entry is carried out at
  // boot.
  EXPECT_EQ(MoveFileExW(u"C:\\t\\b.txt", u"C:\\t\\\\keep.dll", 5), 1);
  auto list = sim::pendingRenames();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1].from, u"C:\\t\\new.dll");
  EXPECT_EQ(list[1].to, u"C:\\t\\old.dll");
  EXPECT_TRUE(list[1].replace);
  EXPECT_FALSE(list[3].replace);
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\old.dll")) << "nothing happens before the reboot";
  // In order: old.dll is deleted, new.dll takes its name, the delete of gone.dll finds nothing and
  // is passed over, a.txt cannot take the existing keep.dll without the replace flag, and b.txt
  // then does so with it. One entry that fails does not stop those after it.
  sim::reboot();
  EXPECT_EQ(sim::fileContent(u"C:\\t\\old.dll"), std::string("new"));
  EXPECT_FALSE(sim::fileExists(u"C:\\t\\new.dll"));
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\a.txt")) << "a rename without replace leaves the target";
  EXPECT_EQ(sim::fileContent(u"C:\\t\\keep.dll"), std::string("bee"));
  EXPECT_TRUE(sim::pendingRenames().empty());
}

// Only a token that may write Session Manager adds to the boot-time list; moves now are
// not held to it.
TEST_F(SimFiles, TheBootListIsWrittenInSessionManager) {
  // The last argument works as the rights that are left: with KEY_READ the list cannot be written
  // and the delayed move is refused, and with KEY_ALL_ACCESS further down the same kind of call
  // succeeds.
  sim::denyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_READ);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MoveFileExW(u"C:\\t\\a.txt", nullptr, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(MoveFileExW(u"C:\\t\\a.txt", u"C:\\t\\b.txt", 4), 0) << "with the delay flag alone too";
  EXPECT_TRUE(sim::pendingRenames().empty());
  EXPECT_EQ(MoveFileExW(u"C:\\t\\a.txt", u"C:\\t\\b.txt", 1), 1) << "a move now needs no list";
  EXPECT_EQ(sim::fileContent(u"C:\\t\\b.txt"), std::string("hello"));
  sim::denyAccess(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", KEY_ALL_ACCESS);
  EXPECT_EQ(MoveFileExW(u"C:\\t\\b.txt", nullptr, 5), 1);
  // One entry, because the two refused calls recorded nothing.
  EXPECT_EQ(sim::pendingRenames().size(), 1u);
}

// Runs the same delayed replace twice, without and then with the registry value. The result of
// MoveFileExW is left unchecked, since what counts is the content after the reboot: "bad" stays
// unless the value is set to 1.
TEST_F(SimFiles, ProtectedFilesNeedAllowProtectedRenames) {
  for (bool allow : {false, true}) {
    SetUp();
    sim::addFile(u"C:\\Windows\\system32\\imm32.dll", "bad");
    sim::addFile(u"C:\\t\\clean.dll", "good");
    sim::setProtected(u"C:\\Windows\\system32\\imm32.dll");
    if (allow)
      sim::setDwordValue(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                         u"AllowProtectedRenames", 1);
    MoveFileExW(u"C:\\t\\clean.dll", u"C:\\Windows\\system32\\imm32.dll", 5);
    sim::reboot();
    EXPECT_EQ(sim::fileContent(u"C:\\Windows\\system32\\imm32.dll"),
              std::string(allow ? "good" : "bad"))
        << "AllowProtectedRenames " << allow;
  }
}

TEST_F(SimFiles, SixtyFourBitHostRedirectsTheSystemFolder) {
  // Set before any file is added, because it changes where a system32 path leads. Calls without
  // the last argument see the drive as a 32-bit program does; true asks for the native view. The
  // two adds below therefore use the same path and yet make two files.
  sim::setHost64(true);
  sim::addFile(u"C:\\Windows\\system32\\lpk.dll", "32-bit");
  sim::addFile(u"C:\\Windows\\system32\\lpk.dll", "64-bit", true);
  EXPECT_EQ(sim::fileContent(u"C:\\Windows\\SysWOW64\\lpk.dll", true), std::string("32-bit"));
  EXPECT_EQ(sim::fileContent(u"C:\\Windows\\System32\\lpk.dll", true), std::string("64-bit"));
  // The API call goes through the 32-bit view, so it removes the SysWOW64 file and leaves the
  // native one, which the next two lines confirm.
  ASSERT_EQ(DeleteFileW(u"C:\\WINDOWS\\SYSTEM32\\lpk.dll"), 1);
  EXPECT_FALSE(sim::fileExists(u"C:\\Windows\\SysWOW64\\lpk.dll", true));
  EXPECT_TRUE(sim::fileExists(u"C:\\Windows\\system32\\lpk.dll", true));
  {
    WCHAR buf[MAX_PATH];
    // The result counts the characters without the terminator: 3 for the drive and slash, 7 for
    // Windows, 1 slash and 8 for system32 make 19.
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\system32") << "the name is not redirected";
  }
  // The boot-time worker is a 64-bit program: it reads the recorded path natively.
  MoveFileExW(u"C:\\Windows\\system32\\lpk.dll", nullptr, 5);
  // The delayed delete was asked for in the 32-bit view, yet at boot the recorded text is read
  // without redirection, so this time the native file goes.
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(u"C:\\Windows\\system32\\lpk.dll", true));
}

// Junctions and file links, as Windows reads them: names below a junction live at its
// target; asking a link's attributes, deleting or renaming it acts on the link itself,
// reading it reaches its target.
TEST_F(SimFiles, JunctionsAndLinksAreReadAsWindowsReadsThem) {
  // One real file is reached in three ways: by its own path, through a junction above it and
  // through a file link. The second link has no target, which must not matter to calls that ask
  // about the link itself.
  sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
  sim::addJunction(u"C:\\t\\j", u"C:\\Victim");
  sim::addFileLink(u"C:\\t\\link.dll", u"C:\\Victim\\secret.dll");
  sim::addFileLink(u"C:\\t\\dangling.dll", u"C:\\Victim\\none.dll");

  struct Case {
    const char16_t* path;
    DWORD attributes;  // what GetFileAttributesW reports
    DWORD error;       // its last error when INVALID_FILE_ATTRIBUTES
    BOOL exists;       // PathFileExistsW, which asks the same of the name itself
  } cases[] = {
      {u"C:\\t\\a.txt", FILE_ATTRIBUTE_ARCHIVE, 0, 1},
      {u"C:\\t\\d", FILE_ATTRIBUTE_DIRECTORY, 0, 1},
      {u"C:\\t\\j", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, 1},
      {u"C:\\t\\j\\secret.dll", FILE_ATTRIBUTE_ARCHIVE, 0, 1},  // read at the target
      {u"C:\\t\\J\\SECRET.DLL", FILE_ATTRIBUTE_ARCHIVE, 0, 1},
      {u"C:\\t\\link.dll", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0, 1},
      {u"C:\\t\\dangling.dll", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0, 1},
      {u"C:\\t\\j\\none.dll", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, 0},
      {u"C:\\t\\missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, 0},
      {u"C:\\t\\nodir\\missing", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, 0},
  };
  for (const Case& c : cases) {
    SetLastError(0xdeadbeef);
    const DWORD got = GetFileAttributesW(c.path);
    EXPECT_EQ(got, c.attributes) << U8(c.path) << ": expected " << std::hex << c.attributes
                                 << ", got " << got;
    // The last error means something only after a failure, so the error column is ignored for rows
    // that return attributes.
    if (got == INVALID_FILE_ATTRIBUTES) EXPECT_EQ(GetLastError(), c.error) << U8(c.path);
    EXPECT_EQ(PathFileExistsW(c.path), c.exists) << U8(c.path);
  }

  // Reading a link reaches its target; a file planted below a junction lands there.
  EXPECT_EQ(CopyFileW(u"C:\\t\\link.dll", u"C:\\t\\copy.dll", FALSE), 1);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\copy.dll"), std::string("someone else's"));
  // Adding a file through the simulator follows the junction just as the API calls do.
  sim::addFile(u"C:\\t\\j\\planted.txt", "below");
  EXPECT_EQ(sim::fileContent(u"C:\\Victim\\planted.txt"), std::string("below"));

  // Deleting a link deletes the link; deleting below a junction deletes at the target.
  EXPECT_EQ(DeleteFileW(u"C:\\t\\link.dll"), 1);
  EXPECT_EQ(GetFileAttributesW(u"C:\\t\\link.dll"), INVALID_FILE_ATTRIBUTES);
  // The target must outlive the link that was deleted.
  EXPECT_EQ(sim::fileContent(u"C:\\Victim\\secret.dll"), std::string("someone else's"));
  EXPECT_EQ(DeleteFileW(u"C:\\t\\j"), 0) << "a junction is a folder to DeleteFileW";
  EXPECT_EQ(DeleteFileW(u"C:\\t\\j\\secret.dll"), 1);
  EXPECT_FALSE(sim::fileExists(u"C:\\Victim\\secret.dll"));
  // Deleting the file below the junction must leave the junction standing.
  EXPECT_TRUE(sim::folderExists(u"C:\\t\\j"));
}

// Two junctions point at each other, so a name below either one can't be resolved. Attribute
// queries and deletes then report an error of their own instead of not found, and the simulator
// throws when a test tries to add a file there.
TEST_F(SimFiles, ALoopOfJunctionsResolvesToNothing) {
  // This target does not exist yet; the next line makes it, which is what closes the loop.
  sim::addJunction(u"C:\\loop\\a", u"C:\\loop\\b");
  sim::addJunction(u"C:\\loop\\b", u"C:\\loop\\a");
  constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
  const char16_t* below = u"C:\\loop\\a\\x.dll";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesW(below), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(PathFileExistsW(below), 0);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(DeleteFileW(below), 0);
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(CopyFileW(u"C:\\t\\a.txt", below, FALSE), 0);
  EXPECT_THROW(sim::addFile(below, "x"), std::invalid_argument) << "nothing can be planted there";
  // The junctions themselves are still there to be asked about.
  EXPECT_EQ(GetFileAttributesW(u"C:\\loop\\a"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

// Another program's rename, as MoveFileW meets the file's opens: an open that shares no
// deleting stops it; one that shares it follows the file to its new name, and only then
// can the name be given to another file.
TEST_F(SimFiles, AnotherProgramsRenameMeetsTheFilesOpens) {
  const std::u16string a = u"C:\\t\\a.txt", aside = u"C:\\t\\d\\a.old";
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    DWORD share;
    sim::Lock lock;
    bool renamed;
  } const cases[] = {
      {"open sharing everything", kShareAll, sim::Lock::None, true},
      {"open sharing no deleting", FILE_SHARE_READ | FILE_SHARE_WRITE, sim::Lock::None, false},
      {"held by a program sharing reading", kShareAll, sim::Lock::InUse, false},
  };
  for (const Case& c : cases) {
    SetUp();
    // The lock goes on before the open. The holder shares reading but not deleting, so the open
    // asking for DELETE fails, and it is the holder and not a handle of the test that stops the
    // rename in that row.
    if (c.lock != sim::Lock::None) sim::lockFile(a, c.lock);
    HANDLE h = CreateFileW(a.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, c.share, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.lock == sim::Lock::None) << c.what;
    if (h != INVALID_HANDLE_VALUE)
      EXPECT_THROW(sim::addFileLink(a, u"C:\\t\\b.txt"), std::invalid_argument) << c.what << ": the name is the file's";
    EXPECT_EQ(sim::renameFile(a, aside), c.renamed) << c.what;
    EXPECT_EQ(sim::fileContent(c.renamed ? aside : a), "hello") << c.what;
    if (c.renamed) {
      // The newcomer has 14 bytes and the original 5, so the size read through the handle tells
      // which of the two files it is on after the old name has been taken again.
      sim::addFile(a, "someone else's");
      BY_HANDLE_FILE_INFORMATION info{};
      ASSERT_EQ(GetFileInformationByHandle(h, &info), 1) << c.what;
      EXPECT_EQ(info.nFileSizeLow, 5u) << c.what << ": the handle is on the file it opened";
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

TEST_F(SimFiles, FolderQueriesSizeTheBufferAsWindowsDoes) {
  // Filled with a visible character so that clearing the first one can be noticed.
  WCHAR small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetTempPathW(4, small), 34u) << "too small: the size needed, terminator included";
  EXPECT_EQ(small[0], 0) << "and the buffer is cleared";
  WCHAR buf[MAX_PATH];
  // A buffer that is large enough gives the length without the terminator, 33, while the short one
  // above gave the size needed with it, 34. The Windows folder follows the same rule with 10 and
  // 11.
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 33u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\user\\AppData\\Local\\Temp\\");
  EXPECT_EQ(GetWindowsDirectoryW(small, 4), 11u);
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
}

// A size past 4 GiB is reported whole, by name and by handle, and a copy carries it.
TEST_F(SimFiles, SizesPast4GiBAreReportedWhole) {
  // Split into 32-bit halves this is high 1 and low 16896, so code that looked at the low half
  // alone would take the file for one of 16896 bytes.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 16896;  // low bits: a clean midimap.dll
  sim::addFileOfSize(u"C:\\t\\big.dll", size);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t\\big.dll", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, 16896u);
  HANDLE h = CreateFileW(u"C:\\t\\big.dll", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.nFileSizeHigh, 1u);
  EXPECT_EQ(info.nFileSizeLow, 16896u);
  CloseHandle(h);
  ASSERT_TRUE(CopyFileW(u"C:\\t\\big.dll", u"C:\\t\\copy.dll", FALSE));
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t\\copy.dll", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 1u);
  EXPECT_EQ(data.nFileSizeLow, 16896u);
  // Adding a file over the name with real text must replace the large size as well: the high half
  // returns to 0 and the low half is the 11 bytes of the text.
  sim::addFile(u"C:\\t\\big.dll", "small again");
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\t\\big.dll", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.nFileSizeLow, 11u);
}

}  // namespace
