// The simulated host's processes: snapshots, neighbouring ids, termination.
#include <gtest/gtest.h>

#include "sim/host.h"

namespace {

using namespace win;

std::vector<std::pair<DWORD, std::u16string>> snapshot() {
  std::vector<std::pair<DWORD, std::u16string>> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = PROCESSENTRY32W_SIZE;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry))
    out.emplace_back(entry.th32ProcessID, entry.szExeFile);
  CloseHandle(snap);
  return out;
}

class SimProcesses : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

TEST_F(SimProcesses, IdsAreMultiplesOfFourInOrderAndTheOwnProcessShows) {
  DWORD a = sim::addProcess(u"a.exe"), b = sim::addProcess(u"b.exe");
  EXPECT_EQ(a % 4, 0u);
  EXPECT_EQ(b, a + 4);
  auto list = snapshot();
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
  auto now = snapshot();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].second, u"later.exe") << "an ended process is not in later snapshots";
  EXPECT_EQ(sim::exitCode(a), 3u);
}

TEST_F(SimProcesses, RebootEndsEveryProcess) {
  DWORD a = sim::addProcess(u"a.exe");
  sim::reboot();
  EXPECT_FALSE(sim::processRunning(a));
  EXPECT_TRUE(snapshot().empty());
}

}  // namespace
