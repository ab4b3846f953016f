#include <algorithm>

#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;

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
    const char16_t* target;
    bool matched;
    std::vector<int> ended;  // indices into running
  };
  const Case cases[] = {
      {"no match opens nothing", {{u"explorer.exe", false}}, u"rundll32.exe", false, {}},
      {"first of two instances", {{u"rundll32.exe", false}, {u"rundll32.exe", false}}, u"rundll32.exe", true, {0}},
      {"capitals match", {{u"RUNDLL32.EXE", false}}, u"rundll32.exe", true, {0}},
      {"a longer name listed first", {{u"fv3zxc.exe", false}, {u"v3zxc.exe", false}}, u"v3zxc.exe", true, {1}},
      {"inside a longer name", {{u"xah.exe.bak", false}}, u"ah.exe", false, {}},
      {"ends in the name", {{u"Noah.exe", false}, {u"yeah.exe", false}, {u"cheetah.exe", false}}, u"ah.exe", false, {}},
      {"bystander, then the family", {{u"yeah.exe", false}, {u"AH.EXE", false}}, u"ah.exe", true, {1}},
      {"another extension", {{u"ah.com", false}, {u"ah.exe.exe", false}}, u"ah.exe", false, {}},
      {"a shorter name", {{u"ah.ex", false}, {u"h.exe", false}}, u"ah.exe", false, {}},
      {"brackets are plain", {{u"ma1.exe", false}, {u"ma[1].exe", false}}, u"ma[1].exe", true, {1}},
      {"non-ASCII case differs", {{u"rundll32.\u0130xe", false}}, u"rundll32.ixe", false, {}},
      {"unkillable still matched", {{u"ahnabc.exe", true}, {u"ahnabc.exe", false}}, u"ahnabc.exe", true, {}},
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
  EXPECT_TRUE(KillProcessByName(u"koking.exe"));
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
  EXPECT_TRUE(TerminateProcessById(id));
  EXPECT_EQ(sim::argsOf("OpenProcess", 2), std::vector<std::string>{std::to_string(id)});
}

TEST_F(ProcessActionsTest, NeverEndsTheCleanersOwnProcess) {
  const win::DWORD self = sim::addProcess(u"ahnabc.exe_cleaner.exe");
  sim::setOwnProcess(self);
  const win::DWORD family = sim::addProcess(u"ahnabc.exe");
  EXPECT_TRUE(KillProcessByName(u"ahnabc.exe"));
  EXPECT_TRUE(sim::processRunning(self));
  EXPECT_FALSE(sim::processRunning(family));
  EXPECT_FALSE(KillProcessByName(u"ahnabc.exe")) << "only the cleaner is left, and it does not match";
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
      std::vector<const char16_t*> names(static_cast<size_t>(l.names), u"rundll32.exe");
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
  const char16_t* const none[] = {u"nvsvc.exe", u"xiaosos.exe"};
  const char16_t* const fv3[] = {u"fv3zxc.exe"};
  const char16_t* const ev3[] = {u"ev3zxc.exe"};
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
  EXPECT_FALSE(KillProcessByName(u"rundll32.exe"));
  EXPECT_TRUE(sim::processRunning(id));
  EXPECT_EQ(sim::openHandles(), 0);
}

}  // namespace
}  // namespace hc
