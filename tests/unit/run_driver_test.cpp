#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "app/command_tail.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

TEST(CommandTail, HideModeIsTheWholeTailInAnyAsciiCaseBlanksAtTheEndIgnored) {
  struct Case {
    const char16_t* line;
    bool hide;
  };
  const std::u16string longTail = u"clean.exe " + std::u16string(300, u'x');
  const std::u16string longHide = u"clean.exe " + std::u16string(300, u' ') + u"/hide";
  const std::u16string longHideBlanks = u"clean.exe /hide" + std::u16string(300, u' ');
  const Case cases[] = {
      {u"clean.exe /hide", true},
      {u"clean.exe /HIDE", true},
      {u"clean.exe /HiDe", true},
      {u"clean.exe  \t \t/hide", true},
      {u"\"C:\\Program Files\\Haesol\\clean.exe\"\t\t/hide", true},
      {u"\"C:\\Program Files\\Haesol\\clean.exe\" /hide", true},
      {u"clean.exe\x01\x1f/hide", true},  // control characters end the name, then are skipped
      {longHide.c_str(), true},
      // What a batch line with a redirection or a stray blank hands over.
      {u"clean.exe /hide ", true},
      {u"clean.exe /hide\t", true},
      {u"clean.exe /hide  ", true},
      {u"clean.exe /HIDE \t \t", true},
      {longHideBlanks.c_str(), true},
      {u"clean.exe /hide\r", false},  // only blanks and tabs
      {u"clean.exe /hide \n", false},
      {u"clean.exe /hid", false},
      {u"clean.exe /hide x", false},
      {u"clean.exe /hide\tx", false},
      {u"clean.exe /hidex", false},
      {u"clean.exe -hide", false},
      {u"clean.exe hide", false},
      {u"clean.exe \"/hide\"", false},
      {u"\"C:\\Program Files\\clean.exe\"/hide", false},  // still the name
      {u"\"C:\\Program Files\\clean.exe /hide", false},    // unbalanced quote: all name
      {u"clean.exe /h\u0130de", false},
      {u"clean.exe /h\uFF29DE", false},
      {u"clean.exe", false},
      {u"", false},
      {u"/hide", false},  // that is the program name
      {longTail.c_str(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHideTail(CommandTail(c.line)), c.hide) << "command line: " << U8(c.line);
}

TEST(CommandTail, KeepsTrailingBlanksAndHandlesAnAbsentLine) {
  // Blanks before the tail go, blanks after it stay, which is why "/hide " with a trailing blank
  // is not hide mode.
  EXPECT_EQ(std::u16string(CommandTail(u"a.exe   x y  ")), u"x y  ");
  // The closing quote does not end the name, a blank does: x still belongs to it, and the tail
  // starts at y.
  EXPECT_EQ(std::u16string(CommandTail(u"\"a b.exe\"x y")), u"y");
  EXPECT_EQ(std::u16string(CommandTail(u"\"a b.exe\"x")), u"");
  // Quotes may also close in the middle of a name; c.exe is still part of it.
  EXPECT_EQ(std::u16string(CommandTail(u"\"a b\"c.exe  z")), u"z");
  // An absent line gives an empty string and not a null pointer, so the result can be read without
  // a check.
  EXPECT_EQ(std::u16string(CommandTail(nullptr)), u"");
}

TEST(RunState, MarksOnlyGoFromZeroToOne) {
  // The record is global and may hold marks from an earlier test.
  RunState = RunStateRecord{};
  MarkCured();
  MarkCured();
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(RunState.rebootNeeded, 0);
  MarkRebootNeeded();
  EXPECT_EQ(RunState.rebootNeeded, 1);
  // A second mark of either leaves it set: several deferrals in one run are one reboot.
  MarkRebootNeeded();
  MarkCured();
  EXPECT_EQ(RunState.rebootNeeded, 1);
  EXPECT_EQ(RunState.cured, 1);
}

class ReportTest : public HostTest {};

// The order of precedence: a refusal wins over everything, then a cure, with or without a reboot.
// With neither, a damaged library silences the report, and hide mode silences only the
// nothing-found box. A reboot mark without a cure counts as nothing found.
TEST_F(ReportTest, ChoosesTheBoxFromTheOutcome) {
  const std::u16string& cleared = test::kCleared;
  const std::u16string& clearedReboot = test::kClearedReboot;
  const std::u16string& nothing = test::kNothingFound;
  const std::u16string& notCured = test::kNotCured;
  struct Case {
    int cured, reboot, hide, refused, damaged;
    const std::u16string* text;  // null: no box
    unsigned style;
  };
  const Case cases[] = {
      {1, 1, 0, 0, 0, &clearedReboot, 0x40040}, {1, 1, 1, 0, 0, &clearedReboot, 0x40040},
      {1, 0, 0, 0, 0, &cleared, 0x40040},       {1, 0, 1, 0, 0, &cleared, 0x40040},
      {0, 1, 0, 0, 0, &nothing, 0x40040},       {0, 0, 0, 0, 0, &nothing, 0x40040},
      {0, 1, 1, 0, 0, nullptr, 0},              {0, 0, 1, 0, 0, nullptr, 0},
      // Something of the family stays: never "cleared", never silent.
      {1, 1, 0, 1, 0, &notCured, 0x40030},      {1, 0, 1, 1, 0, &notCured, 0x40030},
      {0, 0, 0, 1, 0, &notCured, 0x40030},      {0, 0, 1, 1, 0, &notCured, 0x40030},
      {0, 0, 0, 1, 1, &notCured, 0x40030},
      // A damaged-library box said it all, unless something else was removed.
      {0, 0, 0, 0, 1, nullptr, 0},              {0, 1, 1, 0, 1, nullptr, 0},
      {1, 0, 0, 0, 1, &cleared, 0x40040},       {1, 1, 1, 0, 1, &clearedReboot, 0x40040},
  };
  for (const Case& c : cases) {
    // Drops the box of the case before, so the count below is this case's own.
    sim::reset();
    // Filled by position, so the columns of Case follow the order of the record's fields. The cast
    // is needed because braces do not allow an int variable to narrow to 16 bits.
    RunState = {c.cured, c.reboot, static_cast<std::int16_t>(c.hide), c.refused, c.damaged};
    ReportResult();
    auto boxes = sim::boxes();
    const std::string label = "cured " + std::to_string(c.cured) + " reboot " + std::to_string(c.reboot) +
                              " hide " + std::to_string(c.hide) + " refused " + std::to_string(c.refused) +
                              " damaged " + std::to_string(c.damaged);
    if (c.text == nullptr) {
      EXPECT_TRUE(boxes.empty()) << label;
      continue;
    }
    // Stops here if the box is missing, since the lines below index it.
    ASSERT_EQ(boxes.size(), 1u) << label;
    EXPECT_EQ(boxes[0].text, *c.text) << label;
    EXPECT_EQ(boxes[0].title, u"해솔 클리어 시스템") << label;
    EXPECT_EQ(boxes[0].style, c.style) << label;
  }
}

// Whole runs: the boxes a user sees, in order, say only what really happened.
TEST_F(ReportTest, TheBoxesOfARunTellOnlyWhatHappened) {
  const std::u16string& cleared = test::kCleared;
  const std::u16string& clearedReboot = test::kClearedReboot;
  const std::u16string& nothing = test::kNothingFound;
  const std::u16string& notCured = test::kNotCured;
  const std::u16string damaged =
      u"윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
      u"정상 PC 에서 imm32.dll 파일을 복사해야 합니다.";
  struct Host {
    const char* label;
    void (*plant)();
    std::vector<std::u16string> boxes, hiddenBoxes;  // without and with /hide
  };
  const Host hosts[] = {
      {"nothing found", [] {}, {nothing}, {}},
      {"removed", [] { sim::addFile(u"C:\\Windows\\system32\\anszxc07.dll", "family"); }, {cleared}, {cleared}},
      {"removed with a deferral",
       [] {
         sim::addFile(u"C:\\Windows\\system32\\anszxc07.dll", "family");
         sim::lockFile(u"C:\\Windows\\system32\\anszxc07.dll", sim::Lock::InUse);
       },
       {clearedReboot},
       {clearedReboot}},
      {"found and refused",
       [] {
         sim::addFile(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", "family");
         sim::lockFile(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", sim::Lock::Exclusive);
       },
       {notCured},
       {notCured}},
      // The family's values and keys are its own as its files are: what went is a cure,
      // though no routine calls it a find.
      {"values only",
       [] {
         sim::setStringValue(win::HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                             u"nvsvc", u"nvsvc.exe");
       },
       {cleared},
       {cleared}},
      {"keys only",
       [] { sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32"); },
       {cleared},
       {cleared}},
      {"a key that stays",
       [] {
         sim::addKey(win::HKEY_CLASSES_ROOT, u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}\\InprocServer32");
         sim::failCall("NtDeleteKey", 1, true);
       },
       {notCured},
       {notCured}},
      // One removed, one held, both of one routine: what stays decides.
      {"a file and a find that stays",
       [] {
         sim::addFile(u"C:\\Windows\\system32\\anszxc07.dll", "family");
         sim::addFile(u"C:\\Users\\user\\Microsoft\\v3smx4pnp.dll", "family");
         sim::lockFile(u"C:\\Users\\user\\Microsoft\\v3smx4pnp.dll", sim::Lock::Exclusive);
       },
       {notCured},
       {notCured}},
      {"damaged, nothing else removed",
       [] { sim::addFileOfSize(u"C:\\Windows\\system32\\imm32.dll", 5000); }, {damaged}, {damaged}},
      // A clean copy is at hand, but another program holds the staging name: no copy
      // need be brought; a reboot and another run cure it.
      {"a held staging name",
       [] {
         sim::addFileOfSize(u"C:\\Windows\\system32\\imm32.dll", 5000);
         sim::addFileOfSize(u"C:\\Windows\\system32\\imm32A.dll", 118272);
         sim::addFileOfSize(u"C:\\Windows\\system32\\imm32.dll.new", 118272);
         sim::lockFile(u"C:\\Windows\\system32\\imm32.dll.new", sim::Lock::Exclusive);
       },
       {notCured},
       {notCured}},
      {"damaged, a companion removed",
       [] {
         sim::addFileOfSize(u"C:\\Windows\\system32\\imm32.dll", 5000);
         sim::addFile(u"C:\\Windows\\system32\\ole.dll", "companion");
       },
       {damaged, cleared},
       {damaged, cleared}},
  };
  for (const Host& h : hosts)
    for (const bool hide : {false, true}) {
      sim::reset();
      test::FreshProcess();
      test::PlantCleanLibraries();
      h.plant();
      sim::setCommandLine(hide ? u"clean.exe /hide" : u"clean.exe");
      EXPECT_EQ(RunCleaner(), 0);
      std::vector<std::u16string> texts;
      for (const auto& b : sim::boxes()) texts.push_back(b.text);
      EXPECT_EQ(texts, hide ? h.hiddenBoxes : h.boxes) << h.label << (hide ? ", /hide" : "");
    }
}

// Each find that stays is kept with its names, reason and place, in the order met, and
// counts however little memory is left to name it.
TEST(RunState, FindsThatStayAreListedWithTheirNames) {
  ResetProcessRecords();
  MarkStayed(StayReason::InUse, FindPlace::UserWritable, u"C:\\Temp\\ah.exe");
  MarkKeyStayed(StayReason::AccessDenied, FindPlace::AdminOnly, win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Run", u"CRESS");
  MarkKeyStayed(StayReason::KeyNotDeleted, FindPlace::UserWritable, win::HKEY_CLASSES_ROOT, u"CLSID\\{X}");
  MarkKeyStayed(StayReason::KeyNotDeleted, FindPlace::UserWritable, win::HKEY_CURRENT_USER, u"Software\\Y");
  for (int i = 0; i < 40; ++i) MarkStayed(StayReason::SecondName, FindPlace::OtherProfile, u"C:\\x");
  ASSERT_EQ(RunState.stayed, 44);
  EXPECT_EQ(RunState.notCured, 1);
  EXPECT_TRUE(StayedListComplete());
  struct Want {
    StayReason reason;
    FindPlace place;
    const char16_t* path;
    const char16_t* value;
  };
  const Want want[] = {
      {StayReason::InUse, FindPlace::UserWritable, u"C:\\Temp\\ah.exe", nullptr},
      {StayReason::AccessDenied, FindPlace::AdminOnly, u"HKLM\\SOFTWARE\\Run", u"CRESS"},
      {StayReason::KeyNotDeleted, FindPlace::UserWritable, u"HKCR\\CLSID\\{X}", nullptr},
      {StayReason::KeyNotDeleted, FindPlace::UserWritable, u"HKCU\\Software\\Y", nullptr},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const StayedFind& f = StayedAt(i);
    EXPECT_EQ(f.reason, want[i].reason) << i;
    EXPECT_EQ(f.place, want[i].place) << i;
    EXPECT_EQ(std::u16string(f.path), want[i].path) << i;
    EXPECT_EQ(f.value ? std::u16string(f.value) : u"(none)", want[i].value ? want[i].value : u"(none)") << i;
  }
  EXPECT_EQ(std::u16string(StayedAt(43).path), u"C:\\x");
  EXPECT_EQ(FinalBoxFor(RunState), FinalBox::NotCured);
  // A new process starts with none.
  ResetProcessRecords();
  EXPECT_EQ(RunState.stayed, 0);
  EXPECT_EQ(FinalBoxFor(RunState), FinalBox::NothingFound);
}

// Which finds stop the chain: the runner's own, removed or staying, but one that stays
// where a user can write does not, nor does anything in another account's profile; and a
// name left alone for what it is is no find at all.
TEST(RunState, TheChainRuleFollowsWhereAFindLiesAndWhetherItStays) {
  struct Case {
    FindPlace place;
    bool stays, stops;
  };
  const Case cases[] = {
      {FindPlace::AdminOnly, false, true},     {FindPlace::AdminOnly, true, true},
      {FindPlace::UserWritable, false, true},  {FindPlace::UserWritable, true, false},
      {FindPlace::OtherProfile, false, false}, {FindPlace::OtherProfile, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StopsChain(c.place, c.stays), c.stops)
        << "place " << static_cast<int>(c.place) << ", stays " << c.stays;
  const StayReason alone[] = {StayReason::SecondName, StayReason::ThroughLink, StayReason::FolderNotHeld};
  const StayReason finds[] = {StayReason::InUse, StayReason::AccessDenied, StayReason::KeyNotDeleted,
                              StayReason::BootEntryRefused, StayReason::StagingHeld};
  for (StayReason r : alone) EXPECT_TRUE(LeftAloneForWhatItIs(r)) << static_cast<int>(r);
  for (StayReason r : finds) EXPECT_FALSE(LeftAloneForWhatItIs(r)) << static_cast<int>(r);
}

// A chain of recording routines to watch the walk.
std::string gCalls;
// The comma expression records the digit and then returns the value after it. Each name gives the
// return value in words and the digit it leaves in gCalls.
int Zero1() { return gCalls += '1', 0; }
int Zero2() { return gCalls += '2', 0; }
int One3() { return gCalls += '3', 1; }
int Two4() { return gCalls += '4', 2; }
int Zero5() { return gCalls += '5', 0; }

TEST(CureChain, StopsAfterTheFirstRoutineThatReturnsExactlyOne) {
  struct Case {
    std::vector<CureRoutine> chain;
    std::string calls;
  };
  const Case cases[] = {
      {{Zero1, Zero2, One3, Zero5}, "123"},
      {{One3, Zero1}, "3"},
      {{Two4, Zero5}, "45"},  // only exactly 1 stops the walk
      {{Zero1, Zero2, Zero5}, "125"},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    std::vector<ChainLink> chain;
    for (CureRoutine routine : c.chain) chain.push_back({routine, "watched", false});
    WalkCureChain(chain.data(), chain.size());
    EXPECT_EQ(gCalls, c.calls);
  }
}

class RunTest : public HostTest {};

// A host that carries a variant of every routine: each run cures the first one still
// there and stops, so the variants go one run at a time, in the chain's order, and a run
// never touches a later routine's. A chain in another order, or one that lacks a routine,
// cures them in another order or leaves one for good.
TEST_F(RunTest, AHostOfEveryVariantIsCuredOneRoutinePerRunInTheChainsOrder) {
  const std::u16string sys = u"C:\\Windows\\system32\\";
  const std::u16string policyRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";
  struct Variant {
    const char* routine;
    std::function<void()> plant;
    std::function<bool()> there;
  };
  auto sizeOf = [](const std::u16string& path) {
    const auto bytes = sim::fileContent(path);
    return bytes ? bytes->size() : size_t{0};
  };
  const Variant variants[] = {
      {"smx4pnp", [&] { sim::addFileOfSize(sys + u"anszxc07.dll", 3000); },
       [&] { return sim::fileExists(sys + u"anszxc07.dll"); }},
      {"ahnabc", [] { sim::addFileOfSize(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", 3000); },
       [] { return sim::fileExists(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe"); }},
      {"imm32",
       [&] {
         sim::addFileOfSize(sys + u"imm32.dll", 123456);
         sim::addFileOfSize(sys + u"imm32A.dll", 118272);
       },
       [&] { return sizeOf(sys + u"imm32.dll") == 123456; }},
      {"cress", [&] { sim::setStringValue(win::HKEY_LOCAL_MACHINE, policyRun, u"CRESS", u"cress.com"); },
       [&] { return sim::value(win::HKEY_LOCAL_MACHINE, policyRun, u"CRESS").has_value(); }},
      {"midimap",
       [&] {
         sim::addFileOfSize(sys + u"midimap.dll", 40000);
         sim::addFileOfSize(sys + u"midimap32.dll", 16896);
       },
       [&] { return sizeOf(sys + u"midimap.dll") == 40000; }},
      {"lpk",
       [&] {
         sim::addFileOfSize(sys + u"lpk.dll", 40000);
         sim::addFileOfSize(sys + u"lpk32.dll", 26624);
       },
       [&] { return sizeOf(sys + u"lpk.dll") == 40000; }},
  };
  test::PlantCleanLibraries();
  for (const Variant& v : variants) v.plant();
  for (size_t run = 0; run <= std::size(variants); ++run) {
    test::FreshProcess();
    const size_t boxesBefore = sim::boxes().size();
    EXPECT_EQ(RunCleaner(), 0);
    const bool cures = run < std::size(variants);
    const std::string about = cures ? std::string("the run that cures ") + variants[run].routine : "the last run";
    ASSERT_EQ(sim::boxes().size(), boxesBefore + 1) << about;
    EXPECT_EQ(sim::boxes().back().text, cures ? test::kCleared : test::kNothingFound) << about;
    for (size_t k = 0; k < std::size(variants); ++k)
      EXPECT_EQ(variants[k].there(), k > run) << about << ": the " << variants[k].routine << " variant";
  }
}

TEST_F(RunTest, CleanHostEndsInTheNothingFoundBoxThenTheMarker) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"clean.exe", false}, {u"clean.exe /hide", true}, {u"clean.exe /hide ", true}, {u"clean.exe /hide x", false}};
  for (const auto& [line, hide] : cases) {
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    sim::setCommandLine(std::u16string(line));
    EXPECT_EQ(RunCleaner(), 0);
    EXPECT_EQ(RunState.hideMode, hide ? 1 : 0) << U8(line);
    EXPECT_EQ(sim::boxes().size(), hide ? 0u : 1u) << U8(line);
    auto lines = sim::debugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), u"quillvex") << U8(line);
    EXPECT_EQ(RunState.cured, 0);
    // With nothing found every routine ran: the last one probed lpk.dll.
    auto probes = sim::argsOf("GetFileAttributesExW");
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes.back(), "C:\\Windows\\system32\\lpk.dll") << U8(line);
  }
}

// Every registry value with its type and data, comparable as a whole.
std::vector<std::tuple<std::u16string, win::DWORD, std::vector<win::BYTE>>> AllValueData() {
  std::vector<std::tuple<std::u16string, win::DWORD, std::vector<win::BYTE>>> out;
  for (const auto& [name, v] : sim::allValues()) out.emplace_back(name, v.type, v.data);
  return out;
}

// Without administrator rights nothing can be removed or scheduled, and the report would
// still say "cleared": the run shows its one box, in hide mode too, writes the marker and
// has touched nothing of the host, not even with a probe.
TEST_F(RunTest, WithoutAdministratorRightsOnlyTheBoxAndTheMarker) {
  const std::u16string kNeedsAdmin = u"관리자 권한으로 실행해 주십시오.";
  const std::u16string kTitle = u"해솔 클리어 시스템";
  const std::u16string kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
  const std::u16string kNothing = u"치료할 바이러스가 발견되지 않았습니다.";
  struct Case {
    bool administrator, hide, infected;
    const std::u16string* box;  // null: none
  };
  const Case cases[] = {
      {false, false, true, &kNeedsAdmin}, {false, true, true, &kNeedsAdmin},
      {false, false, false, &kNeedsAdmin}, {false, true, false, &kNeedsAdmin},
      {true, false, true, &kCleared},     {true, true, true, &kCleared},
      {true, false, false, &kNothing},    {true, true, false, nullptr},
  };
  const std::u16string run = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  for (const Case& c : cases) {
    const std::string label = std::string("administrator ") + (c.administrator ? "yes" : "no") +
                              ", hide " + (c.hide ? "on" : "off") + (c.infected ? ", infected" : ", clean");
    sim::reset();
    test::FreshProcess();
    test::PlantCleanLibraries();
    sim::setAdministrator(c.administrator);
    sim::setCommandLine(c.hide ? u"clean.exe /hide" : u"clean.exe");
    win::DWORD family = 0;
    if (c.infected) {
      sim::addFile(u"C:\\Windows\\system32\\xiaodll1.dll", "MZ");
      sim::setStringValue(win::HKEY_CURRENT_USER, run, u"smx4pnp", u"rundll32 smx4pnp.dll");
      family = sim::addProcess(u"nvsvc.exe");
    }
    const auto files = sim::allFiles();
    const auto values = AllValueData();
    const auto keys = sim::allKeys();

    EXPECT_EQ(RunCleaner(), 0) << label;

    const auto boxes = sim::boxes();
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << label;
    if (c.box) {
      EXPECT_EQ(boxes[0].text, *c.box) << label;
      EXPECT_EQ(boxes[0].title, kTitle) << label;
      EXPECT_EQ(boxes[0].style, c.administrator ? 0x40040u : 0x40030u) << label;
    }
    ASSERT_FALSE(sim::debugLines().empty()) << label;
    EXPECT_EQ(sim::debugLines().back(), u"quillvex") << label;
    if (c.administrator) {
      EXPECT_FALSE(sim::argsOf("PathFileExistsW").empty()) << label << ": the chain ran";
      if (c.infected) EXPECT_FALSE(sim::processRunning(family)) << label;
      continue;
    }
    // The token's one question, whether anybody sees the screen, the box, the marker:
    // nothing else was asked or done.
    std::vector<std::string> names;
    for (const auto& op : sim::ops()) names.push_back(op.name);
    const std::vector<std::string> want = {
        "GetCommandLineW",         "AllocateAndInitializeSid",  "CheckTokenMembership",
        "FreeSid",                 "GetProcessWindowStation",   "GetUserObjectInformationW",
        "GetVersionExW",           "GetCurrentProcessId",       "ProcessIdToSessionId",
        "MessageBoxW",             "OutputDebugStringW"};
    EXPECT_EQ(names, want) << label;
    EXPECT_EQ(sim::debugLines(), std::vector<std::u16string>{u"quillvex"}) << label;
    EXPECT_EQ(sim::allFiles(), files) << label;
    EXPECT_EQ(AllValueData(), values) << label;
    EXPECT_EQ(sim::allKeys(), keys) << label;
    EXPECT_TRUE(sim::pendingRenames().empty()) << label;
    if (c.infected) EXPECT_TRUE(sim::processRunning(family)) << label;
    EXPECT_EQ(sim::openHandles(), 0) << label << ": the SID is freed";
  }
}

// A question about the token that cannot be answered counts as no: the run must not
// take itself for an administrator's.
TEST_F(RunTest, AnUnansweredRightsQuestionCountsAsNoRights) {
  // The two failures come at different points: the first leaves no SID to free, the second comes
  // after one was allocated, which must still be given back for openHandles() to be zero.
  for (const char* failing : {"AllocateAndInitializeSid", "CheckTokenMembership"}) {
    sim::reset();
    test::FreshProcess();
    // The host is infected and the simulated user has rights unless told otherwise, so a run that
    // ignored the failed call would remove this file.
    sim::addFile(u"C:\\Windows\\system32\\xiaodll1.dll", "MZ");
    sim::failCall(failing);
    EXPECT_EQ(RunCleaner(), 0) << failing;
    ASSERT_EQ(sim::boxes().size(), 1u) << failing;
    EXPECT_EQ(sim::boxes()[0].text, u"관리자 권한으로 실행해 주십시오.") << failing;
    EXPECT_TRUE(sim::argsOf("PathFileExistsW").empty()) << failing;
    EXPECT_TRUE(sim::fileExists(u"C:\\Windows\\system32\\xiaodll1.dll")) << failing;
    EXPECT_EQ(sim::openHandles(), 0) << failing;
  }
}

TEST_F(RunTest, AnAbsentCommandLineIsAnEmptyTail) {
  test::PlantCleanLibraries();
  // Stands for a system that returns no command line at all. The run must go on without hide mode
  // and show its box.
  sim::setCommandLine(std::nullopt);
  EXPECT_EQ(RunCleaner(), 0);
  EXPECT_EQ(RunState.hideMode, 0);
  EXPECT_EQ(sim::boxes().size(), 1u);
}

// A run reports what it did itself: marks left in the records from before it (a cure, a
// reboot, hide mode, a find that stays, a damaged-library box) change nothing of its box.
TEST_F(RunTest, ARunStartsFromAnOutcomeOfItsOwn) {
  test::PlantCleanLibraries();
  RunState = {1, 1, 1, 1, 1, 0};
  EXPECT_EQ(RunCleaner(), 0);
  ASSERT_EQ(sim::boxes().size(), 1u);
  EXPECT_EQ(sim::boxes()[0].text, test::kNothingFound);
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_EQ(RunState.rebootNeeded, 0);
  EXPECT_EQ(RunState.hideMode, 0);
  EXPECT_EQ(RunState.notCured, 0);
}

}  // namespace
}  // namespace hc
