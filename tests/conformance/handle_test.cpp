// Files and keys through handles, as the cure code judges and removes what lies where a
// user can write: opens and their sharing, what a handle shows, hard links, ntdll's
// NtSetInformationFile and NtDeleteKey, registry links. Where Wine 8 differs from
// Windows the expectation is written per binding, and the difference is listed in
// KNOWN_DIFFERENCES.md.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "handle_calls.h"

namespace {

using namespace win;

constexpr NTSTATUS STATUS_INVALID_PARAMETER_3 = static_cast<NTSTATUS>(0xC00000F1u);

using namespace handle_calls;

class Handles : public conf::ScratchFiles, protected Opens {
 protected:
  void TearDown() override {
    CloseAll();
    ScratchFiles::TearDown();
  }
  static DWORD Attributes(const std::u16string& path, DWORD* lastError = nullptr) {
    SetLastError(0xdeadbeef);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (lastError) *lastError = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    return attributes;
  }
};

NTSTATUS SetAttributes(HANDLE h, DWORD attributes, ULONG length = sizeof(FILE_BASIC_INFORMATION)) {
  IO_STATUS_BLOCK io{};
  FILE_BASIC_INFORMATION info{};
  info.FileAttributes = attributes;
  return SetInformation()(h, &io, &info, length, FileBasicInformation);
}

// The cleaner holds every folder on a family file's path without sharing deletion, so no
// other program can rename one and put a junction in its place. A handle of attributes
// alone, or one that shares deleting, stands in nobody's way; a file open below the
// folder stops its rename on Windows, not under Wine 8.
TEST_F(Handles, AFolderHeldWithoutDeleteSharingRefusesARename) {
  const std::u16string d = dir + u"\\d", moved = dir + u"\\d2", inner = d + u"\\x.txt";
  conf::MakeFile(inner, "x");
  struct Case {
    const char* what;
    std::u16string path;
    DWORD access, share;
    DWORD error, onWine;  // of MoveFileW: on Windows and the simulated host, under Wine
  } const cases[] = {
      {"the folder held without delete sharing", d, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
       FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
      {"the folder held by its attributes alone", d, FILE_READ_ATTRIBUTES, 0, 0, 0},
      {"the folder held sharing deletion", d, FILE_READ_DATA, kShareAll, 0, 0},
      {"a file below it open", inner, FILE_READ_DATA, kShareAll, ERROR_ACCESS_DENIED, 0},
  };
  for (const Case& c : cases) {
    HANDLE h = Open(c.path, c.access, c.share, kFolderFlags);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what << ": error " << error;
    SetLastError(0xdeadbeef);
    const BOOL done = MoveFileW(d.c_str(), moved.c_str());
    const DWORD expected = conf::OnWine() ? c.onWine : c.error;
    const DWORD got = done ? 0 : GetLastError();
    EXPECT_EQ(got, expected) << c.what << ": expected " << expected << ", got " << got;
    Close(h);
    if (done) EXPECT_EQ(MoveFileW(moved.c_str(), d.c_str()), 1) << c.what;
    EXPECT_EQ(PathFileExistsW(inner.c_str()), 1) << c.what;
  }
}

// A folder link opened as itself: Windows shows its reparse point by the handle as by the
// name; Wine 8 follows a Unix link even then, and its handle shows a plain folder.
TEST_F(Handles, ALinkToAFolderOpenedAsItself) {
  const std::u16string target = dir + u"\\target", link = dir + u"\\j";
  conf::MakeFolder(target);
  conf::MakeFile(target + u"\\inside.txt", "in");
  if (!conf::MakeFolderLink(link, target)) GTEST_SKIP() << "this host cannot make a folder link here";
  const DWORD reparse = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  EXPECT_EQ(Attributes(link), reparse) << "by its name";
  EXPECT_EQ(PathFileExistsW((link + u"\\inside.txt").c_str()), 1) << "names below it are read at the target";
  HANDLE h = Open(link, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, kFolderFlags);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << error;
  const DWORD expected = conf::OnWine() ? FILE_ATTRIBUTE_DIRECTORY : reparse;
  const DWORD got = Info(h).dwFileAttributes;
  EXPECT_EQ(got, expected) << "by its handle: expected " << expected << ", got " << got;
}

// Two names of one file: the link count says so, and what one name's attributes say the
// other's say too; deleting one name leaves the other.
TEST_F(Handles, AHardLinkIsCountedAndSharesItsAttributes) {
  const std::u16string h = dir + u"\\d\\h.txt";
  conf::MakeHardLink(h, a);
  HANDLE first = Open(a, FILE_READ_ATTRIBUTES, kShareAll);
  HANDLE second = Open(h, FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << "the link was made: error " << error;
  const auto one = Info(first), two = Info(second);
  EXPECT_EQ(one.nNumberOfLinks, 2u);
  EXPECT_EQ(two.nNumberOfLinks, 2u);
  EXPECT_EQ(one.nFileIndexLow, two.nFileIndexLow);
  EXPECT_EQ(one.nFileIndexHigh, two.nFileIndexHigh);
  EXPECT_EQ(one.dwVolumeSerialNumber, two.dwVolumeSerialNumber);
  EXPECT_EQ(two.nFileSizeLow, 5u);
  const auto other = Info(Open(b, FILE_READ_ATTRIBUTES, kShareAll));
  EXPECT_EQ(other.nNumberOfLinks, 1u);
  EXPECT_FALSE(other.nFileIndexLow == one.nFileIndexLow && other.nFileIndexHigh == one.nFileIndexHigh);
  Close(first);
  Close(second);
  ASSERT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 1);
  const DWORD seen = Attributes(h);
  EXPECT_EQ(seen, Attributes(a));
  EXPECT_EQ(seen & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_EQ(SetFileAttributesW(h.c_str(), FILE_ATTRIBUTE_ARCHIVE), 1);
  EXPECT_EQ(Attributes(a), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(DeleteFileW(a.c_str()), 1);
  HANDLE left = Open(h, FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(left, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Info(left).nNumberOfLinks, 1u);
  EXPECT_EQ(Info(left).nFileSizeLow, 5u);
}

// Deleting through the handle: the name goes when the handle closes. Meanwhile Windows
// shows it delete-pending (access denied); Wine 8 shows it as it was.
TEST_F(Handles, ADeletionThroughTheHandleTakesTheNameAtItsClose) {
  ASSERT_NE(SetInformation(), nullptr);
  HANDLE h = Open(b, kCureAccess, kShareAll);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
  FILE_DISPOSITION_INFORMATION info{1};
  EXPECT_EQ(SetInformation()(h, &io, &info, sizeof info, FileDispositionInformation), STATUS_SUCCESS);
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(io.Information, 0u);
  DWORD lastError = 0;
  const DWORD pending = Attributes(b, &lastError);
  if (conf::OnWine()) {
    EXPECT_EQ(pending, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  } else {
    EXPECT_EQ(pending, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  Close(h);
  EXPECT_EQ(Attributes(b, &lastError), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A read-only file refuses it.
  ASSERT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY), 1);
  h = Open(a, kCureAccess, kShareAll);
  EXPECT_EQ(SetInformation()(h, &io, &info, sizeof info, FileDispositionInformation), STATUS_CANNOT_DELETE);
  Close(h);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 1);
  SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  // So does a folder with something in it.
  conf::MakeFile(dir + u"\\d\\x.txt", "x");
  h = Open(dir + u"\\d", kCureAccess, kShareAll, kFolderFlags);
  EXPECT_EQ(SetInformation()(h, &io, &info, sizeof info, FileDispositionInformation),
            static_cast<NTSTATUS>(0xC0000101u)) << "STATUS_DIRECTORY_NOT_EMPTY";
}

// A rename through the handle, to a full native path in another folder; a name taken
// stops it without ReplaceIfExists. The handle names the new path.
TEST_F(Handles, ARenameThroughTheHandle) {
  HANDLE h = Open(a, kCureAccess, kShareAll);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::u16string moved = dir + u"\\d\\moved.txt";
  IO_STATUS_BLOCK io{static_cast<NTSTATUS>(0xdeadbeef), 77};
  EXPECT_EQ(Rename(h, u"\\??\\" + moved, false, &io), STATUS_SUCCESS);
  EXPECT_EQ(io.Status, STATUS_SUCCESS);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 0);
  EXPECT_EQ(Attributes(moved), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(Info(h).nFileSizeLow, 5u);
  EXPECT_EQ(Rename(h, u"\\??\\" + b, false, &io), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(Rename(h, u"\\??\\" + dir + u"\\nodir\\a.txt", false, &io), STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(Rename(h, u"\\??\\" + dir + u"\\d", true, &io), STATUS_ACCESS_DENIED) << "over a folder";
  // What is done through the handle now is done at the new name.
  FILE_DISPOSITION_INFORMATION info{1};
  EXPECT_EQ(SetInformation()(h, &io, &info, sizeof info, FileDispositionInformation), STATUS_SUCCESS);
  Close(h);
  EXPECT_EQ(PathFileExistsW(moved.c_str()), 0);
  EXPECT_EQ(conf::SizeOf(b), 3) << "the name taken was left alone";
}

// A handle holds the file, not its name: another program may rename the name away (the
// handle shares deleting) and put another file, or a second name of one, in its place;
// what is then read, set and deleted through the handle is the first file's, wherever it
// now lies. Wine 8 deletes nothing then.
TEST_F(Handles, AHandleStaysOnItsFileWhenItsNameIsSwapped) {
  const std::u16string aside = dir + u"\\d\\aside.txt";
  const DWORD set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  for (const bool secondName : {false, true}) {
    const char* what = secondName ? "a second name of another file" : "a new file";
    HANDLE h = Open(a, kCureAccess, kShareAll);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
    const BY_HANDLE_FILE_INFORMATION before = Info(h);
    ASSERT_EQ(MoveFileW(a.c_str(), aside.c_str()), 1) << what << ": error " << GetLastError();
    if (secondName) conf::MakeHardLink(a, b);
    else conf::MakeFile(a, "someone else's");
    const BY_HANDLE_FILE_INFORMATION after = Info(h);
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow) << what;
    EXPECT_EQ(after.nFileIndexHigh, before.nFileIndexHigh) << what;
    EXPECT_EQ(after.nFileSizeLow, 5u) << what;
    EXPECT_EQ(after.nNumberOfLinks, 1u) << what;
    EXPECT_EQ(SetAttributes(h, set), STATUS_SUCCESS) << what;
    EXPECT_EQ(Attributes(aside), set) << what;
    EXPECT_EQ(Attributes(a), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << what << ": the name's new file";
    IO_STATUS_BLOCK io{};
    FILE_DISPOSITION_INFORMATION dispose{1};
    EXPECT_EQ(SetInformation()(h, &io, &dispose, sizeof dispose, FileDispositionInformation), STATUS_SUCCESS)
        << what;
    Close(h);
    EXPECT_EQ(PathFileExistsW(aside.c_str()), conf::OnWine() ? 1 : 0) << what << ": deleted through the handle";
    EXPECT_EQ(Attributes(a), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << what << ": the name's new file stays";
    ASSERT_EQ(DeleteFileW(a.c_str()), 1) << what;
    if (conf::OnWine()) ASSERT_EQ(MoveFileW(aside.c_str(), a.c_str()), 1) << what;
    else conf::MakeFile(a, "hello");
  }
  EXPECT_EQ(Attributes(b), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)) << "the other file's attributes";
}

// Attributes through the handle, as SetFileAttributesW sets them; 0 leaves them. Windows
// wants FILE_WRITE_ATTRIBUTES on the handle and the whole record; Wine 8 wants neither.
TEST_F(Handles, AttributesThroughTheHandle) {
  HANDLE h = Open(a, kCureAccess, kShareAll);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const DWORD set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  EXPECT_EQ(SetAttributes(h, set), STATUS_SUCCESS);
  EXPECT_EQ(Attributes(a), set);
  EXPECT_EQ(SetAttributes(h, 0), STATUS_SUCCESS);
  EXPECT_EQ(Attributes(a), set) << "0 leaves them";
  EXPECT_EQ(Info(h).dwFileAttributes, set);
  EXPECT_EQ(SetAttributes(h, FILE_ATTRIBUTE_ARCHIVE, sizeof(FILE_BASIC_INFORMATION) - 1),
            conf::OnWine() ? STATUS_INVALID_PARAMETER_3 : STATUS_INFO_LENGTH_MISMATCH)
      << "a record cut short";
  HANDLE noRight = Open(a, DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  ASSERT_NE(noRight, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetAttributes(noRight, FILE_ATTRIBUTE_ARCHIVE), conf::OnWine() ? STATUS_SUCCESS : STATUS_ACCESS_DENIED)
      << "a handle without FILE_WRITE_ATTRIBUTES";
}

// Opens meet the holders' sharing: deleting is refused by a holder that shares no
// deleting; attributes alone meet no sharing at all.
TEST_F(Handles, AnOpenForDeletingMeetsTheHoldersSharing) {
  struct Case {
    conf::Hold hold;
    DWORD access, share, error;
  } const cases[] = {
      {conf::Hold::ShareRead, DELETE, kShareAll, ERROR_SHARING_VIOLATION},
      {conf::Hold::ShareRead, kCureAccess, kShareAll, ERROR_SHARING_VIOLATION},
      {conf::Hold::ShareRead, GENERIC_READ, FILE_SHARE_READ, 0},
      {conf::Hold::ShareRead, FILE_READ_ATTRIBUTES, 0, 0},
      {conf::Hold::Exclusive, DELETE, kShareAll, ERROR_SHARING_VIOLATION},
      {conf::Hold::Exclusive, GENERIC_READ, kShareAll, ERROR_SHARING_VIOLATION},
      {conf::Hold::Exclusive, FILE_READ_ATTRIBUTES, 0, 0},
  };
  for (const Case& c : cases) {
    conf::HoldFile(a, c.hold);
    HANDLE h = Open(a, c.access, c.share);
    EXPECT_EQ(error, c.error) << "hold " << static_cast<int>(c.hold) << ", access " << std::hex << c.access
                              << ", share " << c.share << ": expected " << std::dec << c.error << ", got " << error;
    if (h != INVALID_HANDLE_VALUE) Close(h);
    conf::ReleaseFiles();
  }
  // The cleaner's own handle holds the file as another program's would.
  HANDLE h = Open(a, kCureAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(DeleteFileW(a.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// A size read without opening the file: a holder that shares nothing cannot hide it.
TEST_F(Handles, SizesWithoutOpeningAHeldFile) {
  conf::HoldFile(a, conf::Hold::Exclusive);
  struct Case {
    std::u16string path;
    int level;
    DWORD error, size;
  } const cases[] = {
      {a, GetFileExInfoStandard, 0, 5},
      {dir + u"\\d", GetFileExInfoStandard, 0, 0},
      {dir + u"\\none", GetFileExInfoStandard, ERROR_FILE_NOT_FOUND, 0},
      {dir + u"\\nodir\\none", GetFileExInfoStandard, ERROR_PATH_NOT_FOUND, 0},
      {a, 1, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    std::memset(&data, 0xCC, sizeof data);
    SetLastError(0xdeadbeef);
    const BOOL r = GetFileAttributesExW(c.path.c_str(), c.level, &data);
    EXPECT_EQ(r ? 0u : GetLastError(), c.error) << U8(c.path) << " level " << c.level;
    if (r) {
      EXPECT_EQ(data.nFileSizeLow, c.size) << U8(c.path);
      EXPECT_EQ(data.nFileSizeHigh, 0u) << U8(c.path);
    }
  }
}

// A registry link made as Windows makes one: a plain open reads through it, one with
// REG_OPTION_OPEN_LINK opens the link itself, and NtDeleteKey on that handle removes the
// link and leaves what it named.
TEST_F(Handles, ARegistryLinkAndNtDeleteKey) {
  const std::u16string target = conf::MachineKeyBase() + u"\\target";
  const std::u16string link = conf::KeyBase() + u"\\link";
  conf::MakeKey(HKEY_LOCAL_MACHINE, target + u"\\sub");
  conf::MakeRegistryLink(HKEY_CURRENT_USER, link, target);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR name[64];
  DWORD length = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"sub") << "read through the link";
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  length = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS)
      << "the link itself has no subkeys";
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"SymbolicLinkValue", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_LINK);
  EXPECT_EQ(size, 2 * (std::u16string(u"\\Registry\\Machine\\") + target).size()) << "no terminator";
  auto ntDeleteKey = reinterpret_cast<PFN_NtDeleteKey>(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtDeleteKey"));
  ASSERT_NE(ntDeleteKey, nullptr);
  EXPECT_EQ(ntDeleteKey(key), STATUS_SUCCESS);
  length = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED)
      << "the handle stays, its key gone";
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, link.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (target + u"\\sub").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
      << "what the link named stays";
  RegCloseKey(key);

  // NtDeleteKey refuses a key that has subkeys (Windows: STATUS_CANNOT_DELETE, Wine 8:
  // access denied) and a handle opened without DELETE.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, target.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(ntDeleteKey(key), conf::OnWine() ? STATUS_ACCESS_DENIED : STATUS_CANNOT_DELETE);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (target + u"\\sub").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(ntDeleteKey(key), STATUS_ACCESS_DENIED);
  RegCloseKey(key);
}

}  // namespace
