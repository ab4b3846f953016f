// Which programs the family cures end: each name of each kill list by its whole name, in
// the script's place, and the rundll32 hosts only after a find. A program whose name
// merely holds a family name is someone else's and may hold unsaved work.
#include <algorithm>
#include <map>

#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

const std::u16string kSys = u"C:\\Windows\\system32\\";

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return s;
}

// Names that hold a family name, or its stem with another extension.
std::vector<std::u16string> BystandersOf(const std::u16string& name) {
  const std::u16string stem = name.substr(0, name.size() - 4);
  return {u"my" + name, u"x" + name, stem + u".com", name + u".bak", stem + u"x.exe"};
}

class FamilyKillsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LearnHost();
  }

  // Starts the bystanders of every name first, so that a match inside a longer name
  // would reach them before the family's own program; then each family program, every
  // other one in capitals. Returns the bystanders' ids.
  std::vector<win::DWORD> StartPrograms(const std::vector<std::u16string>& family) {
    std::vector<win::DWORD> bystanders;
    for (const auto& name : family)
      for (const auto& other : BystandersOf(name)) bystanders.push_back(sim::addProcess(other));
    for (const char16_t* other : {u"noah.exe", u"yeah.exe", u"cheetah.exe", u"xv3zxc.exe",
                                  u"mynvsvc.exe", u"myrundll32.exe", u"rundll32.com"})
      bystanders.push_back(sim::addProcess(other));
    for (size_t i = 0; i < family.size(); ++i)
      sim::addProcess(i % 2 ? Upper(family[i]) : family[i]);
    return bystanders;
  }

  // What the run did, in order: each process ended (its image name, lower-cased), a
  // marker at each probe named in `markers`, and "[last probe]" after the last probe.
  std::vector<std::string> Events(const std::map<std::string, std::string>& markers) const {
    std::map<std::string, std::string> imageOf;
    for (const auto& p : sim::processes()) imageOf[std::to_string(p.id)] = Lower(U8(p.image));
    const auto ops = opsSinceStart();
    size_t lastProbe = 0;
    for (size_t i = 0; i < ops.size(); ++i)
      if (ops[i].name == "PathFileExistsW") lastProbe = i;
    std::vector<std::string> events;
    for (size_t i = 0; i < ops.size(); ++i) {
      const sim::Op& op = ops[i];
      if (op.name == "OpenProcess" && op.result != 0) events.push_back(imageOf[op.args[2]]);
      if (op.name == "PathFileExistsW" && markers.count(op.args[0]))
        events.push_back(markers.at(op.args[0]));
      if (i == lastProbe) events.push_back("[last probe]");
    }
    return events;
  }
};

// A family cure's kills as the host sees them: its programs, the probe that starts each
// of its sweeps, and a file that makes it find its variant.
struct KillScript {
  const char* routine;
  int (*cure)();
  std::vector<std::u16string> family;
  std::map<std::string, std::string> markers;  // probe -> marker
  std::vector<std::string> script;             // kills and markers, in order
  std::u16string familyFile;
};

// Every name of every kill list, each in its place in the script; the helper hosts only
// after a find, after every removal, by their whole name.
TEST_F(FamilyKillsTest, EachFamilyProgramIsEndedByItsWholeNameInItsPlace) {
  const KillScript scripts[] = {
      {"smx4pnp",
       CureSmx4pnpFamily,
       {u"nvsvc.exe", u"xiaosos.exe", u"anhzxc.exe", u"ma[1].exe", u"tt[1].exe", u"slnij.exe",
        u"uhdtm.exe", u"fv3zxc.exe", u"v3zxc.exe", u"ev3zxc.exe", u"aev3zxc.exe", u"bev3zxc.exe"},
       {{"C:\\Windows\\system32\\anhzxc.exe", "[sweep 1]"},
        {"C:\\Windows\\system32\\v3zxc.exe", "[sweep 2]"},
        {"C:\\Windows\\system32\\fv3zxc.exe", "[sweep 3]"},
        {"C:\\Windows\\system32\\ev3zxc.exe", "[sweep 4]"},
        {"C:\\Windows\\system32\\aev3zxc.exe", "[sweep 5]"},
        {"C:\\Windows\\system32\\bev3zxc.exe", "[sweep 6]"},
        {"C:\\Users\\user\\Microsoft\\smx4pnp.dll", "[single files]"}},
       {"nvsvc.exe",  "xiaosos.exe", "anhzxc.exe",  "ma[1].exe", "tt[1].exe",   "slnij.exe",
        "uhdtm.exe",  "[sweep 1]",   "fv3zxc.exe",  "v3zxc.exe", "[sweep 2]",   "[sweep 3]",
        "ev3zxc.exe", "[sweep 4]",   "aev3zxc.exe", "[sweep 5]", "bev3zxc.exe", "[sweep 6]",
        "[single files]", "[last probe]"},
       kSys + u"xiaodll1.dll"},
      {"ahnabc",
       CureAhnabcFamily,
       {u"ahnabc.exe", u"ah.exe", u"hgaaaa.exe", u"16rlkj.exe", u"koking.exe"},
       {{"C:\\Windows\\system32\\ahnabc.exe", "[sweep]"}},
       {"ahnabc.exe", "ah.exe", "hgaaaa.exe", "16rlkj.exe", "koking.exe", "[sweep]", "[last probe]"},
       kSys + u"koking2.dll"},
  };
  for (const KillScript& k : scripts) {
    for (bool infected : {false, true}) {
      const std::string label = std::string(k.routine) + (infected ? ", infected" : ", clean");
      sim::reset();
      test::FreshProcess();
      LearnHost();
      const auto bystanders = StartPrograms(k.family);
      std::vector<win::DWORD> hosts;
      for (int i = 0; i < 12; ++i) hosts.push_back(sim::addProcess(i == 0 ? u"RunDll32.exe" : u"rundll32.exe"));
      if (infected) sim::addFile(k.familyFile, "MZ");

      EXPECT_EQ(k.cure(), infected ? 1 : 0) << label;
      std::vector<std::string> want = k.script;
      if (infected) want.insert(want.end(), 10, "rundll32.exe");
      EXPECT_EQ(Events(k.markers), want) << label;
      for (win::DWORD id : bystanders) EXPECT_TRUE(sim::processRunning(id)) << label << ", bystander " << id;
      const auto hostsEnded = std::count_if(hosts.begin(), hosts.end(),
                                            [](win::DWORD id) { return !sim::processRunning(id); });
      EXPECT_EQ(hostsEnded, infected ? 10 : 0) << label;
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
  }
}

// The other routines end nothing at all.
TEST_F(FamilyKillsTest, TheRestorationsAndCressEndNoProgram) {
  sim::addProcess(u"rundll32.exe");
  sim::addProcess(u"imm32.exe");
  sim::addFileOfSize(kSys + u"imm32.dll", 200000);
  sim::addFileOfSize(kSys + u"imm32A.dll", 118272);
  sim::addFileOfSize(kSys + u"midimap.dll", 40000);
  sim::addFileOfSize(kSys + u"lpk.dll", 40000);
  sim::setStringValue(win::HKEY_LOCAL_MACHINE,
                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run",
                      u"CRESS", u"x");
  for (CureRoutine routine : {RestoreImm32, CureCressFamily, RestoreMidimap, RestoreLpk})
    EXPECT_EQ(routine(), 1);
  EXPECT_TRUE(argsSinceStart("CreateToolhelp32Snapshot").empty());
  EXPECT_TRUE(argsSinceStart("OpenProcess").empty());
}

}  // namespace
}  // namespace hc
