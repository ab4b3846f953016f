// The simulated host's processes: snapshots, neighbouring ids, termination.
#include <gtest/gtest.h>

#include "sim/host.h"
#include "tests/process_list.h"

namespace {

using namespace win;

class SimProcesses : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

TEST_F(SimProcesses, IdsAreMultiplesOfFourInOrderAndTheOwnProcessShows) {
  DWORD a = sim::addProcess(u"a.exe"), b = sim::addProcess(u"b.exe");
  EXPECT_EQ(a % 4, 0u);
  EXPECT_EQ(b, a + 4);
  auto list = ProcessList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, GetCurrentProcessId());
  EXPECT_EQ(list[0].second, u"HaesolClear.exe");
  EXPECT_EQ(list[2].second, u"b.exe");
}

TEST_F(SimProcesses, NeighbouringIdsNeverReachAnotherProcess) {
  DWORD a = sim::addProcess(u"a.exe");
  DWORD b = sim::addProcess(u"b.exe");
  for (DWORD delta = 0; delta < 4; ++delta) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, a + delta);
    ASSERT_NE(h, nullptr) << "id " << a << " + " << delta;
    CloseHandle(h);
  }
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, a + 3);
  EXPECT_EQ(TerminateProcess(h, 0xFFFFFFFF), 1);
  CloseHandle(h);
  EXPECT_FALSE(sim::processRunning(a));
  EXPECT_TRUE(sim::processRunning(b)) << "a + 3 must not end the process a + 4";
  for (DWORD delta = 0; delta < 4; ++delta) {
    SetLastError(0xdeadbeef);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, a + delta), nullptr) << "ended: " << delta;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(sim::exitCode(a), 0xFFFFFFFFu);
  EXPECT_EQ(sim::exitCode(b), std::nullopt);
}

TEST_F(SimProcesses, TerminationRules) {
  DWORD stubborn = sim::addProcess(u"stubborn.exe", true);
  DWORD plain = sim::addProcess(u"plain.exe");
  struct Case {
    DWORD id;
    DWORD access;
    DWORD error;  // 0: ended
  } cases[] = {
      {stubborn, PROCESS_TERMINATE, ERROR_ACCESS_DENIED},
      {plain, 0x400, ERROR_ACCESS_DENIED},  // the handle lacks PROCESS_TERMINATE
      {plain, PROCESS_TERMINATE, 0},
      {plain, PROCESS_TERMINATE, 1},       // cannot even be opened now
  };
  for (const Case& c : cases) {
    SetLastError(0xdeadbeef);
    HANDLE h = OpenProcess(c.access, FALSE, c.id);
    if (c.error == 1) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    BOOL ended = TerminateProcess(h, 0xFFFFFFFF);
    EXPECT_EQ(ended ? 0u : GetLastError(), c.error) << "id " << c.id;
    CloseHandle(h);
  }
  EXPECT_TRUE(sim::processRunning(stubborn));
  EXPECT_EQ(TerminateProcess(nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(SimProcesses, SnapshotsAreCopiesAndCheckTheRecordSize) {
  DWORD a = sim::addProcess(u"a.exe");
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  sim::addProcess(u"later.exe");
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, a);
  TerminateProcess(h, 3);
  CloseHandle(h);
  PROCESSENTRY32W entry{};
  entry.dwSize = 100;
  SetLastError(0xdeadbeef);
  EXPECT_EQ(Process32FirstW(snap, &entry), 0) << "a record of the wrong size is refused";
  EXPECT_EQ(GetLastError(), 24u);
  entry.dwSize = PROCESSENTRY32W_SIZE;
  std::vector<std::u16string> names;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
    names.push_back(entry.szExeFile);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"HaesolClear.exe", u"a.exe"}))
      << "the snapshot is the list when it was taken";
  CloseHandle(snap);
  auto now = ProcessList();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].second, u"later.exe") << "an ended process is not in later snapshots";
  EXPECT_EQ(sim::exitCode(a), 3u);
}

TEST_F(SimProcesses, RebootEndsEveryProcess) {
  DWORD a = sim::addProcess(u"a.exe");
  sim::reboot();
  EXPECT_FALSE(sim::processRunning(a));
  EXPECT_TRUE(ProcessList().empty());
}


std::uint64_t Created(HANDLE process) {
  FILETIME created{}, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// A freed id is handed out again: a handle stays on the process it was opened on, a
// snapshot lists what it saw, and the id opens the newcomer, created later than the
// listed one and later than a stamp read before it started.
TEST_F(SimProcesses, AnIdHandedOutAgainOpensTheNewcomer) {
  const DWORD id = sim::addProcess(u"rundll32.exe");
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  HANDLE old = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  ASSERT_NE(old, nullptr);
  FILETIME stamp;
  GetSystemTimeAsFileTime(&stamp);
  const std::uint64_t now = (std::uint64_t{stamp.dwHighDateTime} << 32) | stamp.dwLowDateTime;
  const std::uint64_t listedCreated = Created(old);
  EXPECT_LE(listedCreated, now);
  sim::reuseProcessId(id, u"winword.exe");
  HANDLE fresh = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id + 2);
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(Created(fresh), now) << "the newcomer started after the stamp";
  EXPECT_EQ(Created(old), listedCreated) << "the old handle still names the listed process";
  auto query = reinterpret_cast<PFN_QueryFullProcessImageNameW>(
      GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "QueryFullProcessImageNameW"));
  ASSERT_NE(query, nullptr);
  WCHAR name[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(query(fresh, 0, name, &size));
  EXPECT_EQ(std::u16string(name), u"C:\\Windows\\system32\\winword.exe");
  EXPECT_EQ(size, 31u);
  size = 5;
  EXPECT_FALSE(query(fresh, 0, name, &size)) << "a buffer too small";
  EXPECT_EQ(TerminateProcess(old, 1), 0) << "the listed process has ended by itself";
  PROCESSENTRY32W entry{};
  entry.dwSize = PROCESSENTRY32W_SIZE;
  ASSERT_TRUE(Process32FirstW(snap, &entry));
  ASSERT_TRUE(Process32NextW(snap, &entry));
  EXPECT_EQ(std::u16string(entry.szExeFile), u"rundll32.exe") << "the snapshot lists what it saw";
  EXPECT_TRUE(sim::processRunning(id));
  const auto all = sim::processes();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].exitCode, std::optional<UINT>(0u)) << "ended by itself";
  for (HANDLE h : {snap, old, fresh}) CloseHandle(h);
}

// The rights each Windows knows and each query needs, and what each query hands back.
TEST_F(SimProcesses, QueriesAskTheirRightsOfEachWindows) {
  struct Case {
    const char* version;
    DWORD access;
    bool opens;
    bool times;      // GetProcessTimes
    bool imageFile;  // psapi's GetProcessImageFileNameW (XP on)
    bool baseName;   // psapi's GetModuleBaseNameW
  };
  const Case cases[] = {
      {"win2k", PROCESS_QUERY_LIMITED_INFORMATION, false, false, false, false},
      {"win2k", PROCESS_QUERY_INFORMATION, true, true, false, false},
      {"win2k", PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, true, true, false, true},
      {"winxp", PROCESS_QUERY_LIMITED_INFORMATION, false, false, false, false},
      {"winxp", PROCESS_QUERY_INFORMATION, true, true, true, false},
      {"winxp", PROCESS_TERMINATE, true, false, false, false},
      {"win7", PROCESS_QUERY_LIMITED_INFORMATION, true, true, true, false},
      {"win7", PROCESS_QUERY_INFORMATION, true, true, true, false},
      {"win7", PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, true, true, true, true},
  };
  for (const Case& c : cases) {
    sim::reset();
    sim::setVersion(*sim::namedVersion(c.version, false));
    const DWORD id = sim::addProcess(u"Ah.exe");
    const std::string label = std::string(c.version) + " access " + std::to_string(c.access);
    HMODULE module = LoadLibraryExW(u"C:\\Windows\\system32\\psapi.dll", nullptr, 0);
    ASSERT_NE(module, nullptr) << label;
    auto imageFile = reinterpret_cast<PFN_GetProcessImageFileNameW>(GetProcAddress(module, "GetProcessImageFileNameW"));
    auto baseName = reinterpret_cast<PFN_GetModuleBaseNameW>(GetProcAddress(module, "GetModuleBaseNameW"));
    EXPECT_EQ(imageFile != nullptr, std::string(c.version) != "win2k") << label << ": from XP on";
    ASSERT_NE(baseName, nullptr) << label;
    HANDLE h = OpenProcess(c.access, FALSE, id);
    EXPECT_EQ(h != nullptr, c.opens) << label;
    if (!h) continue;
    EXPECT_EQ(Created(h) != 0, c.times) << label;
    WCHAR name[MAX_PATH] = {};
    if (imageFile) {
      EXPECT_EQ(imageFile(h, name, MAX_PATH) != 0, c.imageFile) << label;
      if (c.imageFile) EXPECT_EQ(std::u16string(name), u"\\Device\\HarddiskVolume1\\Windows\\system32\\Ah.exe") << label;
    }
    EXPECT_EQ(baseName(h, nullptr, name, MAX_PATH) != 0, c.baseName) << label;
    if (c.baseName) EXPECT_EQ(std::u16string(name), u"Ah.exe") << label;
    CloseHandle(h);
  }
  sim::reset();
  EXPECT_EQ(GetModuleHandleW(u"psapi.dll"), nullptr) << "not loaded until asked for";
  EXPECT_EQ(LoadLibraryExW(u"C:\\Temp\\psapi.dll", nullptr, 0), nullptr) << "no copy elsewhere is modelled";
  EXPECT_EQ(LoadLibraryExW(u"psapi.dll", nullptr, 0), nullptr) << "nor a bare name";
  EXPECT_NE(LoadLibraryExW(u"C:\\WINDOWS\\System32\\PSAPI.DLL", nullptr, 0), nullptr);
  EXPECT_NE(GetModuleHandleW(u"psapi.dll"), nullptr);
}

// Only a WOW64 program is a 32-bit one on a 64-bit host; the cleaner is one itself.
TEST_F(SimProcesses, IsWow64ProcessTellsTheBitness) {
  for (bool host64 : {false, true}) {
    sim::reset();
    sim::setHost64(host64);
    sim::ProcessOptions native;
    native.native64 = true;
    const DWORD wide = sim::addProcess(u"explorer.exe", native);
    const DWORD narrow = sim::addProcess(u"ah.exe");
    auto wow64 = reinterpret_cast<PFN_IsWow64Process>(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "IsWow64Process"));
    ASSERT_NE(wow64, nullptr);
    BOOL own = 2, a = 2, b = 2;
    EXPECT_TRUE(wow64(GetCurrentProcess(), &own));
    HANDLE ha = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, wide);
    HANDLE hb = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, narrow);
    EXPECT_TRUE(wow64(ha, &a));
    EXPECT_TRUE(wow64(hb, &b));
    EXPECT_EQ(own, host64 ? TRUE : FALSE);
    EXPECT_EQ(a, FALSE) << "a 64-bit program, or any on a 32-bit host";
    EXPECT_EQ(b, host64 ? TRUE : FALSE);
    HANDLE bare = OpenProcess(PROCESS_TERMINATE, FALSE, narrow);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(wow64(bare, &b)) << "the handle lacks a query right";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    for (HANDLE h : {ha, hb, bare}) CloseHandle(h);
  }
}

// AdjustTokenPrivileges as Windows answers it: the previous state holds only what the
// call changed, and a privilege the token lacks is no failure but ERROR_NOT_ALL_ASSIGNED.
TEST_F(SimProcesses, TheDebugPrivilegeOpensGuardedProcesses) {
  sim::ProcessOptions options;
  options.guarded = true;
  const DWORD id = sim::addProcess(u"service.exe", options);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, id), nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES on{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}}, previous{};
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &on.Privileges[0].Luid));
  DWORD length = 0;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &on, sizeof previous, &previous, &length));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u) << "it was off";
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  EXPECT_NE(h, nullptr);
  CloseHandle(h);
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &on, sizeof previous, &previous, &length));
  EXPECT_EQ(previous.PrivilegeCount, 0u) << "already on: nothing changed";
  sim::setDebugPrivilege(false);
  SetLastError(0xdeadbeef);
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &on, sizeof previous, &previous, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_FALSE(sim::debugPrivilegeEnabled());
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, id), nullptr);
  CloseHandle(token);
  EXPECT_EQ(sim::openHandles(), 0);
}
}  // namespace
