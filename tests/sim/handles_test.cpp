// The simulated host's file handles: who may open what beside whom, what a handle sees,
// hard links, deleting and renaming through a handle, folders held against an attacker's
// swap, sizes read without opening, and the call hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "sim/host.h"
#include "tests/conformance/handle_calls.h"
#include "tests/u8.h"

namespace {

using namespace win;



using namespace handle_calls;

// Fixture for handle tests on a drive like the one above, with the Open, Close and Rename helpers
// of handle_calls at hand. Tests read the member error after an Open to learn why it was refused.
// Handles a test leaves open are closed in TearDown, which loops over cases also call by hand, so
// that no handle from one case holds a file in the next.
class SimHandles : public ::testing::Test, protected Opens {
 protected:
  void SetUp() override {
    sim::reset();
    sim::addFile(a, "hello");
    sim::addFile(b, "bee");
    sim::addFolder(u"C:\\t\\d");
  }
  void TearDown() override { CloseAll(); }
  // What a handle opened for this alone shows; the handle is closed again.
  static BY_HANDLE_FILE_INFORMATION Look(const std::u16string& path, DWORD flags = 0) {
    // An access of 0 asks for neither data nor deletion, so looking at a file does not clash with
    // the sharing of whoever holds it.
    HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << U8(path);
    BY_HANDLE_FILE_INFORMATION info = Info(h);
    CloseHandle(h);
    return info;
  }
  // Joins the two 32-bit halves, so that high 1 and low 2 give 0x100000002. Tests compare the
  // result to tell whether two names or handles reach the same file.
  static std::uint64_t Index(const BY_HANDLE_FILE_INFORMATION& info) {
    return std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  }
  // Runs one call and turns its outcome into a single number: 0 for success, else the last error.
  // The marker set first means that a call which fails without setting an error yields 0xdeadbeef
  // and not an older code.
  static DWORD ErrorOf(const std::function<BOOL()>& call) {
    SetLastError(0xdeadbeef);
    return call() ? 0 : GetLastError();
  }

  const std::u16string a = u"C:\\t\\a.txt", b = u"C:\\t\\b.txt";
};

// Sets attributes through a handle and hands back the status, since this call does not report
// through the last error. Callers that want to inspect the status block pass their own; otherwise
// a local one takes it. The time fields stay 0, which leaves the file's times unchanged.
NTSTATUS SetAttributes(HANDLE h, DWORD attributes, IO_STATUS_BLOCK* io = nullptr) {
  IO_STATUS_BLOCK own{};
  FILE_BASIC_INFORMATION info{};
  info.FileAttributes = attributes;
  return SetInformation()(h, io ? io : &own, &info, sizeof info, FileBasicInformation);
}

// Marks the handle's file for deletion, or takes the mark back when del is false. The name goes
// when the last handle closes, not here.
NTSTATUS SetDelete(HANDLE h, bool del) {
  IO_STATUS_BLOCK io{};
  FILE_DISPOSITION_INFORMATION info{static_cast<BYTE>(del)};
  return SetInformation()(h, &io, &info, sizeof info, FileDispositionInformation);
}

// Every open of a.txt the cleaner or another program may ask, beside each kind of holder:
// 0 when it opens, else the error. Attributes alone meet no sharing; data and DELETE
// meet it both ways.
TEST_F(SimHandles, OpensMeetTheSharingOfEveryHolder) {
  // Crosses seven ways of opening a.txt with ten kinds of holder. Two opens can stand together
  // only if each one's share covers the other's access. For OwnReader, which reads and shares read
  // and write, a reader sharing nothing is refused because the holder reads, and a delete sharing
  // everything is refused because the holder does not share deleting.
  struct Ask {
    const char* what;
    DWORD access, share;
  } const asks[] = {
      {"attributes, sharing nothing", FILE_READ_ATTRIBUTES, 0},
      {"read, sharing read", GENERIC_READ, FILE_SHARE_READ},
      {"read, sharing read and write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"read, sharing nothing", FILE_READ_DATA, 0},
      {"write, sharing all", FILE_WRITE_DATA, kShareAll},
      {"delete, sharing all", DELETE, kShareAll},
      {"the cure's open", kCureAccess, kShareAll},
  };
  enum Holder { None, Exclusive, InUse, Image, SharesDelete, OwnReader, OwnDeleter, Unreadable, Undeletable, ReadOnly };
  struct Case {
    Holder holder;
    // The position in the row is the link to the asks table, so adding, dropping or reordering an
    // ask means changing each row here and the bound of 7 in the loop below.
    DWORD results[7];  // one per ask, in order
  } const cases[] = {
      {None, {0, 0, 0, 0, 0, 0, 0}},
      {Exclusive, {0, 32, 32, 32, 32, 32, 32}},
      {InUse, {0, 0, 0, 32, 32, 32, 32}},
      // A mapped image holds no open: it refuses writing its data, however an open shares.
      {Image, {0, 0, 0, 0, 32, 0, 0}},
      // A holder sharing everything still reads: only an open that shares no reading clashes.
      {SharesDelete, {0, 0, 0, 32, 0, 0, 0}},
      // The cleaner's own handle reading and sharing read and write, as it holds folders.
      {OwnReader, {0, 0, 0, 32, 0, 32, 32}},
      // The cleaner's own handle with the cure's rights, sharing read and write.
      {OwnDeleter, {0, 32, 32, 32, 0, 32, 32}},
      {Unreadable, {0, 5, 5, 5, 0, 0, 0}},
      {Undeletable, {0, 0, 0, 0, 5, 5, 5}},
      {ReadOnly, {0, 0, 0, 0, 5, 0, 0}},
  };
  for (const Case& c : cases) {
    SetUp();
    switch (c.holder) {
      case None: break;
      case Exclusive: sim::lockFile(a, sim::Lock::Exclusive); break;
      case InUse: sim::lockFile(a, sim::Lock::InUse); break;
      case Image: sim::lockFile(a, sim::Lock::Image); break;
      case SharesDelete: sim::lockFile(a, sim::Lock::SharesDelete); break;
      // The two Own holders are real opens made by the test. They stay open through the whole row
      // and are closed by TearDown at its end.
      case OwnReader: ASSERT_NE(Open(a, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE); break;
      case OwnDeleter: ASSERT_NE(Open(a, kCureAccess, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE); break;
      case Unreadable: sim::setUnreadable(a); break;
      case Undeletable: sim::setUndeletable(a); break;
      case ReadOnly: sim::setAttributes(a, FILE_ATTRIBUTE_READONLY); break;
    }
    for (size_t i = 0; i < 7; ++i) {
      HANDLE h = Open(a, asks[i].access, asks[i].share);
      EXPECT_EQ(error, c.results[i]) << asks[i].what << ", holder " << c.holder << ": expected "
                                     << c.results[i] << ", got " << error;
      // Closed before the next ask, which would otherwise meet this handle's sharing as well as
      // the holder's.
      if (h != INVALID_HANDLE_VALUE) Close(h);
    }
    // Ends the row's own handle before the next SetUp resets the host.
    TearDown();
  }
}

// The cleaner's handle counts for every other operation too, as another program's would.
TEST_F(SimHandles, TheCleanersOwnHandleHoldsTheFileForTheOtherOperations) {
  struct Case {
    const char* what;
    DWORD share;  // of the cure's open of a.txt
    // Columns in the order the calls are made: delete it, move it away, copy from it, copy over
    // it, replace it by a move. In the first row the copy from it works because the handle shares
    // reading.
    DWORD del, moveAway, copyFrom, copyOver, replaceOnto;
  } const cases[] = {
      {"sharing read and write", FILE_SHARE_READ | FILE_SHARE_WRITE, 32, 32, 0, 32, 5},
      // Deleting then works but the name stays until the handle closes, and renaming
      // moves the file with its handle; an open that shares no deleting still clashes
      // with the handle's DELETE, and nothing is renamed over a file held open.
      {"sharing all", kShareAll, 0, 0, 0, 32, 5},
  };
  const std::u16string e = u"C:\\t\\e.txt", c2 = u"C:\\t\\c.txt";
  for (const Case& c : cases) {
    // Each operation starts from a new drive and a new handle, and the old handle is closed before
    // the reset. The assertion returns from this lambda only, so a failed open is reported but the
    // operations after it still run.
    auto fresh = [&] {
      TearDown();
      SetUp();
      ASSERT_NE(Open(a, kCureAccess, c.share), INVALID_HANDLE_VALUE);
    };
    fresh();
    EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), c.del) << "delete, " << c.what;
    fresh();
    EXPECT_EQ(ErrorOf([&] { return MoveFileW(a.c_str(), e.c_str()); }), c.moveAway) << "move, " << c.what;
    fresh();
    EXPECT_EQ(ErrorOf([&] { return CopyFileW(a.c_str(), c2.c_str(), FALSE); }), c.copyFrom) << "copy from, " << c.what;
    fresh();
    EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }), c.copyOver) << "copy over, " << c.what;
    fresh();
    EXPECT_EQ(ErrorOf([&] { return MoveFileExW(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING); }),
              c.replaceOnto) << "move onto, " << c.what;
    // Only the refused replace has run since the last fresh, so the old bytes must still be there.
    EXPECT_EQ(sim::fileContent(a), std::string("hello")) << c.what;
  }
}

// CopyFileW shares deleting on its source from Vista on: before, a handle held for
// deleting (the cure's) keeps the file from being copied.
TEST_F(SimHandles, ACopyMeetsASourceHeldForDeletingAsItsVersionShares) {
  struct Case {
    const char* version;
    DWORD error;
  } const cases[] = {{"win2k", 32}, {"winxp", 32}, {"win2003", 32}, {"vista", 0}, {"win7", 0}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    sim::setVersion(*sim::namedVersion(c.version, false));
    // The handle holds the DELETE right. Whoever opens the file after it must share deleting, so
    // the outcome of the copy depends on how that version's CopyFileW opens its source.
    ASSERT_NE(Open(a, DELETE, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { return CopyFileW(a.c_str(), u"C:\\t\\c.txt", FALSE); }), c.error) << c.version;
    // The host layer's own question has to agree with what the copy met on each version, 32 before
    // Vista and 0 from then on.
    EXPECT_EQ(host::FileRefusal(a.c_str(), host::FileAccess::Read), c.error) << "as the recorder asks, " << c.version;
  }
}

// A name deleted while a handle holds it stays, refusing everything, until it closes.
TEST_F(SimHandles, ANameDeletedWhileHeldGoesWithTheLastHandle) {
  // With only attributes asked for, a share of 0 keeps nobody out. That is why the delete on the
  // next lines succeeds while the handle is open and leaves the name pending.
  HANDLE h = Open(a, FILE_READ_ATTRIBUTES, 0);  // attributes alone: no sharing to meet
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(DeleteFileW(a.c_str()), 1);
  // The name is reported as absent, but with access denied instead of not found. A caller that
  // looks at the BOOL alone can't tell this state from a name that is free.
  EXPECT_EQ(ErrorOf([&] { return PathFileExistsW(a.c_str()); }), 5u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), 5u) << "a delete-pending name reads as access denied";
  WIN32_FILE_ATTRIBUTE_DATA data;
  EXPECT_EQ(ErrorOf([&] { return GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &data); }), 5u);
  EXPECT_EQ(Open(a, FILE_READ_ATTRIBUTES, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }), 5u) << "no file takes the name";
  EXPECT_EQ(ErrorOf([&] { return MoveFileW(b.c_str(), a.c_str()); }), 5u);
  EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), 5u);
  EXPECT_EQ(ErrorOf([&] { return SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL); }), 5u)
      << "its attributes cannot be changed either";
  EXPECT_EQ(Info(h).nFileSizeLow, 5u) << "the handle still sees its file";
  // The simulator's query looks at the folder itself and so still finds the name, although
  // PathFileExistsW said 0 for it above.
  EXPECT_TRUE(sim::fileExists(a)) << "the name is still in its folder";
  Close(h);
  EXPECT_FALSE(sim::fileExists(a));
  EXPECT_EQ(ErrorOf([&] { return MoveFileW(b.c_str(), a.c_str()); }), 0u) << "the name is free again";
}

// Two kinds of refusal share the table. Errors 2, 3 and 5 are what Windows itself answers; 87
// marks dispositions, share bits, flags, rights or a security record the simulated host does not
// take, so a caller that starts using one fails at once.
TEST_F(SimHandles, OpensRefuseWhatIsNotModelledAndSayWhyANameIsMissing) {
  struct Case {
    const char* what;
    std::u16string path;
    DWORD access, share, disposition, flags;
    // The row that fills this in passes the address of error merely to have a pointer that is not
    // null.
    void* security;
    DWORD error;
  } const cases[] = {
      {"no such file", u"C:\\t\\none", FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, nullptr, 2},
      {"no such folder", u"C:\\t\\x\\none", FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, nullptr, 3},
      {"a folder without backup semantics", u"C:\\t\\d", FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, nullptr, 5},
      {"creating", a, FILE_READ_ATTRIBUTES, kShareAll, 2, 0, nullptr, 87},
      {"a sharing bit beyond delete", a, FILE_READ_ATTRIBUTES, 0x8, OPEN_EXISTING, 0, nullptr, 87},
      {"delete on close", a, DELETE, kShareAll, OPEN_EXISTING, 0x04000000, nullptr, 87},
      {"maximum allowed", a, 0x02000000, kShareAll, OPEN_EXISTING, 0, nullptr, 87},
      {"a security record", a, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, &error, 87},
      {"a folder with backup semantics", u"C:\\t\\d", FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kFolderFlags, nullptr, 0},
      {"the drive's root", u"C:\\", FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, kFolderFlags, nullptr, 0},
  };
  for (const Case& c : cases) {
    SetLastError(0xdeadbeef);
    // Calls the API directly, because the rows vary the security and disposition arguments. The
    // handle is therefore closed by hand below.
    HANDLE h = CreateFileW(c.path.c_str(), c.access, c.share, c.security, c.disposition, c.flags, nullptr);
    EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : 0u, c.error) << c.what;
    if (h != INVALID_HANDLE_VALUE) {
      // Both rows that succeed open a folder, so this check can demand the directory bit for each
      // handle the loop gets.
      EXPECT_EQ(Info(h).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY) << c.what;
      CloseHandle(h);
    }
  }
  // Neither a refused open nor a closed one may leave a handle counted.
  EXPECT_EQ(sim::openHandles(), 0);
  // Makes the next CreateFileW fail with access denied, though nothing holds the file.
  sim::failCall("CreateFileW");
  EXPECT_EQ(Open(a, FILE_READ_ATTRIBUTES, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 5u) << "an injected fault";
}

TEST_F(SimHandles, HandlesAreCountedLoggedAndGoneAtReboot) {
  HANDLE h = Open(a, kCureAccess, kShareAll);
  HANDLE d = Open(u"C:\\t\\d", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderFlags);
  EXPECT_EQ(sim::openHandles(), 2);
  BY_HANDLE_FILE_INFORMATION info;
  // A value the host did not hand out. It must be refused with an invalid-handle error, just as a
  // handle already closed is refused below.
  EXPECT_EQ(GetFileInformationByHandle(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}), &info), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  Close(h);
  EXPECT_EQ(GetFileInformationByHandle(h, &info), 0) << "a closed handle";
  EXPECT_EQ(CloseHandle(h), 0);
  std::vector<std::string> lines;
  // The last-error calls are left out because the helpers make them around each open; the list is
  // then just the file calls of this test.
  for (const auto& op : sim::ops())
    if (op.name != "SetLastError" && op.name != "GetLastError") lines.push_back(sim::formatOp(op));
  // An open handle is logged by a name numbered in order of opening, and a closed or unknown one
  // by its raw value, which is why hfile1 becomes 0x1000 after its close. The access 0x10180 is
  // DELETE with reading and writing attributes, and 0x2200000 is backup semantics with opening the
  // reparse point itself.
  const std::vector<std::string> expected = {
      "CreateFileW(\"C:\\t\\a.txt\", 0x10180, 0x7, NULL, 3, 0x0, NULL) = 1 -> hfile1",
      "CreateFileW(\"C:\\t\\d\", 0x80, 0x3, NULL, 3, 0x2200000, NULL) = 1 -> hfile2",
      "GetFileInformationByHandle(0x1234) = 0",
      "CloseHandle(hfile1) = 1",
      "GetFileInformationByHandle(0x1000) = 0",
      "CloseHandle(0x1000) = 0",
  };
  EXPECT_EQ(lines, expected);
  sim::reboot();
  EXPECT_EQ(sim::openHandles(), 0) << "the cleaner's handles are gone with its process";
  EXPECT_EQ(GetFileInformationByHandle(d, &info), 0);
  // The reboot has ended these handles already, so they are dropped from the list TearDown would
  // close.
  opened.clear();
}

// What a handle shows is what it opened: a junction or link opened as itself shows its
// reparse point; followed, it shows its target. Names above the last are always followed.
TEST_F(SimHandles, HandlesSeeWhatTheyOpened) {
  sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
  sim::addJunction(u"C:\\t\\j", u"C:\\Victim");
  sim::addFileLink(u"C:\\t\\link.dll", u"C:\\Victim\\secret.dll");
  // Looked up by their own paths first, so the rows can tell from the index alone whether a handle
  // ended up at the real folder or file.
  const auto victim = Index(Look(u"C:\\Victim", FILE_FLAG_BACKUP_SEMANTICS));
  const auto secret = Index(Look(u"C:\\Victim\\secret.dll"));
  struct Case {
    const char16_t* path;
    DWORD flags;
    // A link or junction opened as itself has size 0 and the reparse bit; followed, link.dll shows
    // the 14 bytes of its target and no such bit. In the row for j\secret.dll the reparse flag
    // changes nothing, because it applies to the last name and that one is an ordinary file.
    DWORD attributes, size;
    bool isVictim, isSecret;  // the handle reaches that folder or file
  } const cases[] = {
      {u"C:\\t\\j", kFolderFlags, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, false, false},
      {u"C:\\t\\j", FILE_FLAG_BACKUP_SEMANTICS, FILE_ATTRIBUTE_DIRECTORY, 0, true, false},
      {u"C:\\t\\link.dll", FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0, false, false},
      {u"C:\\t\\link.dll", 0, FILE_ATTRIBUTE_ARCHIVE, 14, false, true},
      {u"C:\\t\\j\\secret.dll", FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_ARCHIVE, 14, false, true},
      {u"C:\\t\\a.txt", 0, FILE_ATTRIBUTE_ARCHIVE, 5, false, false},
  };
  for (const Case& c : cases) {
    HANDLE h = Open(c.path, FILE_READ_ATTRIBUTES, kShareAll, c.flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << U8(c.path);
    const BY_HANDLE_FILE_INFORMATION info = Info(h);
    EXPECT_EQ(info.dwFileAttributes, c.attributes) << U8(c.path) << " flags " << std::hex << c.flags;
    EXPECT_EQ(info.nFileSizeLow, c.size) << U8(c.path);
    EXPECT_EQ(info.nNumberOfLinks, 1u) << U8(c.path);
    EXPECT_EQ(Index(info) == victim, c.isVictim) << U8(c.path);
    EXPECT_EQ(Index(info) == secret, c.isSecret) << U8(c.path);
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, 0u);
  }
  sim::addFileLink(u"C:\\t\\dangling.dll", u"C:\\Victim\\none.dll");
  EXPECT_EQ(Open(u"C:\\t\\dangling.dll", FILE_READ_ATTRIBUTES, kShareAll), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 2u) << "followed, a dangling link reaches nothing";
  // Opened as itself, the same link needs no target.
  EXPECT_NE(Open(u"C:\\t\\dangling.dll", FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_OPEN_REPARSE_POINT),
            INVALID_HANDLE_VALUE);
  // One volume serial number per drive; every file its own index.
  sim::addFile(u"D:\\x.txt", "x");
  const auto onC = Look(a), alsoOnC = Look(b), onD = Look(u"D:\\x.txt");
  EXPECT_EQ(onC.dwVolumeSerialNumber, alsoOnC.dwVolumeSerialNumber);
  EXPECT_NE(onC.dwVolumeSerialNumber, onD.dwVolumeSerialNumber);
  EXPECT_NE(Index(onC), Index(alsoOnC));
  // Here the index differs across drives too, and not just within one.
  EXPECT_NE(Index(onC), Index(onD));
}

// One file under two names: its bytes, attributes and holds are the file's; a name goes
// or moves alone.
TEST_F(SimHandles, HardLinksAreOneFileUnderSeveralNames) {
  const std::u16string h = u"C:\\t\\d\\h.txt";
  // The new name comes first and the existing file second. From here on a and h stand for one
  // file, and the steps below change it through one name and check it through the other.
  sim::addHardLink(h, a);
  const auto first = Look(a), second = Look(h);
  EXPECT_EQ(first.nNumberOfLinks, 2u);
  EXPECT_EQ(second.nNumberOfLinks, 2u);
  EXPECT_EQ(Index(first), Index(second));
  EXPECT_EQ(first.dwVolumeSerialNumber, second.dwVolumeSerialNumber);

  ASSERT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 1);
  EXPECT_EQ(GetFileAttributesW(h.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // Takes the read-only attribute off again through the other name; with it set, the copy over h
  // on the next line would be refused.
  ASSERT_EQ(SetFileAttributesW(h.c_str(), FILE_ATTRIBUTE_ARCHIVE), 1);
  ASSERT_EQ(CopyFileW(b.c_str(), h.c_str(), FALSE), 1);
  EXPECT_EQ(sim::fileContent(a), std::string("bee")) << "written through one name, read by the other";
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(a.c_str(), h.c_str(), FALSE); }), 32u) << "a copy onto itself";
  // Locked through one name, refused through the other and then released through the first, so the
  // hold cannot belong to a name.
  sim::lockFile(h, sim::Lock::Exclusive);
  EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), 32u) << "the hold is the file's";
  sim::lockFile(a, sim::Lock::None);
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(h.c_str(), u"C:\\t\\c.txt", FALSE); }), 0u);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\c.txt"), std::string("bee"));
  EXPECT_NE(Index(Look(u"C:\\t\\c.txt")), Index(first)) << "a copy is a file of its own";

  ASSERT_EQ(MoveFileW(h.c_str(), u"C:\\t\\moved.txt"), 1);
  // Moving h changes which name exists but not how many. Deleting a.txt afterwards brings the
  // count to 1 and leaves the bytes reachable under the moved name.
  EXPECT_EQ(Look(a).nNumberOfLinks, 2u) << "a rename keeps both names";
  ASSERT_EQ(DeleteFileW(a.c_str()), 1);
  EXPECT_FALSE(sim::fileExists(a));
  EXPECT_EQ(sim::fileContent(u"C:\\t\\moved.txt"), std::string("bee"));
  EXPECT_EQ(Look(u"C:\\t\\moved.txt").nNumberOfLinks, 1u);

  // A hard link can't cross drives, take a name in use or point at a folder. The simulator throws
  // for these, since they are mistakes in a test's setup and not results of a Windows call.
  EXPECT_THROW(sim::addHardLink(u"D:\\other.txt", b), std::invalid_argument) << "another drive";
  EXPECT_THROW(sim::addHardLink(u"C:\\t\\moved.txt", b), std::invalid_argument) << "a name taken";
  EXPECT_THROW(sim::addHardLink(u"C:\\t\\e.txt", u"C:\\t\\d"), std::invalid_argument) << "a folder";
}

// Attributes and deletion through a handle, each refused as Windows refuses it.
TEST_F(SimHandles, AttributesAndDeletionThroughAHandle) {
  ASSERT_NE(SetInformation(), nullptr);
  HANDLE h = Open(a, kCureAccess, kShareAll);
  // Starts with odd values so that the success status and the 0 written by the call can be told
  // from fields left untouched.
  IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
  EXPECT_EQ(SetAttributes(h, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, &io), STATUS_SUCCESS);
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 0u);
  EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(SetAttributes(h, 0), STATUS_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) << "0 leaves them";
  // The earlier call with attributes 0 kept the read-only bit, and that bit is what refuses the
  // deletion. Setting NORMAL next clears it, after which the same request succeeds.
  EXPECT_EQ(SetDelete(h, true), STATUS_CANNOT_DELETE) << "a read-only file";
  EXPECT_EQ(SetAttributes(h, FILE_ATTRIBUTE_NORMAL), STATUS_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(SetDelete(h, true), STATUS_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES) << "delete-pending";
  // A pending deletion can be withdrawn while the handle is open, and the name then answers
  // queries again. It is marked once more afterwards, so that the close has something to carry
  // out.
  EXPECT_EQ(SetDelete(h, false), STATUS_SUCCESS) << "and taken back";
  EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(SetDelete(h, true), STATUS_SUCCESS);
  Close(h);
  EXPECT_FALSE(sim::fileExists(a)) << "gone with the last handle";

  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::u16string path;
    DWORD access, flags;
    // The two statuses are independent: each request is judged by its own right on the handle, so
    // a handle with DELETE alone can delete but not set attributes, and the reverse. Images,
    // filled folders and a drive's root refuse the deletion despite having both rights.
    NTSTATUS attributes, deletion;
  } const cases[] = {
      {"no attribute right", [] {}, b, DELETE, 0, STATUS_ACCESS_DENIED, STATUS_SUCCESS},
      {"no delete right", [] {}, b, FILE_WRITE_ATTRIBUTES, 0, STATUS_SUCCESS, STATUS_ACCESS_DENIED},
      {"a mapped image", [&] { sim::lockFile(b, sim::Lock::Image); }, b, kCureAccess, 0, STATUS_SUCCESS, STATUS_CANNOT_DELETE},
      {"a folder with a file in it", [] { sim::addFile(u"C:\\t\\d\\x", "x"); }, u"C:\\t\\d", kCureAccess,
       kFolderFlags, STATUS_SUCCESS, STATUS_DIRECTORY_NOT_EMPTY},
      {"an empty folder", [] {}, u"C:\\t\\d", kCureAccess, kFolderFlags, STATUS_SUCCESS, STATUS_SUCCESS},
      {"an empty drive's root", [] { sim::addFolder(u"D:\\"); }, u"D:\\", kCureAccess, kFolderFlags,
       STATUS_SUCCESS, STATUS_CANNOT_DELETE},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setUp();
    HANDLE k = Open(c.path, c.access, kShareAll, c.flags);
    ASSERT_NE(k, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(SetAttributes(k, FILE_ATTRIBUTE_HIDDEN), c.attributes) << c.what;
    EXPECT_EQ(SetDelete(k, true), c.deletion) << c.what;
    Close(k);
    // Checked after the close, because a successful request removes the name only then. The name
    // must be gone exactly when the deletion was accepted.
    EXPECT_EQ(PathFileExistsW(c.path.c_str()), c.deletion != STATUS_SUCCESS) << c.what;
  }
  // Reads what the last row of the table left behind, so the row for D: has to stay last: each
  // pass of the loop resets the host first.
  EXPECT_EQ(GetFileAttributesW(u"D:\\"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)
      << "a folder keeps its directory bit";

  // A holder that shares deleting keeps the name, delete-pending, until it lets go.
  SetUp();
  // Two holders are at work here. Closing the test's handle is not enough to free the name while
  // the other program has the file open; the reboot ends that hold and with it the name.
  sim::lockFile(a, sim::Lock::SharesDelete);
  h = Open(a, kCureAccess, kShareAll);
  EXPECT_EQ(SetDelete(h, true), STATUS_SUCCESS);
  Close(h);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 0);
  EXPECT_TRUE(sim::fileExists(a)) << "still held by the other program";
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(a));
}

TEST_F(SimHandles, SetInformationChecksTheRecordAndTheHandle) {
  HANDLE h = Open(a, kCureAccess, kShareAll);
  // As in the test before, the odd values reveal any write, but here they must survive, since a
  // call that is refused leaves the block alone.
  IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
  FILE_BASIC_INFORMATION basic{};
  BYTE yes = 1;
  auto set = SetInformation();
  // One byte short is enough to be refused, and the record is not read past the length given.
  EXPECT_EQ(set(h, &io, &basic, sizeof basic - 1, FileBasicInformation), STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(set(h, &io, &yes, 0, FileDispositionInformation), STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(set(h, &io, &yes, 1, static_cast<FILE_INFORMATION_CLASS>(20)), STATUS_INVALID_INFO_CLASS)
      << "the end of the file is not set here";
  EXPECT_EQ(set(reinterpret_cast<HANDLE>(std::uintptr_t{0x1234}), &io, &yes, 1, FileDispositionInformation),
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(io.Status, static_cast<NTSTATUS>(0xdeadbeef)) << "a refused call leaves the status block";
  EXPECT_TRUE(sim::fileExists(a));
  // The fault hits the next NtSetInformationFile only. The two checks after it make sure that the
  // refused deletion neither removed the file nor left it pending.
  sim::failCall("NtSetInformationFile");
  EXPECT_EQ(SetDelete(h, true), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(sim::fileExists(a));
  EXPECT_EQ(GetFileAttributesW(a.c_str()), FILE_ATTRIBUTE_ARCHIVE);
  std::vector<std::string> lines;
  for (const auto& op : sim::ops())
    if (op.name == "NtSetInformationFile") lines.push_back(sim::formatOp(op));
  // Class 4 is the basic record and 13 the disposition. The disposition byte appears in one line
  // alone, the call on 0x1234, which had a full record and no injected fault; the short and the
  // faulted calls are logged without it.
  const std::vector<std::string> expected = {
      "NtSetInformationFile(hfile1, 4) = 0xC0000004",
      "NtSetInformationFile(hfile1, 13) = 0xC0000004",
      "NtSetInformationFile(hfile1, 20) = 0xC0000003",
      "NtSetInformationFile(0x1234, 13, 1) = 0xC0000008",
      "NtSetInformationFile(hfile1, 13) = 0xC0000022",
  };
  EXPECT_EQ(lines, expected);
}

// A rename through the handle: the handle names the new path afterwards.
TEST_F(SimHandles, RenamesThroughAHandle) {
  sim::addFolder(u"D:\\t");
  sim::addFile(u"C:\\t\\held.txt", "held");
  sim::lockFile(u"C:\\t\\held.txt", sim::Lock::InUse);
  struct Case {
    const char* what;
    std::u16string target;
    bool replace;
    // The first seven rows must fail and leave the file where it is. The last two depend on their
    // order: a.txt goes to d\moved.txt, and from there over b.txt, which shows that the handle
    // keeps up with the file's name.
    NTSTATUS status;
  } const cases[] = {
      {"onto a name taken", u"\\??\\C:\\t\\b.txt", false, STATUS_OBJECT_NAME_COLLISION},
      {"onto a folder", u"\\??\\C:\\t\\d", true, STATUS_ACCESS_DENIED},
      {"onto a held file", u"\\??\\C:\\t\\held.txt", true, STATUS_ACCESS_DENIED},
      {"into a missing folder", u"\\??\\C:\\t\\x\\a.txt", false, STATUS_OBJECT_PATH_NOT_FOUND},
      {"to another drive", u"\\??\\D:\\t\\a.txt", false, STATUS_NOT_SAME_DEVICE},
      {"a Win32 path", u"C:\\t\\d\\a.txt", false, STATUS_OBJECT_NAME_INVALID},
      {"a name the Win32 layer would have changed", u"\\??\\C:\\t\\d\\..\\a.txt", false, STATUS_OBJECT_NAME_INVALID},
      {"into another folder", u"\\??\\C:\\t\\d\\moved.txt", false, STATUS_SUCCESS},
      {"then over a file, with replace", u"\\??\\C:\\t\\b.txt", true, STATUS_SUCCESS},
  };
  HANDLE h = Open(a, kCureAccess, kShareAll);
  const auto index = Index(Info(h));
  for (const Case& c : cases)
    EXPECT_EQ(Rename(h, c.target, c.replace), c.status) << c.what;
  EXPECT_EQ(sim::fileContent(b), std::string("hello"));
  EXPECT_FALSE(sim::fileExists(a));
  EXPECT_FALSE(sim::fileExists(u"C:\\t\\d\\moved.txt")) << "the handle moved on with its file";
  // b.txt now carries the index read before the first rename, so it is the moved file itself and
  // not a copy of its bytes.
  EXPECT_EQ(Index(Look(b)), index) << "the file kept its index";
  EXPECT_EQ(SetDelete(h, true), STATUS_SUCCESS);
  Close(h);
  // The deletion was asked for through the handle, which was opened under the name a.txt, yet it
  // is b.txt that goes.
  EXPECT_FALSE(sim::fileExists(b)) << "deleted at its new name";

  HANDLE noDelete = Open(u"C:\\t\\held.txt", FILE_READ_ATTRIBUTES, kShareAll);
  EXPECT_EQ(Rename(noDelete, u"\\??\\C:\\t\\x.txt", false), STATUS_ACCESS_DENIED) << "no delete right";
  sim::addFile(u"C:\\t\\image.dll", "mz");
  sim::lockFile(u"C:\\t\\image.dll", sim::Lock::Image);
  HANDLE image = Open(u"C:\\t\\image.dll", kCureAccess, kShareAll);
  // A name relative to a folder another handle holds: one name, read where that folder is.
  HANDLE t = Open(u"C:\\t", FILE_READ_ATTRIBUTES, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  sim::addFile(u"C:\\t\\taken.txt", "someone's");
  // With a root handle the name is a single component taken inside the folder that handle holds.
  // The rows refuse a root that is a file, a name with a backslash and a name already taken; the
  // last one renames image.dll to image.back next to it.
  const struct {
    const char16_t* name;
    HANDLE root;
    NTSTATUS expected;
  } relative[] = {
      {u"x.txt", image, STATUS_OBJECT_PATH_NOT_FOUND},  // a file holds no names
      {u"d\\x.txt", t, STATUS_OBJECT_NAME_INVALID},
      {u"taken.txt", t, STATUS_OBJECT_NAME_COLLISION},  // never over another without replace
      {u"image.back", t, STATUS_SUCCESS},
  };
  for (const auto& c : relative)
    EXPECT_EQ(Rename(image, c.name, false, nullptr, c.root), c.expected) << sim::utf8(c.name);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\taken.txt"), "someone's");
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\image.back"));
  Close(t);
  // A mapped image cannot be deleted, as an earlier test shows, but moving it out of the way is
  // allowed.
  EXPECT_EQ(Rename(image, u"\\??\\C:\\t\\d\\image.old", false), STATUS_SUCCESS) << "an image can be renamed";
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\d\\image.old"));

  // A folder renamed through its handle carries what is in it, unless something there is open.
  sim::addFile(u"C:\\t\\f\\inner.txt", "in");
  // The handle on the folder itself does not block its own rename. The open file inside does, even
  // though it shares everything, and the same request goes through as soon as that file is closed.
  HANDLE folder = Open(u"C:\\t\\f", kCureAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderFlags);
  HANDLE inner = Open(u"C:\\t\\f\\inner.txt", FILE_READ_DATA, kShareAll);
  EXPECT_EQ(Rename(folder, u"\\??\\C:\\t\\g", false), STATUS_ACCESS_DENIED);
  Close(inner);
  EXPECT_EQ(Rename(folder, u"\\??\\C:\\t\\g", false), STATUS_SUCCESS);
  EXPECT_EQ(sim::fileContent(u"C:\\t\\g\\inner.txt"), std::string("in"));
}

TEST_F(SimHandles, RenamesReadTheTargetInTheThirtyTwoBitView) {
  // Turned on before the rename, whose target names system32. The caller counts as a 32-bit
  // program, so even this native path lands in SysWOW64; the two checks use the native view to
  // tell the folders apart.
  sim::setHost64(true);
  HANDLE h = Open(a, kCureAccess, kShareAll);
  EXPECT_EQ(Rename(h, u"\\??\\C:\\Windows\\system32\\haesol.1.del", false), STATUS_SUCCESS);
  EXPECT_TRUE(sim::fileExists(u"C:\\Windows\\SysWOW64\\haesol.1.del", true));
  EXPECT_FALSE(sim::fileExists(u"C:\\Windows\\system32\\haesol.1.del", true));
}

// Another program renames a folder and puts a junction in its place; a handle on the
// folder that shares no deleting, or anything open below it, stops it as Windows does.
TEST_F(SimHandles, HeldFoldersCannotBeSwappedForAJunction) {
  sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
  sim::addFile(u"C:\\t\\d\\family.dll", "bad");
  const std::u16string d = u"C:\\t\\d", aside = u"C:\\t\\d.old";
  // A folder handle holds its folder only if it asks for data and withholds the sharing of
  // deletion. Attributes alone meet no sharing, so that row is swapped even with a share of 0. A
  // file open below the folder blocks the swap whatever it asks or shares.
  struct Case {
    const char* what;
    std::u16string path;
    DWORD access, share;
    bool swapped;
  } const cases[] = {
      {"nothing open", u"", 0, 0, true},
      {"the folder held without delete sharing", d, FILE_READ_ATTRIBUTES | FILE_READ_DATA,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"the folder held by its attributes alone", d, FILE_READ_ATTRIBUTES, 0, true},
      {"the folder held sharing deletion", d, FILE_READ_DATA, kShareAll, true},
      {"a file below it open", d + u"\\family.dll", FILE_READ_ATTRIBUTES, kShareAll, false},
  };
  for (const Case& c : cases) {
    SetUp();
    // SetUp wipes the drive, so the two files the swap is judged by are added again for each case.
    sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
    sim::addFile(u"C:\\t\\d\\family.dll", "bad");
    HANDLE h = c.path.empty() ? INVALID_HANDLE_VALUE
                              : Open(c.path, c.access, c.share, FILE_FLAG_BACKUP_SEMANTICS);
    if (!c.path.empty()) ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(sim::swapFolderForJunction(d, aside, u"C:\\Victim"), c.swapped) << c.what;
    // After a swap the name d is a junction, so it has the reparse bit, shows the victim's file
    // below it, and family.dll is found under the other name. After a refusal none of the three
    // holds.
    EXPECT_EQ(GetFileAttributesW(d.c_str()),
              FILE_ATTRIBUTE_DIRECTORY | (c.swapped ? FILE_ATTRIBUTE_REPARSE_POINT : 0)) << c.what;
    EXPECT_EQ(PathFileExistsW((d + u"\\secret.dll").c_str()), c.swapped) << c.what;
    EXPECT_EQ(sim::fileContent(aside + u"\\family.dll").has_value(), c.swapped) << c.what;
    // What is held stays held: a handle on the folder follows it aside.
    if (h != INVALID_HANDLE_VALUE && c.path == d)
      EXPECT_EQ(Info(h).dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY) << c.what;
    TearDown();
  }
  // The same refusal meets the cleaner's own folder moves.
  SetUp();
  // The handle need not be kept in a variable, because it stays open until TearDown closes it.
  // Reading data without sharing deletion is the combination that holds the folder in the table
  // above.
  Open(d, FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(ErrorOf([&] { return MoveFileW(d.c_str(), aside.c_str()); }), 32u);
  EXPECT_EQ(ErrorOf([&] { return MoveFileExW(d.c_str(), aside.c_str(), 0); }), 32u);
  // The appended null ends the name and the one from c_str() ends the list, as the shell's
  // double-terminated format needs.
  const std::u16string from = d + u'\0', to = aside + u'\0';
  SHFILEOPSTRUCTW op{nullptr, FO_RENAME, from.c_str(), to.c_str(), 0x414, 0, nullptr, nullptr};
  // The shell call returns the sharing violation as its result, where the two moves above leave it
  // in the last error.
  EXPECT_EQ(SHFileOperationW(&op), 32);
  EXPECT_TRUE(sim::folderExists(d));
}

// The moment between two of the cleaner's calls: a test acts there as another program.
TEST_F(SimHandles, TheCallHookRunsBetweenTheCleanersCalls) {
  // State the hook shares with the test. The hook captures nothing and gets this through its
  // context pointer, so it must outlive the calls made while the hook is set.
  struct Seen {
    std::vector<std::string> names;
    std::vector<std::uint64_t> indices;
    bool armed = false, swapped = false;
    std::vector<bool> swaps;  // each try of the swap, from the cleaner's open on
  } seen;
  sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
  sim::addFile(u"C:\\t\\d\\family.dll", "bad");
  // The hook runs after each of the cleaner's calls has taken effect. The swap results show it:
  // the try at CreateFileW already meets the open folder, and the try at CloseHandle already finds
  // it free.
  sim::setCallHook(
      [](void* context, const char* name, std::uint64_t index) {
        auto& s = *static_cast<Seen*>(context);
        s.names.push_back(name);
        s.indices.push_back(index);
        // Its own calls are another program's: not logged, not faulted, no hook again,
        // and the cleaner's last error stays as it was.
        GetFileAttributesW(u"C:\\t");
        // A value no check expects, so it would be noticed if the hook's last error leaked into
        // the cleaner's.
        SetLastError(7);
        // Tries start with the cleaner's first open, since before it nothing holds the folder and
        // the swap would succeed at once. They stop after the first success.
        s.armed = s.armed || std::string(name) == "CreateFileW";
        if (s.armed && !s.swapped) {
          s.swapped = sim::swapFolderForJunction(u"C:\\t\\d", u"C:\\t\\d.old", u"C:\\Victim");
          s.swaps.push_back(s.swapped);
        }
      },
      &seen);
  // Set while the hook is in place, and the hook asks for attributes itself before the cleaner
  // does. The fault must wait for the cleaner's own call.
  sim::failCall("GetFileAttributesW");  // the cleaner's first one
  HANDLE d = Open(u"C:\\t\\d", FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderFlags);
  EXPECT_EQ(GetLastError(), 0xdeadbeefu) << "the hook's calls leave the cleaner's last error";
  EXPECT_EQ(ErrorOf([] { return GetFileAttributesW(u"C:\\t\\d\\family.dll") != INVALID_FILE_ATTRIBUTES; }), 5u)
      << "the fault fired on the cleaner's call, not on the hook's";
  Close(d);
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\t\\d\\family.dll"), INVALID_FILE_ATTRIBUTES) << "moved aside";
  EXPECT_EQ(GetFileAttributesW(u"C:\\t\\d\\secret.dll"), FILE_ATTRIBUTE_ARCHIVE) << "read through the junction";
  // The calls in order: the helper's open with its marker, the last-error check, the failed
  // attribute query with its marker and error, the close, and then the two queries after the swap.
  const std::vector<std::string> names = {"SetLastError", "CreateFileW", "GetLastError", "SetLastError",
                                          "GetFileAttributesW", "GetLastError", "CloseHandle",
                                          "SetLastError", "GetFileAttributesW", "GetFileAttributesW"};
  EXPECT_EQ(seen.names, names);
  EXPECT_EQ(seen.indices, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Refused while the cleaner held the folder; done right after it let go.
  EXPECT_EQ(seen.swaps, (std::vector<bool>{false, false, false, false, false, true}));
  for (const auto& op : sim::ops()) EXPECT_NE(op.args, std::vector<std::string>{"C:\\t"}) << "a hook's call was logged";
  sim::setCallHook(nullptr);
  PathFileExistsW(u"C:\\t");
  EXPECT_EQ(seen.names.size(), names.size()) << "an empty hook is gone";
}

// Sizes and attributes of the name itself, read without opening it.
TEST_F(SimHandles, AttributesAndSizesWithoutOpening) {
  sim::addFile(u"C:\\Victim\\secret.dll", "someone else's");
  sim::addJunction(u"C:\\t\\j", u"C:\\Victim");
  sim::addFileLink(u"C:\\t\\link.dll", u"C:\\Victim\\secret.dll");
  sim::addFile(u"C:\\t\\held.dll", "twelve bytes");
  sim::lockFile(u"C:\\t\\held.dll", sim::Lock::Exclusive);
  struct Case {
    std::u16string path;
    // Only the standard level is accepted; the row with level 1 gets error 87.
    int level;
    DWORD error, attributes, size;
  } const cases[] = {
      {a, GetFileExInfoStandard, 0, FILE_ATTRIBUTE_ARCHIVE, 5},
      {u"C:\\t\\held.dll", GetFileExInfoStandard, 0, FILE_ATTRIBUTE_ARCHIVE, 12},
      {u"C:\\t\\d", GetFileExInfoStandard, 0, FILE_ATTRIBUTE_DIRECTORY, 0},
      {u"C:\\t\\j", GetFileExInfoStandard, 0, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {u"C:\\t\\link.dll", GetFileExInfoStandard, 0, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {u"C:\\t\\j\\secret.dll", GetFileExInfoStandard, 0, FILE_ATTRIBUTE_ARCHIVE, 14},
      {u"C:\\t\\none", GetFileExInfoStandard, 2, 0, 0},
      {u"C:\\t\\x\\none", GetFileExInfoStandard, 3, 0, 0},
      {a, 1, 87, 0, 0},
  };
  for (const Case& c : cases) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Filled with a pattern so that a field the call does not write, such as the high half of the
    // size, fails its check instead of happening to be 0.
    std::memset(&data, 0xCC, sizeof data);
    SetLastError(0xdeadbeef);
    const BOOL r = GetFileAttributesExW(c.path.c_str(), c.level, &data);
    EXPECT_EQ(r ? 0u : GetLastError(), c.error) << U8(c.path) << " level " << c.level;
    if (!r) continue;
    EXPECT_EQ(data.dwFileAttributes, c.attributes) << U8(c.path);
    EXPECT_EQ(data.nFileSizeLow, c.size) << U8(c.path);
    EXPECT_EQ(data.nFileSizeHigh, 0u) << U8(c.path);
  }
  sim::failCall("GetFileAttributesExW");
  WIN32_FILE_ATTRIBUTE_DATA data;
  EXPECT_EQ(ErrorOf([&] { return GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &data); }), 5u);
}

// Windows' CopyFileW deletes what a copy that failed midway wrote; by default the host
// leaves it, as Wine does.
TEST_F(SimHandles, FailedCopiesCanBeRemovedAsWindowsRemovesThem) {
  for (bool removed : {false, true}) {
    for (bool overwrite : {false, true}) {
      SetUp();
      // Set after SetUp, which resets the host, and again for each of the four combinations.
      sim::setFailedCopiesRemoved(removed);
      sim::addFile(u"C:\\src\\big.dll", "0123456789");
      const std::u16string target = overwrite ? b : u"C:\\t\\new.dll";
      sim::setFreeSpace(u"C:", 4);
      EXPECT_EQ(ErrorOf([&] { return CopyFileW(u"C:\\src\\big.dll", target.c_str(), FALSE); }), 112u);
      const auto left = sim::fileContent(target);
      // With removal on, the target is gone even when it existed before the copy, so a failed
      // overwrite costs the old file too.
      EXPECT_EQ(left.has_value(), !removed) << "removed " << removed << ", overwrite " << overwrite;
      // A new file gets the 4 bytes that are free, "0123". Over b.txt the 3 bytes it already held
      // count as well, so 3 + 4 = 7 bytes fit, "0123456".
      if (left) EXPECT_EQ(*left, overwrite ? std::string("0123456") : std::string("0123"));
    }
  }
}

}  // namespace
