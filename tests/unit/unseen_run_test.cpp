// A run nobody can see: a service's window station, or session 0 from Vista on. No box
// may wait there for a click; every box goes, in order, to the console session without
// waiting, or nowhere, and the run ends as always.
#include <string>
#include <vector>

#include "fixture.h"

namespace hc {
namespace {

using test::U8;

const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kNoImm32Source =
    u"윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n정상 PC 에서 imm32.dll 파일을 복사해야 합니다.";
const std::u16string kNeedsAdministrator = u"관리자 권한으로 실행해 주십시오.";

enum class Where { Screen, Console, Nowhere };

struct Seat {
  const char* label;
  const char* version;
  bool visible;     // the window station has WSF_VISIBLE
  DWORD session;    // the cleaner's own
  DWORD console;    // the active console session
  bool wtsApi;      // the system folder's wtsapi32.dll loads
  const char* fails;  // a call that fails every time, or null
  Where want;
};

constexpr DWORD kNone = 0xFFFFFFFFu;
const Seat kSeats[] = {
    {"a user's desktop on 7", "win7", true, 1, 1, true, nullptr, Where::Screen},
    {"the console of XP is session 0", "winxp", true, 0, 0, true, nullptr, Where::Screen},
    {"the console of 2000 is session 0", "win2k", true, 0, 0, true, nullptr, Where::Screen},
    {"session 0 on Vista", "vista", true, 0, 1, true, nullptr, Where::Console},
    {"session 0 on 7, its station visible", "win7", true, 0, 2, true, nullptr, Where::Console},
    {"a service's station on 7", "win7", false, 0, 1, true, nullptr, Where::Console},
    {"a service's station on XP", "winxp", false, 0, 0, true, nullptr, Where::Console},
    {"a service's station on Vista, console session 3", "vista", false, 0, 3, true, nullptr,
     Where::Console},
    {"a service's station on 2000: no console session to ask for", "win2k", false, 0, 0, true,
     nullptr, Where::Nowhere},
    {"no wtsapi32.dll in the system folder", "win7", false, 0, 1, false, nullptr, Where::Nowhere},
    {"nobody on the console", "win7", false, 0, kNone, true, nullptr, Where::Nowhere},
    {"the station's flags unanswered", "win7", true, 1, 1, true, "GetUserObjectInformationW",
     Where::Console},
    {"no station handle", "winxp", true, 0, 0, true, "GetProcessWindowStation", Where::Console},
    {"the session unanswered on 7", "win7", true, 1, 1, true, "ProcessIdToSessionId",
     Where::Console},
    {"wtsapi32.dll does not load", "win7", false, 0, 1, true, "LoadLibraryExW", Where::Nowhere},
    {"the console session refuses the box", "win7", false, 0, 1, true, "WTSSendMessageW",
     Where::Nowhere},
};

// Two hosts whose runs show more than one kind of box: an administrator's run on a host
// whose imm32.dll is infected without a clean copy anywhere, with a companion file to
// remove (the damaged-library box, then "cleared"), and a run without the rights (its
// one box).
void PlantTwoBoxHost() {
  sim::addFile(kSys + u"imm32.dll", "infected");
  sim::addFile(kSys + u"kb6.dll", "x");
}

struct Host {
  const char* label;
  bool administrator;
  std::vector<std::u16string> texts;  // the boxes a user at the screen is shown, in order
};
const Host kHosts[] = {
    {"imm32 without a clean copy", true,
     {kNoImm32Source, u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오."}},
    {"no administrator rights", false, {kNeedsAdministrator}},
};

void StartHost(const Seat& seat, const Host& host) {
  sim::reset();
  test::FreshProcess();
  sim::setVersion(*sim::namedVersion(seat.version, false));
  sim::setAdministrator(host.administrator);
  PlantTwoBoxHost();
  sim::setStationVisible(seat.visible);
  sim::setSession(seat.session);
  sim::setConsoleSession(seat.console);
  sim::setWtsApiPresent(seat.wtsApi);
}

std::vector<std::vector<std::string>> CallsOf(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  for (const auto& op : sim::ops())
    if (op.name == name) out.push_back(op.args);
  return out;
}

// What a user at the screen of a host of that version is shown.
std::vector<sim::Box> ScreenBoxes(const Seat& seat, const Host& host) {
  const Seat desktop = {"a user's desktop", seat.version, true, 1, 1, true, nullptr, Where::Screen};
  StartHost(desktop, host);
  RunCleaner();
  return sim::boxes();
}

TEST(UnseenRun, EveryBoxGoesWhereSomebodyCanSeeItAndTheRunEnds) {
  for (const Host& host : kHosts) {
    for (const Seat& seat : kSeats) {
      const std::string label = std::string(host.label) + ", " + seat.label;
      // What the screen shows: the boxes every other seat must show the same, or none.
      const std::vector<sim::Box> screen = ScreenBoxes(seat, host);
      ASSERT_EQ(screen.size(), host.texts.size()) << label;
      for (std::size_t i = 0; i < screen.size(); ++i) {
        EXPECT_EQ(screen[i].text, host.texts[i]) << label;
        EXPECT_EQ(screen[i].title, u"해솔 클리어 시스템") << label;
        EXPECT_FALSE(screen[i].sent) << label;
      }

      StartHost(seat, host);
      if (seat.fails) sim::failCall(seat.fails, 1, true);
      EXPECT_EQ(RunCleaner(), 0) << label;
      ASSERT_FALSE(sim::debugLines().empty()) << label;
      EXPECT_EQ(sim::debugLines().back(), u"quillvex") << label << ": the run ended";

      const std::vector<sim::Box> boxes = sim::boxes();
      const auto shownOnScreen = CallsOf("MessageBoxW");
      const auto sent = CallsOf("WTSSendMessageW");
      switch (seat.want) {
        case Where::Screen:
          EXPECT_EQ(shownOnScreen.size(), screen.size()) << label;
          EXPECT_TRUE(sent.empty()) << label;
          EXPECT_TRUE(CallsOf("LoadLibraryExW").empty()) << label << ": nothing loaded it does not need";
          break;
        case Where::Console:
          EXPECT_TRUE(shownOnScreen.empty()) << label << ": no box waits on a screen nobody sees";
          ASSERT_EQ(boxes.size(), screen.size()) << label;
          for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(boxes[i].sent) << label;
            EXPECT_EQ(boxes[i].session, seat.console) << label;
            EXPECT_EQ(boxes[i].text, screen[i].text) << label << ", box " << i;
            EXPECT_EQ(boxes[i].title, screen[i].title) << label << ", box " << i;
            EXPECT_EQ(boxes[i].style, screen[i].style) << label << ", box " << i;
          }
          ASSERT_EQ(sent.size(), screen.size()) << label;
          for (const auto& args : sent) {
            EXPECT_EQ(args[0], "NULL") << label << ": this server";
            EXPECT_EQ(args[5], "0") << label << ": no time-out";
            EXPECT_EQ(args[6], "0") << label << ": not waiting for the answer";
          }
          break;
        case Where::Nowhere:
          EXPECT_TRUE(shownOnScreen.empty()) << label;
          EXPECT_TRUE(boxes.empty()) << label;
          break;
      }
      // wtsapi32.dll comes from the system folder alone, never by a name Windows would
      // look for beside the tool first; once for the whole run.
      const auto loads = CallsOf("LoadLibraryExW");
      EXPECT_LE(loads.size(), 1u) << label;
      for (const auto& args : loads) {
        EXPECT_EQ(args[0], "C:\\Windows\\system32\\wtsapi32.dll") << label;
        EXPECT_EQ(args[2], "0x8") << label << ": its own imports from beside it";
      }
      EXPECT_EQ(sim::openHandles(), 0) << label;
    }
  }
}

// The run's outcome is the same wherever its boxes go: what a seat changes is who sees
// the boxes, never what is cured.
TEST(UnseenRun, WhereTheBoxesGoChangesNothingElse) {
  for (const Seat& seat : kSeats) {
    ScreenBoxes(seat, kHosts[0]);
    const auto files = sim::allFiles();
    const auto pending = sim::pendingRenames().size();
    const RunStateRecord outcome = RunState;
    StartHost(seat, kHosts[0]);
    if (seat.fails) sim::failCall(seat.fails, 1, true);
    RunCleaner();
    EXPECT_EQ(sim::allFiles(), files) << seat.label;
    EXPECT_EQ(sim::pendingRenames().size(), pending) << seat.label;
    EXPECT_EQ(RunState.cured, outcome.cured) << seat.label;
    EXPECT_EQ(RunState.damagedShown, 1) << seat.label << ": shown or not, a person must act";
  }
}

}  // namespace
}  // namespace hc
