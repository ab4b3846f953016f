// The platform semantics the cleaner relies on, written once against platform.h and run
// on the simulated host and, through the Windows binding, under Wine or on Windows.
// A difference between the two is a fault of the simulated host until shown otherwise;
// known Wine-versus-Windows differences are in KNOWN_DIFFERENCES.md.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/process_list.h"

namespace {

using namespace win;

class Conformance : public conf::ScratchFiles {
 protected:
  // The error of a call that must fail, or 0 when it succeeded.
  static DWORD ErrorOf(const std::function<BOOL()>& call) {
    SetLastError(0xdeadbeef);
    return call() ? 0 : GetLastError();
  }
};

TEST_F(Conformance, PathFileExistsReadsPathsAsWindowsDoes) {
  struct Case {
    std::u16string path;
    BOOL exists;
  } cases[] = {
      {a, 1},
      {dir + u"\\\\a.txt", 1},        // a doubled backslash is one separator
      {dir + u"\\A.TXT", 1},          // ASCII case folds
      {dir + u"\\d", 1},              // a folder counts
      {dir + u"\\d\\", 1},            // also with a trailing backslash
      {a + u"\\", 0},                 // a file does not take one
      {dir + u"\\missing", 0},
      {dir + u"\\nodir\\missing", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathFileExistsW(c.path.c_str()), c.exists) << U8(c.path);
}

TEST_F(Conformance, FailedDeletesSayWhy) {
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {dir + u"\\missing", ERROR_FILE_NOT_FOUND},
      {dir + u"\\nodir\\missing", ERROR_PATH_NOT_FOUND},
      {dir + u"\\d", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { return DeleteFileW(c.path.c_str()); }), c.error)
        << "DeleteFileW " << U8(c.path);
  EXPECT_EQ(ErrorOf([&] { return SetFileAttributesW((dir + u"\\missing").c_str(), 0x80); }),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), 0u);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 0);
}

// What another program's handle on a.txt leaves the cleaner: 0 = works, else the error.
TEST_F(Conformance, HeldFilesRefuseAsWindowsDoes) {
  struct Case {
    conf::Hold hold;
    DWORD del, copyOver, copyFrom, moveAway, replaceOnto;
  } cases[] = {
      {conf::Hold::Exclusive, 32, 32, 32, 32, 5},
      {conf::Hold::ShareRead, 32, 32, 0, 32, 5},
  };
  const std::u16string c = dir + u"\\c.txt", e = dir + u"\\e.txt";
  for (const Case& k : cases) {
    const int h = static_cast<int>(k.hold);
    conf::HoldFile(a, k.hold);
    EXPECT_EQ(PathFileExistsW(a.c_str()), 1) << "a held file can be probed, hold " << h;
    EXPECT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_ARCHIVE), 1) << "hold " << h;
    EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), k.del) << "delete, hold " << h;
    EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }), k.copyOver)
        << "copy over, hold " << h;
    EXPECT_EQ(ErrorOf([&] { return CopyFileW(a.c_str(), c.c_str(), FALSE); }), k.copyFrom)
        << "copy from, hold " << h;
    EXPECT_EQ(ErrorOf([&] { return MoveFileW(a.c_str(), e.c_str()); }), k.moveAway)
        << "move away, hold " << h;
    EXPECT_EQ(ErrorOf([&] { return MoveFileExW(b.c_str(), a.c_str(), MOVEFILE_REPLACE_EXISTING); }),
              k.replaceOnto) << "move onto, hold " << h;
    conf::ReleaseFiles();
    EXPECT_EQ(PathFileExistsW(a.c_str()), 1) << "the held file is still there, hold " << h;
    DeleteFileW(c.c_str());
  }
}

TEST_F(Conformance, CopyAndMove) {
  const std::u16string c = dir + u"\\c.txt";
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"copy, fail if exists", [&] { return CopyFileW(b.c_str(), a.c_str(), TRUE); }, 80},
      {"copy into a missing folder", [&] { return CopyFileW(b.c_str(), (dir + u"\\x\\b").c_str(), FALSE); }, 3},
      {"copy of a missing file", [&] { return CopyFileW((dir + u"\\no").c_str(), c.c_str(), FALSE); }, 2},
      {"copy onto itself", [&] { return CopyFileW(b.c_str(), b.c_str(), FALSE); }, 32},
      {"copy onto a folder", [&] { return CopyFileW(b.c_str(), (dir + u"\\d").c_str(), FALSE); }, 5},
      {"move over an existing file", [&] { return MoveFileW(b.c_str(), a.c_str()); }, 183},
      {"move into a missing folder", [&] { return MoveFileW(b.c_str(), (dir + u"\\x\\b").c_str()); }, 3},
      {"move of a missing file", [&] { return MoveFileW((dir + u"\\no").c_str(), c.c_str()); }, 2},
      {"copy over an existing target", [&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }, 0},
      {"move with replace", [&] { return MoveFileExW(b.c_str(), a.c_str(), 1); }, 0},
  };
  for (const Case& k : cases) EXPECT_EQ(ErrorOf(k.call), k.error) << k.what;
  EXPECT_EQ(PathFileExistsW(b.c_str()), 0);
  EXPECT_EQ(conf::SizeOf(a), 3) << "a.txt now holds b.txt's three bytes";
  // A move without a new name and without the boot-time flag deletes the file now.
  EXPECT_EQ(MoveFileExW(a.c_str(), nullptr, 0), 1);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 0);
}

// Windows refuses to overwrite a read-only file; Wine does not (KNOWN_DIFFERENCES.md).
TEST_F(Conformance, ReadOnlyTargetsRefuseOverwrite) {
  if (conf::OnWine()) GTEST_SKIP() << "Wine overwrites read-only files";
  ASSERT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY), 1);
  EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf([&] { return MoveFileExW(b.c_str(), a.c_str(), 1); }),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_ARCHIVE), 1);
  EXPECT_EQ(ErrorOf([&] { return DeleteFileW(a.c_str()); }), 0u) << "clearing the attribute frees it";
}

TEST_F(Conformance, ShellRenameWithinItsFolder) {
  struct Case {
    std::u16string from, to;
    bool ok;
  } cases[] = {
      {a, dir + u"\\q.txt", true},
      {dir + u"\\q.txt", b, false},           // the target exists
      {dir + u"\\none.txt", dir + u"\\r.txt", false},  // the source is missing
  };
  for (const Case& c : cases) {
    std::u16string from = c.from + u'\0', to = c.to + u'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_RENAME;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    int r = SHFileOperationW(&op);
    EXPECT_EQ(r == 0, c.ok) << U8(c.from) << " -> " << U8(c.to) << ": got " << r;
  }
  EXPECT_EQ(PathFileExistsW((dir + u"\\q.txt").c_str()), 1);
  EXPECT_EQ(PathFileExistsW(a.c_str()), 0);
}

// PathFileExistsW is true for a folder too; the attributes tell a file from a folder, and
// say why a name is missing.
TEST_F(Conformance, FileAttributesTellAFileFromAFolder) {
  struct Case {
    std::u16string path;
    DWORD attributes;
    DWORD error;  // the last error when INVALID_FILE_ATTRIBUTES
  } cases[] = {
      {a, FILE_ATTRIBUTE_ARCHIVE, 0},
      {dir + u"\\\\a.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
      {dir + u"\\d", FILE_ATTRIBUTE_DIRECTORY, 0},
      {dir + u"\\missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {dir + u"\\nodir\\missing", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0xdeadbeef);
    const DWORD got = GetFileAttributesW(c.path.c_str());
    EXPECT_EQ(got, c.attributes) << U8(c.path) << ": expected " << c.attributes << ", got " << got;
    if (c.attributes == INVALID_FILE_ATTRIBUTES)
      EXPECT_EQ(GetLastError(), c.error) << U8(c.path);
    EXPECT_EQ(PathFileExistsW(c.path.c_str()), c.attributes != INVALID_FILE_ATTRIBUTES) << U8(c.path);
  }
}

// The test host runs elevated, as the cleaner does (Wine's token is an administrator's).
TEST_F(Conformance, TheTokenIsAMemberOfAdministrators) {
  PSID administrators = nullptr;
  ASSERT_EQ(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                     DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators),
            1);
  ASSERT_NE(administrators, nullptr);
  BOOL member = 0xdead;
  SetLastError(0xdeadbeef);
  EXPECT_EQ(CheckTokenMembership(nullptr, administrators, &member), 1);
  EXPECT_EQ(member, 1);
  EXPECT_EQ(FreeSid(administrators), nullptr) << "a freed SID gives NULL back";
}

// What the library restorations rely on when they copy: a held source, a folder as the
// source and a held target fail; a name just moved aside takes the copy.
TEST_F(Conformance, CopiesFromAndOverHeldFilesAndFolders) {
  const std::u16string c = dir + u"\\c.txt", hx = dir + u"\\a.hx";
  EXPECT_EQ(ErrorOf([&] { return CopyFileW((dir + u"\\d").c_str(), c.c_str(), FALSE); }),
            static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "a folder is no source";
  EXPECT_EQ(PathFileExistsW(c.c_str()), 0);
  conf::HoldFile(a, conf::Hold::Exclusive);
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(a.c_str(), c.c_str(), FALSE); }),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "from a file held without sharing";
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }),
            static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "over a file held without sharing";
  conf::ReleaseFiles();
  ASSERT_EQ(MoveFileW(a.c_str(), hx.c_str()), 1);
  EXPECT_EQ(ErrorOf([&] { return CopyFileW(b.c_str(), a.c_str(), FALSE); }), 0u)
      << "the name moved aside takes the copy";
  EXPECT_EQ(conf::SizeOf(a), 3) << "a.txt holds b.txt's three bytes";
  EXPECT_EQ(PathFileExistsW(hx.c_str()), 1) << "the file moved aside is still there";
}

// The cleaner's rename carries FOF_NOERRORUI: a failing rename answers with a code and
// shows no dialog, which would wait for a person (under Wine it would hang this test).
TEST_F(Conformance, AFailingShellRenameShowsNoDialog) {
  const std::u16string from = dir + u"\\gone.dll" + u'\0', to = dir + u"\\gone.hx" + u'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_RENAME;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  EXPECT_EQ(op.fFlags, 0x414);
  EXPECT_NE(SHFileOperationW(&op), 0) << "the source is gone";
  EXPECT_EQ(PathFileExistsW(to.c_str()), 0);
}

// The boot-time list is Session Manager's PendingFileRenameOperations, in call order.
TEST_F(Conformance, BootTimeListKeepsCallOrder) {
  const std::u16string gone = dir + u"\\gone.dll";
  ASSERT_EQ(MoveFileExW(gone.c_str(), nullptr, 5), 1) << "a missing source is accepted";
  ASSERT_EQ(MoveFileExW(b.c_str(), a.c_str(), 5), 1);
  // The list holds full paths as Windows reads them: the doubled backslash is gone.
  ASSERT_EQ(MoveFileExW((dir + u"\\\\a.txt").c_str(), nullptr, 5), 1);
  EXPECT_EQ(PathFileExistsW(b.c_str()), 1) << "nothing happens before the reboot";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                          0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  std::vector<BYTE> data(size);
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, data.data(), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  std::u16string nt = u"\\??\\";
  std::u16string expected = nt + gone + u'\0' + u'\0' + nt + b + u'\0' + u'!' + nt + a + u'\0' +
                            nt + a + u'\0' + u'\0' + u'\0';
  EXPECT_EQ(U8(text), U8(expected));
  EXPECT_EQ(text, expected);
  RegDeleteValueW(key, u"PendingFileRenameOperations");
  RegCloseKey(key);
}

TEST_F(Conformance, FolderQueries) {
  WCHAR buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  ASSERT_GT(n, 3u);
  EXPECT_NE(buf[n - 1], u'\\') << "the system folder has no trailing backslash";
  EXPECT_EQ(PathFileExistsW(buf), 1);
  WCHAR small[3] = {u'x', u'x', u'x'};
  EXPECT_EQ(GetSystemDirectoryW(small, 3), n + 1) << "too small: the size with terminator";
  DWORD t = GetTempPathW(MAX_PATH, buf);
  ASSERT_GT(t, 3u);
  EXPECT_EQ(buf[t - 1], u'\\') << "the temporary folder ends with a backslash";
  EXPECT_EQ(GetTempPathW(3, small), t + 1);
  EXPECT_EQ(small[0], 0) << "a buffer too small for the temporary folder is cleared";
  n = GetWindowsDirectoryW(buf, MAX_PATH);
  EXPECT_EQ(PathFileExistsW(buf), 1);
}

TEST_F(Conformance, ShellFolders) {
  LPITEMIDLIST list = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, 0x28, &list), S_OK);  // the profile
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetPathFromIDListW(list, path), 1);
  EXPECT_EQ(PathFileExistsW(path), 1) << U8(path);
  IMalloc* malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  malloc->Free(list);
  malloc->Release();
}

TEST_F(Conformance, RegistryOpens) {
  const std::u16string base = conf::KeyBase();
  struct Case {
    std::u16string path;
    LONG expected;
  } opens[] = {
      {base, ERROR_SUCCESS},
      {base + u"\\", ERROR_SUCCESS},
      {u"\\" + base, 161},
      {base + u"\\missing", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : opens) {
    HKEY key = reinterpret_cast<HKEY>(1);
    LONG r = RegOpenKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, &key);
    EXPECT_EQ(r, c.expected) << U8(c.path);
    if (r == ERROR_SUCCESS) RegCloseKey(key);
  }
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CURRENT_USER) << "a root opened without a path is the root itself";
  HKEY parent = nullptr, again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &parent), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(parent, u"", 0, KEY_READ, &again), ERROR_SUCCESS);
  EXPECT_NE(again, parent) << "an open key opened without a path gives a new handle";
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

TEST_F(Conformance, RegistryValuesAndRights) {
  HKEY read = nullptr, all = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, conf::KeyBase().c_str(), 0, KEY_READ, &read), 0);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, conf::KeyBase().c_str(), 0, KEY_ALL_ACCESS, &all), 0);
  const BYTE one[4] = {1, 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(read, u"v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED)
      << "a key opened for reading takes no value";
  EXPECT_EQ(RegSetValueExW(all, u"v", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(read, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  BYTE data[8] = {};
  size = 2;
  EXPECT_EQ(RegQueryValueExW(read, u"v", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(read, u"v", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u) << "a larger buffer gets the value's own size";
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(RegQueryValueExW(read, u"v", nullptr, &type, data, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(read, u"none", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(all, u"v"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(all, u"v"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(read);
  RegCloseKey(all);
}

TEST_F(Conformance, RegistryEnumeration) {
  const std::u16string base = conf::KeyBase();
  conf::MakeKey(HKEY_CURRENT_USER, base + u"\\a");
  conf::MakeKey(HKEY_CURRENT_USER, base + u"\\longername");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key), 0);
  struct Case {
    DWORD index, length;
    LONG expected;
    DWORD lengthAfter;
    const char16_t* name;
  } cases[] = {
      {0, 256, ERROR_SUCCESS, 1, u"a"},
      {1, 256, ERROR_SUCCESS, 10, u"longername"},
      {1, 10, ERROR_MORE_DATA, 10, nullptr},  // no room for the terminator
      {1, 11, ERROR_SUCCESS, 10, u"longername"},
      {2, 256, ERROR_NO_MORE_ITEMS, 256, nullptr},
  };
  for (const Case& c : cases) {
    WCHAR name[256];
    DWORD length = c.length;
    EXPECT_EQ(RegEnumKeyExW(key, c.index, name, &length, nullptr, nullptr, nullptr, nullptr),
              c.expected) << "index " << c.index << " length " << c.length;
    EXPECT_EQ(length, c.lengthAfter) << "index " << c.index << " length " << c.length;
    if (c.name) EXPECT_EQ(std::u16string(name), c.name);
  }
  // The count of subkeys, with every other answer left out; it needs the right to query.
  DWORD subkeys = 0xdeadbeef;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key), 0);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            conf::OnWine() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Walking the subkeys needs the right to enumerate them.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_QUERY_VALUE, &key), 0);
  WCHAR name[256];
  DWORD length = 256;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(Conformance, ProcessesBySnapshotAndNeighbouringIds) {
  const DWORD id = conf::StartProcess(u"hcfamily.exe");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(id % 4, 0u) << "process ids are multiples of four";
  bool listed = false, self = false;
  for (const auto& [pid, image] : ProcessList()) {
    if (pid == id) {
      listed = true;
      EXPECT_EQ(image, u"hcfamily.exe") << "the image name comes without its folder";
    }
    if (pid == GetCurrentProcessId()) self = true;
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(self) << "the own process shows in the snapshot";
  for (DWORD delta = 1; delta < 4; ++delta) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, id + delta);
    EXPECT_NE(h, nullptr) << "id + " << delta << " opens the same process";
    if (h) CloseHandle(h);
  }
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, id + 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TerminateProcess(h, 0xFFFFFFFF), 1);
  EXPECT_EQ(CloseHandle(h), 1);
  conf::WaitEnded(id);
  for (const auto& [pid, image] : ProcessList()) EXPECT_NE(pid, id) << "an ended process is gone";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, id), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

bool EndsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a handle on a running process tells of it, with each Windows' own calls as the
// host has them: it was created before a time read after it started, its image name, and
// that it is a 32-bit program as the caller is. psapi comes from the system folder.
TEST_F(Conformance, AProcessHandleShowsWhatTheProcessIs) {
  const DWORD id = conf::StartProcess(u"hcfamily.exe");
  ASSERT_NE(id, 0u);
  FILETIME stamp;
  GetSystemTimeAsFileTime(&stamp);
  HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  auto fullName = reinterpret_cast<PFN_QueryFullProcessImageNameW>(GetProcAddress(kernel, "QueryFullProcessImageNameW"));
  auto wow64 = reinterpret_cast<PFN_IsWow64Process>(GetProcAddress(kernel, "IsWow64Process"));
  WCHAR folder[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(folder, MAX_PATH), 0u);
  HMODULE psapi = LoadLibraryExW((std::u16string(folder) + u"\\psapi.dll").c_str(), nullptr, 0);
  ASSERT_NE(psapi, nullptr) << "psapi is there from Windows 2000 on";
  auto imageFile = reinterpret_cast<PFN_GetProcessImageFileNameW>(GetProcAddress(psapi, "GetProcessImageFileNameW"));
  auto baseName = reinterpret_cast<PFN_GetModuleBaseNameW>(GetProcAddress(psapi, "GetModuleBaseNameW"));
  ASSERT_NE(baseName, nullptr);
  const DWORD query = fullName ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION;
  HANDLE h = OpenProcess(PROCESS_TERMINATE | query, FALSE, id);
  ASSERT_NE(h, nullptr);
  FILETIME created{}, exited, kernelTime, userTime;
  ASSERT_EQ(GetProcessTimes(h, &created, &exited, &kernelTime, &userTime), 1);
  const auto ticks = [](const FILETIME& f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
  EXPECT_NE(ticks(created), 0u);
  EXPECT_LE(ticks(created), ticks(stamp)) << "created before a time read after it started";
  WCHAR name[1024];
  if (fullName) {
    DWORD size = 1024;
    ASSERT_EQ(fullName(h, 0, name, &size), 1);
    EXPECT_TRUE(EndsWith(name, u"\\hcfamily.exe")) << U8(name);
    EXPECT_EQ(size, std::u16string(name).size()) << "the length without the terminator";
  }
  if (imageFile) {
    ASSERT_NE(imageFile(h, name, 1024), 0u);
    EXPECT_TRUE(EndsWith(name, u"\\hcfamily.exe")) << U8(name);
    EXPECT_EQ(std::u16string(name).rfind(u"\\Device\\", 0), 0u) << "a device path: " << U8(name);
  }
  // Read from the process's memory: the full query right and the right to read it.
  HANDLE memory = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(baseName(memory, nullptr, name, 1024), 0u);
  EXPECT_EQ(std::u16string(name), u"hcfamily.exe");
  EXPECT_EQ(CloseHandle(memory), 1);
  if (wow64) {
    BOOL own = 2, child = 2;
    ASSERT_EQ(wow64(GetCurrentProcess(), &own), 1);
    ASSERT_EQ(wow64(h, &child), 1);
    EXPECT_EQ(child, own) << "a 32-bit program like the caller";
  }
  EXPECT_EQ(CloseHandle(h), 1);
  // The debug privilege: enabled and put back as it was, or not held at all.
  HANDLE token = nullptr;
  ASSERT_EQ(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token), 1);
  TOKEN_PRIVILEGES on{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}}, previous{};
  ASSERT_EQ(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &on.Privileges[0].Luid), 1);
  DWORD length = 0;
  SetLastError(0xdeadbeef);
  ASSERT_EQ(AdjustTokenPrivileges(token, FALSE, &on, sizeof previous, &previous, &length), 1);
  const DWORD error = GetLastError();
  EXPECT_TRUE(error == 0 || error == static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED)) << error;
  EXPECT_LE(previous.PrivilegeCount, 1u);
  if (previous.PrivilegeCount == 1) EXPECT_EQ(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr), 1);
  EXPECT_EQ(CloseHandle(token), 1);
}

TEST_F(Conformance, SnapshotRecordSizeIsChecked) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = 100;
  EXPECT_EQ(Process32FirstW(snap, &entry), 0);
  entry.dwSize = PROCESSENTRY32W_SIZE;
  EXPECT_EQ(Process32FirstW(snap, &entry), 1);
  EXPECT_EQ(CloseHandle(snap), 1);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Conformance, VersionAndLateBoundEntries) {
  for (DWORD size : {284u, 276u, 100u}) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = size;
    EXPECT_EQ(GetVersionExW(&info), size != 100) << "record size " << size;
    if (size != 100) EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  }
  HMODULE kernel = GetModuleHandleW(u"KERNEL32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"kernel32"), kernel) << "the extension defaults to .dll";
  EXPECT_NE(GetModuleHandleW(u"advapi32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"k\u00C9rnel32.dll"), nullptr) << "only ASCII letters fold";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetModuleHandleW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(kernel, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(GetProcAddress(kernel, "getproductinfo"), nullptr) << "entry names compare exactly";
  EXPECT_EQ(GetLastError(), 127u);
  SYSTEM_INFO si{};
  GetSystemInfo(&si);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL) << "a 32-bit process's view";
}

// The names the scanner's report gives: a buffer without room for the terminator is
// refused with the size it needs, terminator included; on success the computer's size
// comes back without the terminator, the account's with it.
TEST_F(Conformance, ComputerAndAccountNames) {
  struct Query {
    const char* name;
    BOOL (*call)(LPWSTR, DWORD*);
    DWORD tooSmall;         // the error for a buffer that is too small
    DWORD terminatorCount;  // what the size says beyond the name on success
  };
  const Query queries[] = {
      {"GetComputerNameW", &GetComputerNameW, static_cast<DWORD>(ERROR_BUFFER_OVERFLOW), 0},
      {"GetUserNameW", &GetUserNameW, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), 1},
  };
  for (const Query& q : queries) {
    WCHAR name[300] = {};
    DWORD size = 300;
    SetLastError(0xdeadbeef);
    ASSERT_EQ(q.call(name, &size), 1) << q.name << ": error " << GetLastError();
    const DWORD length = static_cast<DWORD>(std::char_traits<char16_t>::length(name));
    EXPECT_GT(length, 0u) << q.name;
    EXPECT_EQ(size, length + q.terminatorCount) << q.name;
    DWORD small = length;
    SetLastError(0xdeadbeef);
    EXPECT_EQ(q.call(name, &small), 0) << q.name << " without room for the terminator";
    EXPECT_EQ(GetLastError(), q.tooSmall) << q.name;
    EXPECT_EQ(small, length + 1) << q.name << ": the size needed, terminator included";
  }
}

TEST_F(Conformance, SystemTimeIsADateInItsFields) {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  EXPECT_GE(t.wYear, 2000);
  EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12) << t.wMonth;
  EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31) << t.wDay;
  EXPECT_LT(t.wDayOfWeek, 7);
  EXPECT_LT(t.wHour, 24);
  EXPECT_LT(t.wMinute, 60);
  EXPECT_LT(t.wSecond, 61);
  EXPECT_LT(t.wMilliseconds, 1000);
}

}  // namespace
