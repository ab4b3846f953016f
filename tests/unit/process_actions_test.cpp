#include <algorithm>

#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::FreshProcess;
using test::U8;

class ProcessActionsTest : public HostTest {};

// Names match whole, in any ASCII case: a program whose name merely contains a family
// name is someone else's, and it may hold unsaved work.
TEST_F(ProcessActionsTest, KillProcessByNameEndsTheFirstWholeNameMatchOnly) {
  struct Proc {
    const char16_t* image;
    bool unkillable;
  };
  struct Case {
    const char* label;
    std::vector<Proc> running;
    const char* target;
    bool matched;
    std::vector<int> ended;  // indices into running
  };
  const Case cases[] = {
      {"no match opens nothing", {{u"explorer.exe", false}}, "rundll32.exe", false, {}},
      {"first of two instances", {{u"rundll32.exe", false}, {u"rundll32.exe", false}}, "rundll32.exe", true, {0}},
      {"capitals match", {{u"RUNDLL32.EXE", false}}, "rundll32.exe", true, {0}},
      {"a longer name listed first", {{u"fv3zxc.exe", false}, {u"v3zxc.exe", false}}, "v3zxc.exe", true, {1}},
      {"inside a longer name", {{u"xah.exe.bak", false}}, "ah.exe", false, {}},
      {"ends in the name", {{u"Noah.exe", false}, {u"yeah.exe", false}, {u"cheetah.exe", false}}, "ah.exe", false, {}},
      {"bystander, then the family", {{u"yeah.exe", false}, {u"AH.EXE", false}}, "ah.exe", true, {1}},
      {"another extension", {{u"ah.com", false}, {u"ah.exe.exe", false}}, "ah.exe", false, {}},
      {"a shorter name", {{u"ah.ex", false}, {u"h.exe", false}}, "ah.exe", false, {}},
      {"brackets are plain", {{u"ma1.exe", false}, {u"ma[1].exe", false}}, "ma[1].exe", true, {1}},
      {"non-ASCII case differs", {{u"rundll32.\u0130xe", false}}, "rundll32.ixe", false, {}},
      {"unkillable still matched", {{u"ahnabc.exe", true}, {u"ahnabc.exe", false}}, "ahnabc.exe", true, {}},
  };
  for (const Case& c : cases) {
    sim::reset();
    std::vector<win::DWORD> ids;
    for (const Proc& p : c.running) ids.push_back(sim::addProcess(p.image, p.unkillable));
    EXPECT_EQ(KillProcessByName(c.target), c.matched) << c.label;
    for (size_t i = 0; i < ids.size(); ++i) {
      const bool shouldEnd = std::find(c.ended.begin(), c.ended.end(), int(i)) != c.ended.end();
      EXPECT_EQ(sim::processRunning(ids[i]), !shouldEnd) << c.label << ", process " << i;
      if (shouldEnd) EXPECT_EQ(sim::exitCode(ids[i]), 0xFFFFFFFFu) << c.label;
    }
    if (!c.matched) EXPECT_TRUE(sim::argsOf("OpenProcess").empty()) << c.label;
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
}

TEST_F(ProcessActionsTest, AnUnkillableProcessGetsEightAttemptsThroughItsFourIds) {
  const win::DWORD id = sim::addProcess(u"koking.exe", true);
  const win::DWORD neighbour = sim::addProcess(u"notepad.exe");
  EXPECT_TRUE(KillProcessByName("koking.exe"));
  auto tried = sim::argsOf("OpenProcess", 2);
  std::vector<std::string> want;
  for (int round = 0; round < 2; ++round)
    for (win::DWORD k = 0; k < 4; ++k) want.push_back(std::to_string(id + k));
  EXPECT_EQ(tried, want);
  EXPECT_TRUE(sim::processRunning(id));
  EXPECT_TRUE(sim::processRunning(neighbour)) << "a neighbouring id must never reach another process";
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(ProcessActionsTest, TheFirstSuccessfulAttemptEndsTheTries) {
  const win::DWORD id = sim::addProcess(u"hgaaaa.exe");
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(TerminateProcessById(id, "hgaaaa.exe", (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime),
            KillOutcome::Ended);
  EXPECT_EQ(sim::argsOf("OpenProcess", 2), std::vector<std::string>{std::to_string(id)});
}

TEST_F(ProcessActionsTest, NeverEndsTheCleanersOwnProcess) {
  const win::DWORD self = sim::addProcess(u"ahnabc.exe_cleaner.exe");
  sim::setOwnProcess(self);
  const win::DWORD family = sim::addProcess(u"ahnabc.exe");
  EXPECT_TRUE(KillProcessByName("ahnabc.exe"));
  EXPECT_TRUE(sim::processRunning(self));
  EXPECT_FALSE(sim::processRunning(family));
  EXPECT_FALSE(KillProcessByName("ahnabc.exe")) << "only the cleaner is left, and it does not match";
}

// One snapshot serves a whole kill list: each name ends the first of its processes the
// list has not tried yet, so a process that refuses to end is tried once, not by every
// later name, and the same processes end as with a snapshot per name on a steady list.
TEST_F(ProcessActionsTest, AKillListSharesOneSnapshot) {
  struct Host {
    const char* label;
    std::vector<std::pair<const char16_t*, bool>> running;  // image, unkillable
    bool ownIsFirst;  // the first process listed is the cleaner's own
  };
  const Host hosts[] = {
      {"no process", {}, false},
      {"one", {{u"rundll32.exe", false}}, false},
      {"two of one name", {{u"rundll32.exe", false}, {u"RUNDLL32.EXE", false}}, false},
      {"one that refuses to end", {{u"rundll32.exe", true}, {u"rundll32.exe", false}}, false},
      {"the cleaner's own", {{u"rundll32.exe", false}, {u"rundll32.exe", false}}, true},
      {"a name that only contains a family name", {{u"myrundll32.exe", false}, {u"rundll32.exe.bak", false}}, false},
  };
  struct List {
    const char* label;
    int names;  // rundll32.exe this many times
  };
  const List lists[] = {{"a list of one", 1}, {"a list of several", 3}, {"the ten helper-host kills", 10}};
  for (const Host& h : hosts)
    for (const List& l : lists) {
      sim::reset();
      std::vector<win::DWORD> ids;
      for (const auto& [image, unkillable] : h.running) ids.push_back(sim::addProcess(image, unkillable));
      if (h.ownIsFirst) sim::setOwnProcess(ids[0]);
      const std::string label = std::string(h.label) + ", " + l.label;
      std::vector<const char*> names(static_cast<size_t>(l.names), "rundll32.exe");
      {
        ProcessList list;
        KillProcessesByName(list, names.data(), names.size());
      }
      // Written from what a sound host looks like: the first `names` killable family
      // processes in list order end, never the cleaner, never a longer name.
      int budget = l.names;
      for (size_t i = 0; i < ids.size(); ++i) {
        const std::u16string image = h.running[i].first;
        const bool family = image == u"rundll32.exe" || image == u"RUNDLL32.EXE";
        const bool own = h.ownIsFirst && i == 0;
        bool ends = false;
        if (family && !own && budget > 0) {
          --budget;  // tried, whether or not it ends
          ends = !h.running[i].second;
        }
        EXPECT_EQ(sim::processRunning(ids[i]), !ends) << label << ", process " << i;
      }
      EXPECT_EQ(sim::argsOf("CreateToolhelp32Snapshot").size(), 1u) << label;
      // A process that refuses gets its eight tries once.
      if (h.running.size() == 2 && h.running[0].second)
        EXPECT_EQ(sim::argsOf("OpenProcess").size(), l.names == 1 ? 8u : 9u) << label;
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
}

// Lists that follow each other share the snapshot too, until one of them ends
// something: the next list then needs a new one.
TEST_F(ProcessActionsTest, ANewSnapshotOnlyAfterAKillChangedTheList) {
  const win::DWORD first = sim::addProcess(u"fv3zxc.exe");
  const win::DWORD second = sim::addProcess(u"ev3zxc.exe");
  const char* const none[] = {"nvsvc.exe", "xiaosos.exe"};
  const char* const fv3[] = {"fv3zxc.exe"};
  const char* const ev3[] = {"ev3zxc.exe"};
  ProcessList list;
  KillProcessesByName(list, none, 2);
  KillProcessesByName(list, none, 2);
  EXPECT_EQ(sim::argsOf("CreateToolhelp32Snapshot").size(), 1u) << "nothing ended: one snapshot";
  KillProcessesByName(list, fv3, 1);
  EXPECT_FALSE(sim::processRunning(first));
  EXPECT_EQ(sim::argsOf("CreateToolhelp32Snapshot").size(), 1u);
  KillProcessesByName(list, ev3, 1);
  EXPECT_FALSE(sim::processRunning(second));
  EXPECT_EQ(sim::argsOf("CreateToolhelp32Snapshot").size(), 2u) << "the list changed: a new snapshot";
}

TEST_F(ProcessActionsTest, AFailedSnapshotEndsNothing) {
  const win::DWORD id = sim::addProcess(u"rundll32.exe");
  sim::failCall("CreateToolhelp32Snapshot");
  EXPECT_FALSE(KillProcessByName("rundll32.exe"));
  EXPECT_TRUE(sim::processRunning(id));
  EXPECT_EQ(sim::openHandles(), 0);
}


namespace reuse {

// An id is handed out again once its process has ended: a kill that opens the listed id
// later may reach a newcomer. The moment of another program's move, by the call of the
// cleaner it follows.
enum class Moment {
  AfterTheStamp,         // the list's time is read, its snapshot not yet taken
  AfterTheSnapshot,      // the snapshot is taken, the list not yet walked
  BeforeTheWalk,         // before a kill reads the list
  AfterTheEntryWasRead,     // the kill has matched the entry and is about to open its id
  BetweenTheTwoRounds,      // the listed one refused its four tries, then ended by itself
};
const char* Name(Moment m) {
  switch (m) {
    case Moment::AfterTheStamp: return "right after the list's time was read";
    case Moment::AfterTheSnapshot: return "right after the snapshot";
    case Moment::BeforeTheWalk: return "before the kill reads the list";
    case Moment::AfterTheEntryWasRead: return "after the kill read its entry";
    case Moment::BetweenTheTwoRounds: return "between the kill's two rounds";
  }
  return "?";
}

struct Move {
  Moment moment;
  win::DWORD id;           // the listed process whose id is handed out again
  std::u16string newcomer; // its image name
  sim::ProcessOptions options;  // how the newcomer shows itself
  int kill;                // the kill (0 first) at which it is made
  bool done = false;
  int walks = 0;           // kills begun: each asks for the cleaner's own id first
  int refusals = 0;        // TerminateProcess refusals seen
};

void Hook(void* context, const char* name, std::uint64_t) {
  auto& move = *static_cast<Move*>(context);
  if (move.done) return;
  const std::string call = name;
  const sim::Op last = sim::ops().back();
  bool now = false;
  switch (move.moment) {
    case Moment::AfterTheStamp:
      now = call == "GetSystemTimeAsFileTime";
      break;
    case Moment::AfterTheSnapshot:
      now = call == "CreateToolhelp32Snapshot";
      break;
    case Moment::BeforeTheWalk:
      now = call == "GetCurrentProcessId" && ++move.walks == move.kill + 1;
      break;
    case Moment::AfterTheEntryWasRead:
      now = (call == "Process32FirstW" || call == "Process32NextW") && last.result &&
            last.out.rfind(std::to_string(move.id) + " ", 0) == 0;
      break;
    case Moment::BetweenTheTwoRounds:
      now = call == "TerminateProcess" && !last.result && ++move.refusals == 4;
      break;
  }
  if (!now) return;
  move.done = true;
  sim::reuseProcessId(move.id, move.newcomer, move.options);
}

}  // namespace reuse

// A kill list on one snapshot: whatever kill of it meets a reused id, and whether or not
// the names can be read through the handles, the newcomer runs on, and every listed
// process that is still there ends. Where no name can be read the time alone tells them
// apart, so a newcomer that started at any moment after the list's time was read must
// show a later creation than that time, even one of the family's very name.
TEST_F(ProcessActionsTest, AnIdHandedOutAgainNeverEndsTheNewcomer) {
  using reuse::Moment;
  constexpr int kListed = 4;
  const Moment moments[] = {Moment::AfterTheStamp, Moment::AfterTheSnapshot, Moment::BeforeTheWalk,
                            Moment::AfterTheEntryWasRead, Moment::BetweenTheTwoRounds};
  const std::u16string newcomers[] = {u"winword.exe", u"rundll32.exe", u"RUNDLL32.EXE"};
  for (Moment moment : moments)
    for (const std::u16string& newcomer : newcomers)
      for (bool timeAlone : {false, true})
        for (int k = 0; k < kListed; ++k) {
          sim::reset();
          FreshProcess();
          sim::ProcessOptions shown;
          shown.nameUnreadable = timeAlone;
          std::vector<win::DWORD> ids;
          for (int i = 0; i < kListed; ++i) {
            sim::ProcessOptions options = shown;
            options.unkillable = moment == Moment::BetweenTheTwoRounds && i == k;
            ids.push_back(sim::addProcess(u"rundll32.exe", options));
          }
          const std::string label = std::string(reuse::Name(moment)) + ", newcomer " + U8(newcomer) +
                                    (timeAlone ? ", no name readable" : "") + ", at kill " + std::to_string(k);
          reuse::Move move{moment, ids[static_cast<size_t>(k)], newcomer, shown, k};
          sim::setCallHook(&reuse::Hook, &move);
          {
            ProcessList list;
            const std::vector<const char*> names(kListed + 2, "rundll32.exe");
            KillProcessesByName(list, names.data(), names.size());
          }
          sim::setCallHook(nullptr);
          ASSERT_TRUE(move.done) << label << ": the move was never made";
          EXPECT_TRUE(sim::processRunning(ids[static_cast<size_t>(k)])) << label << ": the newcomer";
          for (const sim::Process& p : sim::processes()) {
            if (p.image == u"HaesolClear.exe" || p.id == ids[static_cast<size_t>(k)]) continue;
            EXPECT_FALSE(p.running) << label << ": listed process " << p.id << " still runs";
            EXPECT_EQ(p.exitCode, std::optional<win::UINT>(0xFFFFFFFFu)) << label << ": " << p.id;
          }
          EXPECT_EQ(sim::openHandles(), 0) << label;
        }
}


// Each Windows has its own calls for the name and its own query right; an older Windows
// refuses an open that asks for Vista's limited right, so a wrong right ends nothing.
// psapi comes from the system folder by its full path, never by a bare name that Windows
// would look for beside the cleaner first.
TEST_F(ProcessActionsTest, EachWindowsReadsTheNameItsOwnWay) {
  struct Case {
    const char* version;
    bool host64;
    const char* access;      // what the kill opens the id with
    const char* nameCall;    // the call that reads the name through the handle
    bool loadsPsapi;
  };
  const Case cases[] = {
      {"win2k", false, "0x411", "GetModuleBaseNameW", true},
      {"winxp", false, "0x401", "GetProcessImageFileNameW", true},
      {"win2003", false, "0x401", "GetProcessImageFileNameW", true},
      {"winxp64", true, "0x401", "GetProcessImageFileNameW", true},
      {"vista", false, "0x1001", "QueryFullProcessImageNameW", false},
      {"win7", false, "0x1001", "QueryFullProcessImageNameW", false},
      {"win7", true, "0x1001", "QueryFullProcessImageNameW", false},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.version) + (c.host64 ? " 64-bit" : "");
    sim::reset();
    FreshProcess();
    sim::setHost64(c.host64);
    sim::setVersion(*sim::namedVersion(c.version, c.host64));
    const win::DWORD family = sim::addProcess(u"hgaaaa.exe");
    const win::DWORD later = sim::addProcess(u"16rlkj.exe");
    const size_t mark = sim::ops().size();
    EXPECT_TRUE(KillProcessByName("hgaaaa.exe")) << label;
    EXPECT_FALSE(sim::processRunning(family)) << label;
    EXPECT_TRUE(sim::processRunning(later)) << label;
    std::vector<std::string> access, names, loads;
    const auto all = sim::ops();
    for (size_t i = mark; i < all.size(); ++i) {
      const sim::Op& op = all[i];
      if (op.name == "OpenProcess") access.push_back(op.args[0]);
      if (op.name == "GetModuleBaseNameW" || op.name == "GetProcessImageFileNameW" ||
          op.name == "QueryFullProcessImageNameW")
        names.push_back(op.name);
      if (op.name == "LoadLibraryExW") loads.push_back(op.args[0]);
    }
    EXPECT_EQ(access, std::vector<std::string>{c.access}) << label;
    EXPECT_EQ(names, std::vector<std::string>{c.nameCall}) << label;
    EXPECT_EQ(!loads.empty(), c.loadsPsapi) << label;
    for (const std::string& path : loads) EXPECT_EQ(path, "C:\\Windows\\system32\\psapi.dll") << label;
    EXPECT_EQ(sim::openHandles(), 0) << label;
  }
}

// What a handle shows decides, whatever the list said: a 64-bit program is never the
// family's, a name that cannot be read leaves the time to decide, and SeDebugPrivilege
// opens another account's process only for the kills, where the token holds it.
TEST_F(ProcessActionsTest, WhatTheHandleShowsDecides) {
  struct Case {
    const char* label;
    bool host64;
    sim::ProcessOptions options;
    bool privilegeHeld;
    bool privilegeOnBefore;
    bool ends;
  };
  sim::ProcessOptions native64, guarded, unnamed, unnamed64, wow64;
  native64.native64 = true;
  guarded.guarded = true;
  unnamed.nameUnreadable = true;
  unnamed64.nameUnreadable = unnamed64.native64 = true;
  const Case cases[] = {
      {"a 32-bit program on a 64-bit host", true, wow64, true, false, true},
      {"a 64-bit program", true, native64, true, false, false},
      {"a 64-bit program whose name cannot be read", true, unnamed64, true, false, false},
      {"the flag means nothing on a 32-bit host", false, native64, true, false, true},
      {"a name that cannot be read: the time alone", false, unnamed, true, false, true},
      {"another account's, with the privilege held", false, guarded, true, false, true},
      {"another account's, the privilege not held", false, guarded, false, false, false},
      {"another account's, the privilege already on", false, guarded, true, true, true},
  };
  for (const Case& c : cases) {
    sim::reset();
    FreshProcess();
    sim::setHost64(c.host64);
    sim::setVersion(*sim::namedVersion("win7", c.host64));
    sim::setDebugPrivilege(c.privilegeHeld);
    if (c.privilegeOnBefore) {
      // Enabled before the run, as an earlier tool of the technician's may have left it.
      win::HANDLE token = nullptr;
      ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &token));
      win::TOKEN_PRIVILEGES on{1, {{{0, 0}, win::SE_PRIVILEGE_ENABLED}}};
      ASSERT_TRUE(win::LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &on.Privileges[0].Luid));
      ASSERT_TRUE(win::AdjustTokenPrivileges(token, win::FALSE, &on, 0, nullptr, nullptr));
      win::CloseHandle(token);
      ASSERT_TRUE(sim::debugPrivilegeEnabled());
    }
    const win::DWORD id = sim::addProcess(u"ahnabc.exe", c.options);
    bool enabledAtTheKill = false;
    sim::setCallHook(
        [](void* seen, const char* name, std::uint64_t) {
          if (std::string(name) == "OpenProcess") *static_cast<bool*>(seen) = sim::debugPrivilegeEnabled();
        },
        &enabledAtTheKill);
    EXPECT_TRUE(KillProcessByName("ahnabc.exe")) << c.label;
    sim::setCallHook(nullptr);
    EXPECT_EQ(sim::processRunning(id), !c.ends) << c.label;
    EXPECT_EQ(enabledAtTheKill, c.privilegeHeld) << c.label << ": the privilege during the kill";
    EXPECT_EQ(sim::debugPrivilegeEnabled(), c.privilegeOnBefore) << c.label << ": put back as it was";
    EXPECT_EQ(sim::openHandles(), 0) << c.label;
  }
}

// Nothing of the family's runs: the token is never touched.
TEST_F(ProcessActionsTest, NoMatchLeavesTheTokenAlone) {
  sim::addProcess(u"explorer.exe");
  const char* const names[] = {"ahnabc.exe", "ah.exe"};
  ProcessList list;
  KillProcessesByName(list, names, 2);
  EXPECT_TRUE(sim::argsOf("OpenProcessToken").empty());
  EXPECT_TRUE(sim::argsOf("AdjustTokenPrivileges").empty());
}
}  // namespace
}  // namespace hc
