// The simulated host's operation log, fault injection and handle counting.
#include <gtest/gtest.h>

#include "sim/host.h"

namespace {

using namespace win;

class SimLog : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

TEST_F(SimLog, EveryCallIsLoggedReadably) {
  sim::addKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\x");
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\x", 0, KEY_ALL_ACCESS, &key);
  RegCloseKey(key);
  PathFileExistsW(u"C:\\Windows");
  MoveFileExW(u"C:\\a", nullptr, 5);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  CloseHandle(snap);
  std::vector<std::string> lines;
  for (const auto& op : sim::ops()) lines.push_back(sim::formatOp(op));
  std::vector<std::string> expected = {
      "RegOpenKeyExW(HKLM, \"SOFTWARE\\x\", 0, 0xF003F) = 0 -> key1",
      "RegCloseKey(key1) = 0",
      "PathFileExistsW(\"C:\\Windows\") = 1",
      "MoveFileExW(\"C:\\a\", NULL, 0x5) = 1",
      "CreateToolhelp32Snapshot(0x2, 0) = 1 -> snap1",
      "CloseHandle(snap1) = 1",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(sim::argsOf("RegOpenKeyExW", 1), std::vector<std::string>{"SOFTWARE\\x"});
  EXPECT_EQ(sim::argsOf("MoveFileExW", 2), std::vector<std::string>{"0x5"});
  EXPECT_TRUE(sim::argsOf("DeleteFileW").empty());
}

TEST_F(SimLog, NegativeResultsPrintAsHexAndTextAsUtf8) {
  sim::setShellFolder(0x20, std::nullopt);
  LPITEMIDLIST list;
  SHGetSpecialFolderLocation(nullptr, 0x20, &list);
  PathFileExistsW(u"C:\\\uD574\uC194");
  auto all = sim::ops();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(sim::formatOp(all[0]), "SHGetSpecialFolderLocation(NULL, 0x20) = 0x80070002");
  EXPECT_EQ(all[1].args[0], "C:\\\xED\x95\xB4\xEC\x86\x94");
}

TEST_F(SimLog, LoggingCanBeTurnedOff) {
  sim::setLogging(false);
  PathFileExistsW(u"C:\\Windows");
  EXPECT_TRUE(sim::ops().empty());
  sim::setLogging(true);
  PathFileExistsW(u"C:\\Windows");
  EXPECT_EQ(sim::ops().size(), 1u);
  sim::reset();
  EXPECT_TRUE(sim::ops().empty());
}

TEST_F(SimLog, FaultsFireByCountdown) {
  sim::addFile(u"C:\\t\\a", "");
  struct Fault {
    int countdown;
    bool persistent;
  };
  struct Case {
    std::vector<Fault> faults;  // set in this order
    std::vector<BOOL> results;  // of five calls in a row
  } cases[] = {
      {{{1, false}}, {0, 1, 1, 1, 1}},
      {{{3, false}}, {1, 1, 0, 1, 1}},
      {{{2, true}}, {1, 0, 0, 0, 0}},
      // Several faults of one call each count every call from the moment they are set,
      // also the calls another one fails.
      {{{1, false}, {2, false}}, {0, 0, 1, 1, 1}},
      {{{4, false}, {2, false}}, {1, 0, 1, 0, 1}},
      {{{1, false}, {1, false}}, {0, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    sim::reset();
    sim::addFolder(u"C:\\t");
    std::string label;
    for (const Fault& f : c.faults) {
      sim::failCall("PathFileExistsW", f.countdown, f.persistent);
      label += " countdown " + std::to_string(f.countdown) + (f.persistent ? " persistent" : "");
    }
    std::vector<BOOL> got;
    for (int i = 0; i < 5; ++i) {
      SetLastError(0xdeadbeef);
      got.push_back(PathFileExistsW(u"C:\\t"));
      if (!got.back()) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(got, c.results) << label;
  }
  sim::reset();
  sim::failCall("RegOpenKeyExW");
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  sim::failCall("CreateToolhelp32Snapshot");
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
  sim::failCall("DeleteFileW");
  sim::addFile(u"C:\\t\\a", "");
  EXPECT_EQ(DeleteFileW(u"C:\\t\\a"), 0);
  EXPECT_TRUE(sim::fileExists(u"C:\\t\\a")) << "a failed call does nothing";
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(SimLog, OpenHandlesCountsEveryKind) {
  sim::addFile(u"C:\\t\\a", "x");
  HKEY key;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key);
  HANDLE proc = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  HANDLE file = CreateFileW(u"C:\\t\\a", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LPITEMIDLIST list;
  SHGetSpecialFolderLocation(nullptr, 0x28, &list);
  IMalloc* malloc;
  SHGetMalloc(&malloc);
  EXPECT_EQ(sim::openHandles(), 6);
  RegCloseKey(key);
  CloseHandle(proc);
  EXPECT_EQ(CloseHandle(proc), 0) << "closed twice";
  CloseHandle(snap);
  CloseHandle(file);
  malloc->Free(list);
  malloc->Release();
  EXPECT_EQ(sim::openHandles(), 0);
  EXPECT_EQ(CloseHandle(reinterpret_cast<HANDLE>(key)), 0) << "a key is not a kernel handle here";
}

}  // namespace
