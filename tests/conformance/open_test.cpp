// What an open answers, and the calls that open a file for the cleaner: a running
// program's mapped image, a copy beside another program's handle on its source or target,
// renames through a handle by what the names are, and names written with a trailing
// separator. Each table is Windows' own answer; where Wine 8 answers otherwise the row
// says so, and KNOWN_DIFFERENCES.md gives the reason.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "handle_calls.h"
#include "platform/host.h"

namespace {

using namespace win;
using namespace handle_calls;

constexpr DWORD GENERIC_WRITE = 0x40000000, GENERIC_EXECUTE = 0x20000000, GENERIC_ALL = 0x10000000;

class OpenRows : public conf::ScratchFiles, protected Opens {
 protected:
  void SetUp() override {
    ScratchFiles::SetUp();
    image = dir + u"\\running.exe";
  }
  void TearDown() override {
    CloseAll();
    ScratchFiles::TearDown();
  }
  static DWORD ErrorOf(BOOL done) { return done ? 0 : GetLastError(); }
  std::u16string image;
};

// A running program's image refuses an open only when it asks to write the file's data,
// and then with a sharing violation however the open shares; no other open meets it.
TEST_F(OpenRows, AMappedImageRefusesOnlyAnOpenThatWritesItsData) {
  conf::MakeImage(image);
  conf::HoldFile(image, conf::Hold::Image);
  struct Row {
    const char* what;
    DWORD access;
    bool refused;
  } const rows[] = {
      {"FILE_READ_DATA", FILE_READ_DATA, false},
      {"GENERIC_READ", GENERIC_READ, false},
      {"FILE_EXECUTE", 0x0020, false},
      {"GENERIC_EXECUTE", GENERIC_EXECUTE, false},
      {"FILE_READ_ATTRIBUTES", FILE_READ_ATTRIBUTES, false},
      {"FILE_WRITE_ATTRIBUTES", FILE_WRITE_ATTRIBUTES, false},
      {"DELETE", DELETE, false},
      {"the cure's open", kCureAccess, false},
      {"FILE_APPEND_DATA", 0x0004, false},
      {"FILE_WRITE_DATA", FILE_WRITE_DATA, true},
      {"GENERIC_WRITE", GENERIC_WRITE, true},
      {"GENERIC_READ | GENERIC_WRITE", GENERIC_READ | GENERIC_WRITE, true},
      {"GENERIC_ALL", GENERIC_ALL, true},
  };
  for (const Row& r : rows) {
    for (DWORD share = 0; share <= kShareAll; ++share) {
      HANDLE h = Open(image, r.access, share);
      const DWORD expected = r.refused ? ERROR_SHARING_VIOLATION : 0;
      EXPECT_EQ(error, expected) << r.what << ", share " << share << ": expected " << expected << ", got " << error;
      if (h != INVALID_HANDLE_VALUE) Close(h);
    }
  }
}

// By name: the image is read, copied and renamed; it is not written, deleted, or renamed
// over. Through the cure's handle its deletion is refused and its rename, the parking of
// a running program, goes through.
TEST_F(OpenRows, AMappedImageIsRenamedAndCopiedButNotDeleted) {
  conf::MakeImage(image);
  const long size = conf::SizeOf(image);
  ASSERT_GT(size, 0);
  conf::HoldFile(image, conf::Hold::Image);
  const std::u16string copy = dir + u"\\copy.exe", moved = dir + u"\\moved.exe";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(DeleteFileW(image.c_str())), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "delete";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(CopyFileW(b.c_str(), image.c_str(), FALSE)), static_cast<DWORD>(ERROR_SHARING_VIOLATION))
      << "copy over it";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(MoveFileExW(b.c_str(), image.c_str(), MOVEFILE_REPLACE_EXISTING)),
            static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "move over it";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(CopyFileW(image.c_str(), copy.c_str(), FALSE)), 0u) << "copy from it";
  EXPECT_EQ(conf::SizeOf(copy), size);
  EXPECT_EQ(conf::SizeOf(image), size) << "by its name";
  EXPECT_EQ(SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_HIDDEN), 1);
  EXPECT_EQ(SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_ARCHIVE), 1);
  SetLastError(0xdeadbeef);
  ASSERT_EQ(ErrorOf(MoveFileW(image.c_str(), moved.c_str())), 0u) << "move away";
  EXPECT_EQ(PathFileExistsW(image.c_str()), 0);
  ASSERT_EQ(ErrorOf(MoveFileW(moved.c_str(), image.c_str())), 0u) << "and back";

  ASSERT_NE(SetInformation(), nullptr);
  HANDLE h = Open(image, kCureAccess, kShareAll);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << error;
  IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
  FILE_DISPOSITION_INFORMATION remove{1};
  EXPECT_EQ(SetInformation()(h, &io, &remove, sizeof remove, FileDispositionInformation), STATUS_CANNOT_DELETE);
  EXPECT_EQ(Rename(h, u"\\??\\" + moved, false, &io), STATUS_SUCCESS) << "parked through its handle";
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 0u);
  EXPECT_EQ(PathFileExistsW(image.c_str()), 0);
  EXPECT_EQ(PathFileExistsW(moved.c_str()), 1);
  EXPECT_EQ(Info(h).nFileSizeLow, static_cast<DWORD>(size));
  EXPECT_EQ(Rename(h, u"\\??\\" + image, false, &io), STATUS_SUCCESS) << "and back";
  Close(h);
}

// What the recorder asks before it answers a change meets an image as the changes do.
TEST_F(OpenRows, TheRecordersQuestionsOfAMappedImage) {
  conf::MakeImage(image);
  conf::HoldFile(image, conf::Hold::Image);
  struct Row {
    host::FileAccess access;
    DWORD error;
  } const rows[] = {
      {host::FileAccess::Read, 0},
      {host::FileAccess::Write, ERROR_SHARING_VIOLATION},
      {host::FileAccess::Delete, ERROR_ACCESS_DENIED},
      {host::FileAccess::Rename, 0},
      {host::FileAccess::Replace, ERROR_ACCESS_DENIED},
  };
  for (const Row& r : rows)
    EXPECT_EQ(host::FileRefusal(image.c_str(), r.access), r.error) << "access " << static_cast<int>(r.access);
}

// CopyFileW beside another handle: its source is opened for reading, sharing reading and
// writing (and, from Vista on, deleting); its target for writing, sharing reading and
// writing. Windows 2000 and XP refuse the copy from a source held for deleting; Wine 8
// reports a later version, and copies it.
TEST_F(OpenRows, ACopyBesideAnotherHandle) {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_EQ(GetVersionExW(&version), 1);
  const bool sharesDelete = version.dwMajorVersion >= 6;
  struct Row {
    const char* what;
    bool onSource;
    DWORD access, share;
    DWORD error;
  } const rows[] = {
      {"source read, sharing writing", true, GENERIC_READ, FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
      {"source read and written, sharing reading", true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0},
      {"source read, sharing reading", true, GENERIC_READ, FILE_SHARE_READ, 0},
      {"source for deleting, sharing reading", true, DELETE, FILE_SHARE_READ,
       sharesDelete ? 0u : static_cast<DWORD>(ERROR_SHARING_VIOLATION)},
      {"source for attributes, sharing nothing", true, FILE_READ_ATTRIBUTES, 0, 0},
      {"target written, sharing reading", false, GENERIC_WRITE, FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
      {"target read and written, sharing writing", false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, 0},
      {"target for deleting, sharing everything", false, DELETE, kShareAll, ERROR_SHARING_VIOLATION},
      {"target read, sharing reading and writing", false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
  };
  for (const Row& r : rows) {
    conf::MakeFile(a, "hello");
    conf::MakeFile(b, "bee");
    HANDLE h = Open(r.onSource ? a : b, r.access, r.share);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << r.what << ": error " << error;
    SetLastError(0xdeadbeef);
    const DWORD got = ErrorOf(CopyFileW(a.c_str(), b.c_str(), FALSE));
    EXPECT_EQ(got, r.error) << r.what << ": expected " << r.error << ", got " << got;
    Close(h);
    EXPECT_EQ(conf::SizeOf(b), got ? 3 : 5) << r.what;
  }
}

// A rename through the handle, by what the two names are: a folder may take a file's
// place, nothing takes a folder's, and a target another handle holds is not replaced.
// The status block is written by a rename that is done, and left as it was by one that
// is refused (Wine 8 writes the failure into it). A folder with a file open below it
// is not renamed (Wine 8 renames it).
TEST_F(OpenRows, RenamesThroughTheHandleByWhatTheNamesAre) {
  ASSERT_NE(SetInformation(), nullptr);
  enum What { None, File, Folder };
  struct Row {
    What from, to;
    bool replace, targetHeld, innerHeld;
    NTSTATUS status;
  } const rows[] = {
      {File, None, false, false, false, STATUS_SUCCESS},
      {File, File, false, false, false, STATUS_OBJECT_NAME_COLLISION},
      {File, File, true, false, false, STATUS_SUCCESS},
      {File, File, false, true, false, STATUS_OBJECT_NAME_COLLISION},
      {File, File, true, true, false, STATUS_ACCESS_DENIED},
      {File, Folder, false, false, false, STATUS_OBJECT_NAME_COLLISION},
      {File, Folder, true, false, false, STATUS_ACCESS_DENIED},
      {Folder, None, false, false, false, STATUS_SUCCESS},
      {Folder, None, false, false, true, STATUS_ACCESS_DENIED},
      {Folder, File, false, false, false, STATUS_OBJECT_NAME_COLLISION},
      {Folder, File, true, false, false, STATUS_SUCCESS},
      {Folder, File, false, true, false, STATUS_OBJECT_NAME_COLLISION},
      {Folder, File, true, true, false, STATUS_ACCESS_DENIED},
      {Folder, Folder, false, false, false, STATUS_OBJECT_NAME_COLLISION},
      {Folder, Folder, true, false, false, STATUS_ACCESS_DENIED},
      {Folder, Folder, true, true, false, STATUS_ACCESS_DENIED},
  };
  const char* const names[] = {"nothing", "a file", "a folder"};
  int n = 0;
  for (const Row& r : rows) {
    const std::string what = std::string(names[r.from]) + " onto " + names[r.to] + (r.replace ? ", replacing" : "") +
                             (r.targetHeld ? ", the target held" : "") + (r.innerHeld ? ", a file below held" : "");
    const std::u16string from = dir + u"\\from" + char16_t(u'a' + n), to = dir + u"\\to" + char16_t(u'a' + n);
    ++n;
    const std::u16string inner = from + u"\\inner.txt";
    if (r.from == File) conf::MakeFile(from, "hello");
    else conf::MakeFolder(from), conf::MakeFile(inner, "in");
    if (r.to == File) conf::MakeFile(to, "bee");
    if (r.to == Folder) conf::MakeFolder(to);
    const DWORD flags = r.from == Folder ? FILE_FLAG_BACKUP_SEMANTICS : 0;
    HANDLE h = Open(from, GENERIC_WRITE | DELETE, 0, flags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what << ": error " << error;
    if (r.targetHeld)
      ASSERT_NE(Open(to, GENERIC_WRITE | DELETE, 0, r.to == Folder ? FILE_FLAG_BACKUP_SEMANTICS : 0),
                INVALID_HANDLE_VALUE) << what << ": error " << error;
    if (r.innerHeld) ASSERT_NE(Open(inner, GENERIC_READ, kShareAll), INVALID_HANDLE_VALUE) << what;
    const NTSTATUS expected = r.innerHeld && conf::OnWine() ? STATUS_SUCCESS : r.status;
    IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
    const NTSTATUS got = Rename(h, u"\\??\\" + to, r.replace, &io);
    EXPECT_EQ(got, expected) << what << std::hex << ": expected 0x" << expected << ", got 0x" << got;
    if (got == STATUS_SUCCESS) {
      EXPECT_EQ(io.Status, STATUS_SUCCESS) << what;
      EXPECT_EQ(io.Information, 0u) << what;
    } else if (!conf::OnWine()) {
      EXPECT_EQ(io.Status, static_cast<NTSTATUS>(0xdeadbeef)) << what;
      EXPECT_EQ(io.Information, 77u) << what;
    }
    // Where the names now lead: the source's at the target's name when it was done.
    const bool done = got == STATUS_SUCCESS;
    EXPECT_EQ(PathFileExistsW(from.c_str()), done ? 0 : 1) << what;
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (done || r.to != None)
      EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, (done ? r.from : r.to) == Folder ? FILE_ATTRIBUTE_DIRECTORY : 0u)
          << what;
    if (done && r.from == Folder && !r.innerHeld)
      EXPECT_EQ(PathFileExistsW((to + u"\\inner.txt").c_str()), 1) << what << ": what it held came with it";
    CloseAll();
  }
}

// A path written with a trailing separator names a folder. An open of a folder or a
// drive's root so written, without backup semantics, finds no path (Wine 8 answers as
// for the folder without the separator); a file's name so written is no name the calls
// that open it take, and a path the attribute queries do not find; a missing last name
// is missing with or without the separator, and is no name a copy can make.
TEST_F(OpenRows, NamesWrittenWithATrailingSeparator) {
  const std::u16string drive = dir.substr(0, 3), made = dir + u"\\missing";
  const DWORD asFolder = conf::OnWine() ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  constexpr DWORD kNotAsked = 0xFFFFFFFF;  // the drive's own attributes are left alone
  struct Row {
    std::u16string path;
    DWORD flags;
    DWORD open, query, remove, change, copyFrom, copyOnto;
  } const rows[] = {
      {dir + u"\\d", 0, 5, 0, 5, 0, 5, 5},
      {dir + u"\\d\\", 0, asFolder, 0, 5, 0, 5, 5},
      {drive, 0, asFolder, 0, 5, kNotAsked, 5, 5},
      {dir + u"\\d\\", FILE_FLAG_BACKUP_SEMANTICS, 0, 0, 5, 0, 5, 5},
      {drive, FILE_FLAG_BACKUP_SEMANTICS, 0, 0, 5, kNotAsked, 5, 5},
      {dir + u"\\missing\\", 0, 2, 2, 2, 2, 2, 123},
      {dir + u"\\missing\\", FILE_FLAG_BACKUP_SEMANTICS, 2, 2, 2, 2, 2, 123},
      {dir + u"\\nodir\\missing\\", 0, 3, 3, 3, 3, 3, 3},
      {u"\\DosDevices\\", 0, 2, 2, 2, 2, 2, 123},
      {a + u"\\", 0, 123, 3, 123, 123, 123, 123},
      {made, 0, 2, 2, 2, 2, 2, 0},  // the copy makes it
  };
  const std::u16string copy = dir + u"\\copy.txt";
  for (const Row& r : rows) {
    const std::string what = U8(r.path) + (r.flags ? " with backup semantics" : "");
    auto expect = [&](const char* call, DWORD got, DWORD wanted) {
      EXPECT_EQ(got, wanted) << what << ", " << call << ": expected " << wanted << ", got " << got;
    };
    HANDLE h = Open(r.path, FILE_READ_ATTRIBUTES, kShareAll, r.flags);
    expect("CreateFileW", error, r.open);
    if (h != INVALID_HANDLE_VALUE) Close(h);
    SetLastError(0xdeadbeef);
    expect("GetFileAttributesW",
           GetFileAttributesW(r.path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0, r.query);
    WIN32_FILE_ATTRIBUTE_DATA data;
    SetLastError(0xdeadbeef);
    expect("GetFileAttributesExW", ErrorOf(GetFileAttributesExW(r.path.c_str(), GetFileExInfoStandard, &data)),
           r.query);
    EXPECT_EQ(PathFileExistsW(r.path.c_str()), r.query == 0) << what;
    SetLastError(0xdeadbeef);
    expect("DeleteFileW", ErrorOf(DeleteFileW(r.path.c_str())), r.remove);
    if (r.change != kNotAsked) {
      SetLastError(0xdeadbeef);
      expect("SetFileAttributesW", ErrorOf(SetFileAttributesW(r.path.c_str(), FILE_ATTRIBUTE_ARCHIVE)), r.change);
    }
    SetLastError(0xdeadbeef);
    expect("CopyFileW from it", ErrorOf(CopyFileW(r.path.c_str(), copy.c_str(), FALSE)), r.copyFrom);
    SetLastError(0xdeadbeef);
    expect("CopyFileW onto it", ErrorOf(CopyFileW(b.c_str(), r.path.c_str(), FALSE)), r.copyOnto);
  }
  EXPECT_EQ(conf::SizeOf(made), 3) << "the copy made the name written without the separator";
  EXPECT_EQ(conf::SizeOf(a), 5) << "nothing reached the file through its name with a separator";
  EXPECT_EQ(PathFileExistsW(copy.c_str()), 0);
}

// Deletes and moves by name as Windows answers them: no name, an empty one, a name onto
// itself or in another case, a name no file may have, and a file another handle holds
// sharing deletion, whose name goes with that handle.
TEST_F(OpenRows, DeletesAndMovesByName) {
  const std::u16string c = dir + u"\\c.txt";
  struct Row {
    const char* what;
    BOOL (*call)(const std::u16string& a, const std::u16string& b, const std::u16string& dir);
    DWORD error;
  } const rows[] = {
      {"delete of no name", [](const std::u16string&, const std::u16string&, const std::u16string&) {
         return DeleteFileW(nullptr);
       }, ERROR_PATH_NOT_FOUND},
      {"delete of an empty name", [](const std::u16string&, const std::u16string&, const std::u16string&) {
         return DeleteFileW(u"");
       }, ERROR_PATH_NOT_FOUND},
      {"move onto itself", [](const std::u16string& a, const std::u16string&, const std::u16string&) {
         return MoveFileW(a.c_str(), a.c_str());
       }, 0},
      {"move to its name in another case", [](const std::u16string&, const std::u16string&, const std::u16string& d) {
         return MoveFileW((d + u"\\a.txt").c_str(), (d + u"\\A.TXT").c_str());
       }, 0},
      {"move onto another file's name in another case, replacing it",
       [](const std::u16string&, const std::u16string&, const std::u16string& d) {
         return MoveFileExW((d + u"\\b.txt").c_str(), (d + u"\\A.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
       }, 0},
      {"move to a name with wildcards", [](const std::u16string& a, const std::u16string&, const std::u16string& d) {
         return MoveFileW(a.c_str(), (d + u"\\d\\wild?.*").c_str());
       }, ERROR_INVALID_NAME},
  };
  for (const Row& r : rows) {
    SetLastError(0xdeadbeef);
    const BOOL done = r.call(a, b, dir);
    EXPECT_EQ(ErrorOf(done), r.error) << r.what;
  }
  EXPECT_EQ(conf::SizeOf(a), 3) << "a.txt holds b.txt's bytes";
  EXPECT_EQ(PathFileExistsW(b.c_str()), 0);
  conf::MakeFile(c, "sea");
  HANDLE h = Open(c, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(DeleteFileW(c.c_str())), 0u) << "a holder that shares deletion lets it be deleted";
  Close(h);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ErrorOf(DeleteFileW(c.c_str())), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the name went with it";
}

}  // namespace
