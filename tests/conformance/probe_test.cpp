// The questions the scanner's recorder asks the host before it answers a change
// (platform/host.h): the simulated host must answer them as Windows (seen through Wine)
// does, or the scan's report would drift from what the cleaner does.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "platform/host.h"

namespace {

using namespace win;
using host::FileAccess;

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::SetUpHost();
    dir = conf::Scratch();
    file = dir + u"\\a.dll";
    conf::MakeFile(file, "hello");
    conf::MakeFolder(dir + u"\\d");
  }
  void TearDown() override { conf::TearDownHost(); }
  std::u16string dir, file;
};

const char* const kAccessNames[] = {"read", "write", "delete", "rename", "replace"};

// Expected errors for read, write, delete, rename and a rename over the file.
void ExpectRefusals(const std::u16string& path, const DWORD (&want)[5], const char* what) {
  for (int i = 0; i < 5; ++i) {
    const DWORD got = host::FileRefusal(path.c_str(), static_cast<FileAccess>(i));
    EXPECT_EQ(got, want[i]) << what << ", " << kAccessNames[i] << " " << U8(path) << ": expected "
                            << want[i] << ", got " << got;
  }
}

TEST_F(Probes, FileRefusalsAsTheOperationsMeetThem) {
  const DWORD none[5] = {0, 0, 0, 0, 0};
  ExpectRefusals(file, none, "a plain file");
  const DWORD missing[5] = {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND,
                            ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND};
  ExpectRefusals(dir + u"\\none.dll", missing, "no such file");
  const DWORD noFolder[5] = {ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                             ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND};
  ExpectRefusals(dir + u"\\nodir\\none.dll", noFolder, "no such folder");
  const DWORD folder[5] = {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
                           ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED};
  ExpectRefusals(dir + u"\\d", folder, "a folder");
  // The attribute is the recorder's to weigh: a cure clears it before it acts.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  ExpectRefusals(file, none, "a read-only file");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Probes, HeldFilesAsTheirHoldersShare) {
  conf::HoldFile(file, conf::Hold::Exclusive);
  // A rename over a file another program holds is refused however it shares the file.
  const DWORD exclusive[5] = {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                              ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};
  ExpectRefusals(file, exclusive, "held without sharing");
  conf::ReleaseFiles();
  conf::HoldFile(file, conf::Hold::ShareRead);
  // A loaded library: it can be read and copied, not written, deleted or renamed.
  const DWORD shareRead[5] = {0, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                              ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};
  ExpectRefusals(file, shareRead, "held sharing reading");
  conf::ReleaseFiles();
  // Asking opened nothing that stays: the file can go.
  EXPECT_EQ(DeleteFileW(file.c_str()), 1);
}

// Both hosts leave what a copy that ran out of room wrote (Windows deletes it).
TEST_F(Probes, AFailedCopyLeavesItsPartHere) { EXPECT_EQ(host::FailedCopyLeavesItsPart(), 1); }

TEST_F(Probes, SizesWithoutOpening) {
  DWORD size = 0;
  EXPECT_EQ(host::FileSize(file.c_str(), &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(host::FileSize((dir + u"\\d").c_str(), &size), 0) << "a folder has no size";
  EXPECT_EQ(host::FileSize((dir + u"\\none").c_str(), &size), 0);
}

TEST_F(Probes, FullPathsAsWindowsReadsThem) {
  struct Case {
    std::u16string path, full;
  } cases[] = {
      {file, file},
      {dir + u"\\\\a.dll", file},              // a doubled separator is one
      {dir + u"/a.dll", file},                 // so is a slash
      {dir + u"\\d\\..\\a.dll", file},         // ".." takes a name away
      {dir + u"\\.\\a.dll", file},             // "." is dropped
      {dir + u"\\a.dll. ", file},              // trailing dots and blanks of a name go
  };
  for (const Case& c : cases) {
    WCHAR out[1024];
    const DWORD n = host::FullPathName(c.path.c_str(), out, 1024);
    EXPECT_EQ(std::u16string(out, n), c.full) << U8(c.path);
  }
  WCHAR small[4];
  EXPECT_EQ(host::FullPathName(file.c_str(), small, 4), 0u) << "a path that does not fit";
}

// A file, a folder and a missing name stand for nothing else: the recorder reads a path
// through a name only where the host says it is a junction or a link.
TEST_F(Probes, PlainNamesAreNoLinks) {
  WCHAR out[1024];
  for (const std::u16string& path : {file, dir + u"\\d", dir + u"\\none", dir + u"\\nodir\\none"})
    EXPECT_EQ(host::LinkTarget(path.c_str(), out, 1024), 0u) << U8(path);
}

TEST_F(Probes, ADriveHasRoomForWhatIsCopiedThere) {
  std::uint64_t room = 0;
  ASSERT_EQ(host::DriveRoom(file.c_str(), &room), 1);
  EXPECT_GE(room, 5u) << "the drive has room for a copy of the file";
  EXPECT_EQ(CopyFileW(file.c_str(), (dir + u"\\b.dll").c_str(), TRUE), 1);
  EXPECT_EQ(host::DriveRoom(u"no drive", &room), 0) << "a path without a drive";
}

// NtDeleteKey deletes the key its handle names: a link opened as itself is the link, with
// no subkeys whatever the key it names has; a plain open reaches the key it names.
TEST_F(Probes, KeyHandleDeletionAsksTheKeyTheHandleNames) {
  const std::u16string base = conf::KeyBase(), target = conf::MachineKeyBase() + u"\\Target";
  conf::MakeKey(HKEY_LOCAL_MACHINE, target + u"\\One");
  conf::MakeKey(HKEY_LOCAL_MACHINE, target + u"\\Two\\Deeper");
  conf::MakeKey(HKEY_CURRENT_USER, base + u"\\Family\\Leaf");
  conf::MakeRegistryLink(HKEY_CURRENT_USER, base + u"\\Family\\Link", target);
  HKEY family = nullptr, link = nullptr, followed = nullptr, leaf = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (base + u"\\Family").c_str(), 0, KEY_ALL_ACCESS, &family), 0);
  ASSERT_EQ(RegOpenKeyExW(family, u"Link", REG_OPTION_OPEN_LINK, DELETE_, &link), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(family, u"Link", 0, KEY_READ, &followed), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(family, u"Leaf", 0, KEY_READ, &leaf), ERROR_SUCCESS);
  DWORD subkeys = 99;
  EXPECT_EQ(host::KeyHandleDeletion(link, &subkeys), ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u) << "the link itself";
  subkeys = 99;
  EXPECT_EQ(host::KeyHandleDeletion(followed, &subkeys), ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u) << "the key the link names, only the keys right below it";
  HKEY deleter = nullptr;
  ASSERT_EQ(RegOpenKeyExW(family, u"Leaf", 0, DELETE_, &deleter), ERROR_SUCCESS);
  auto ntDeleteKey = reinterpret_cast<PFN_NtDeleteKey>(GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "NtDeleteKey"));
  ASSERT_NE(ntDeleteKey, nullptr);
  ASSERT_EQ(ntDeleteKey(deleter), STATUS_SUCCESS);
  RegCloseKey(deleter);
  EXPECT_EQ(host::KeyHandleDeletion(leaf, &subkeys), ERROR_KEY_DELETED) << "a key deleted meanwhile";
  // Asking deleted nothing: the link is still there, and so is what it names.
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(family, u"Link\\Two", 0, KEY_READ, &again), ERROR_SUCCESS);
  if (again) RegCloseKey(again);
  for (HKEY key : {leaf, followed, link, family}) RegCloseKey(key);
}

TEST_F(Probes, AProcessOpenedToBeEndedWouldEnd) {
  const DWORD id = conf::StartProcess(u"probe_child.exe");
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(host::TerminationRefusal(process), 0u);
  CloseHandle(process);
}

}  // namespace
