// Finds that stay, as HaesolScan.exe names them: every family name where a user can write,
// left alone for what stands at it (a second name, a path through a link at any depth) or
// held by another program, is one line with its path and reason in both report forms, the
// readable one saying what a person should do; the summary says "not cured", and the
// cleaner's next run then does exactly that.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "scan/output.h"
#include "scan/scan.h"
#include "sim/host.h"
#include "tests/scan/differential.h"
#include "tests/scan/switch_binding.h"
#include "tests/unit/user_folder_roads.h"

namespace {

using Json = nlohmann::json;
using namespace hc::roads;

const std::u16string kNotCured = u"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.";

void CleanLibraries() {
  sim::addFileOfSize(kSys + u"imm32.dll", 118272);
  sim::addFileOfSize(kSys + u"midimap.dll", 16896);
  sim::addFileOfSize(kSys + u"lpk.dll", 26624);
}

// HaesolScan.exe with this command tail: its exit code and lines.
std::pair<int, std::vector<std::string>> Scan(const std::u16string& tail) {
  hc::ResetProcessRecords();
  hc::scan::ResetOutput();
  sim::setCommandLine(u"\"C:\\Tools\\HaesolScan.exe\"" + (tail.empty() ? u"" : u" " + tail));
  const size_t before = sim::standardOutput().size();
  int exitCode;
  {
    scan_test::Recording recording;
    exitCode = hc::scan::RunScan();
  }
  std::vector<std::string> lines;
  const std::string out = sim::standardOutput().substr(before);
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  return {exitCode, lines};
}

struct Want {
  RoadCase road;
  const char* reason;
};

// What the scanner says of one host, then what the cleaner's next run does there.
void CheckHost(const std::string& label, const std::u16string& built, const char* reason, const char* where) {
  const std::string path = sim::utf8(Single(built));  // reports name it as Windows reads it
  const auto [jsonExit, objects] = Scan(u"/json");
  EXPECT_EQ(jsonExit, 1) << label;
  int listed = 0;
  Json summary;
  for (const std::string& line : objects) {
    const Json o = Json::parse(line);
    if (o.value("summary", false)) summary = o;
    if (!o.contains("stays")) continue;
    ++listed;
    EXPECT_EQ(o["stays"], path) << label;
    EXPECT_EQ(o["reason"], reason) << label;
    EXPECT_EQ(o["where"], where) << label;
    EXPECT_EQ(o["nextRun"], true) << label;
    EXPECT_FALSE(o.contains("change")) << label << ": a find that stays is no change";
  }
  EXPECT_EQ(listed, 1) << label;
  EXPECT_EQ(summary["finalBox"], "not cured") << label;
  EXPECT_EQ(summary["findsThatStay"], 1) << label;
  EXPECT_EQ(summary["manualAction"], true) << label;

  const auto [readableExit, lines] = Scan(u"");
  EXPECT_EQ(readableExit, 1) << label;
  const std::string head = "    stays            " + path + " (" + reason + "): ";
  int shown = 0;
  for (const std::string& line : lines)
    if (line.rfind(head, 0) == 0) {
      ++shown;
      // It says what to do: by hand, or after a reboot.
      EXPECT_TRUE(line.find("by hand") != std::string::npos || line.find("Reboot") != std::string::npos)
          << label << ": " << line;
    }
  EXPECT_EQ(shown, 1) << label << ": no line begins " << head;
  ASSERT_FALSE(lines.empty()) << label;
  EXPECT_NE(lines.back().find("(1 find stays, listed above)"), std::string::npos) << label << ": " << lines.back();

  // The cleaner's next run: exactly what the scan said, and "not cured".
  hc::scan::Outcome o;
  for (const auto& fault : scan_test::ScanThenClean(o)) ADD_FAILURE() << label << ": " << fault;
  const auto boxes = sim::boxes();
  ASSERT_FALSE(boxes.empty()) << label;
  EXPECT_EQ(boxes.back().text, kNotCured) << label;
}

TEST(StaysScan, EveryFamilyNameLeftAloneIsOneLineWithItsReason) {
  std::vector<Want> wants = {
      {{"second name of another file", Road::HardLink}, "second name"},
      {{"held without sharing", Road::Held, sim::Lock::Exclusive}, "in use"},
      {{"held sharing read", Road::Held, sim::Lock::InUse}, "in use"},
  };
  for (int depth = 1; depth <= 7; ++depth)
    wants.push_back({{"below a junction", Road::LinkedFolder, sim::Lock::None, depth}, "through a link"});
  for (const FamilyPath& family : UserFolderPaths()) {
    const size_t folders = FoldersOf(Single(family.path)).size();
    for (const Want& w : wants) {
      if (!Applies(w.road, folders)) continue;
      const std::string label =
          sim::utf8(family.path) + ", " + w.road.label + " (depth " + std::to_string(w.road.depth) + ")";
      sim::reset();
      CleanLibraries();
      Move move;
      PlantRoad(w.road, family.path, move);
      CheckHost(label, family.path, w.reason, "user writable");
    }
  }
}

// A clean copy of imm32.dll is at hand, but another program holds the staging name: the
// scan names the staging file, not a library to bring from another PC.
TEST(StaysScan, AHeldStagingNameIsNamedAndNoCopyIsAskedFor) {
  sim::reset();
  CleanLibraries();
  sim::addFileOfSize(kSys + u"imm32.dll", 5000);
  sim::addFileOfSize(kSys + u"imm32A.dll", 118272);
  sim::addFileOfSize(kSys + u"imm32.dll.new", 118272);
  sim::lockFile(kSys + u"imm32.dll.new", sim::Lock::Exclusive);
  CheckHost("held imm32.dll.new", kSys + u"imm32.dll.new", "staging held", "administrators only");
  for (const auto& b : sim::boxes())
    EXPECT_EQ(b.text.find(u"정상 PC"), std::u16string::npos) << "the bring-a-copy box: " << sim::utf8(b.text);
}

}  // namespace
