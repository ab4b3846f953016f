// What HaesolScan.exe prints and returns, run whole (command line, scan, report) on the
// simulated host: readable lines and JSON Lines, the exit codes, the usage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/run_state.h"
#include "scan/scan.h"
#include "sim/host.h"
#include "tests/scan/differential.h"
#include "tests/scan/switch_binding.h"

namespace {

using Json = nlohmann::json;

const std::u16string kSys = u"C:\\Windows\\system32";
const std::string kSys8 = "C:\\Windows\\system32";
const std::u16string kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

void CleanLibraries() {
  sim::addFileOfSize(kSys + u"\\imm32.dll", 118272);
  sim::addFileOfSize(kSys + u"\\midimap.dll", 16896);
  sim::addFileOfSize(kSys + u"\\lpk.dll", 26624);
}

struct ScanRun {
  int exitCode;
  std::vector<std::string> lines;
};

// HaesolScan.exe with this command tail on the host as it is set up.
ScanRun Scan(const std::u16string& tail) {
  hc::ResetProcessRecords();
  sim::setCommandLine(u"\"C:\\Tools\\HaesolScan.exe\"" + (tail.empty() ? u"" : u" " + tail));
  const scan_test::HostState before = scan_test::Take();
  ScanRun run{};
  win::record::Reset();
  {
    scan_test::Recording recording;
    run.exitCode = hc::scan::RunScan();
  }
  EXPECT_EQ(scan_test::FirstDifference(before, scan_test::Take()), "");
  const std::string out = sim::standardOutput();
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
    if (end == std::string::npos) break;
    run.lines.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  return run;
}

std::vector<Json> Objects(const ScanRun& run) {
  std::vector<Json> out;
  for (const auto& line : run.lines) out.push_back(Json::parse(line));  // throws: not JSON
  return out;
}

class ScanReport : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    CleanLibraries();
  }
  // The sample infection's kind of host: a smx4pnp variant with a locked library, its
  // autostart value and program, and an ahnabc file for a later run.
  void Infect() {
    sim::addFileOfSize(kSys + u"\\anszxc07.dll", 100);
    sim::setAttributes(kSys + u"\\anszxc07.dll", win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
    sim::lockFile(kSys + u"\\anszxc07.dll", sim::Lock::Exclusive);
    sim::addFileOfSize(kSys + u"\\anszxc08.dll", 100);
    sim::setStringValue(win::HKEY_CURRENT_USER, kRun, u"smx4pnp", u"rundll32.exe smx4pnp.dll,ScanRun");
    sim::addKey(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Enum");
    sim::addKey(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Parameters");
    nvsvc = sim::addProcess(u"nvsvc.exe");
    sim::addFileOfSize(kSys + u"\\ahnabc.exe", 100);
  }
  win::DWORD nvsvc = 0;
};

TEST_F(ScanReport, ACleanHostIsNothingFoundAndExitsZero) {
  const ScanRun readable = Scan(u"");
  EXPECT_EQ(readable.exitCode, 0);
  ASSERT_GE(readable.lines.size(), 6u);
  EXPECT_EQ(readable.lines[0], "HaesolScan: what HaesolClear.exe would do on this PC. Nothing here is changed.");
  EXPECT_EQ(readable.lines[1].rfind("Host: Microsoft Windows 7", 0), 0u) << readable.lines[1];
  EXPECT_NE(readable.lines[1].find("generation Win7"), std::string::npos) << readable.lines[1];
  EXPECT_EQ(readable.lines[3], "Administrator: yes");
  EXPECT_EQ(readable.lines.back(), "Verdict: nothing found; the cleaner would change nothing.");

  sim::reset();
  CleanLibraries();
  const ScanRun json = Scan(u"/JSON");
  EXPECT_EQ(json.exitCode, 0);
  const auto objects = Objects(json);
  ASSERT_EQ(objects.size(), 1u) << "no change, only the summary";
  const Json& s = objects[0];
  EXPECT_EQ(s["summary"], true);
  EXPECT_EQ(s["found"], false);
  EXPECT_EQ(s["nextRunStopsAt"], nullptr);
  EXPECT_EQ(s["exitCode"], 0);
  EXPECT_EQ(s["nextRunChanges"], 0);
  EXPECT_EQ(s["administrator"], true);
  EXPECT_EQ(s["generation"], "Win7");
  EXPECT_EQ(s["folders"]["system"], kSys8);
  ASSERT_EQ(s["routines"].size(), 6u);
  const char* names[] = {"smx4pnp", "ahnabc", "imm32", "cress", "midimap", "lpk"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(s["routines"][i]["name"], names[i]);
    EXPECT_EQ(s["routines"][i]["found"], false);
    EXPECT_EQ(s["routines"][i]["nextRun"], true) << "a run that finds nothing goes through all six";
  }
}

TEST_F(ScanReport, JsonListsEachChangeOfTheNextRunInOrder) {
  Infect();
  const ScanRun run = Scan(u"/json");
  EXPECT_EQ(run.exitCode, 1);
  auto objects = Objects(run);
  ASSERT_FALSE(objects.empty());
  const Json summary = objects.back();
  objects.pop_back();
  const std::string sys = kSys8;
  // What the smx4pnp cure does to this host, in the order it does it: its autostart
  // value, its program, the locked library (whose hidden read-only attributes are changed
  // before its delete fails and it is put off to the boot), the other library, and, as
  // the variant was found, the service tree; the ahnabc file waits for a later run.
  const std::vector<Json> expected = {
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "delete value"},
       {"key", "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"}, {"name", "smx4pnp"}},
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "end process"}, {"name", "nvsvc.exe"},
       {"id", nvsvc}},
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "set attributes"},
       {"path", sys + "\\anszxc07.dll"}, {"attributes", 0x20}},
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "delete at boot"},
       {"path", sys + "\\anszxc07.dll"}},
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "delete file"},
       {"path", sys + "\\anszxc08.dll"}},
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "delete key"},
       {"key", "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF"}, {"keys", 3}},
      {{"routine", "ahnabc"}, {"nextRun", false}, {"change", "delete file"},
       {"path", sys + "\\ahnabc.exe"}},
  };
  ASSERT_EQ(objects.size(), expected.size()) << run.lines.size() << " lines";
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(objects[i], expected[i]) << "change " << i + 1;
  EXPECT_EQ(summary["found"], true);
  EXPECT_EQ(summary["nextRunStopsAt"], "smx4pnp");
  EXPECT_EQ(summary["rebootNeeded"], true);
  EXPECT_EQ(summary["nextRunChanges"], 6);
  EXPECT_EQ(summary["laterChanges"], 1);
  EXPECT_EQ(summary["exitCode"], 1);
  EXPECT_EQ(summary["routines"][0]["found"], true);
  EXPECT_EQ(summary["routines"][1]["found"], true);
  EXPECT_EQ(summary["routines"][1]["nextRun"], false);
}

TEST_F(ScanReport, ReadableLinesMarkWhereTheNextRunStops) {
  Infect();
  const ScanRun run = Scan(u"");
  EXPECT_EQ(run.exitCode, 1);
  auto has = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
  };
  EXPECT_TRUE(has("1. smx4pnp: found; the next run of the cleaner stops here"));
  EXPECT_TRUE(has("    delete at boot   " + kSys8 + "\\anszxc07.dll"));
  EXPECT_TRUE(has("    delete file      " + kSys8 + "\\anszxc08.dll"));
  EXPECT_TRUE(has("    end process      nvsvc.exe (id " + std::to_string(nvsvc) + ")"));
  EXPECT_TRUE(has("2. ahnabc: found (a later run, on the host as the next run leaves it)"));
  EXPECT_EQ(run.lines.back(),
            "Verdict: found. The next run cures smx4pnp, makes 6 changes and asks for a reboot. "
            "Later runs find more: ahnabc.");
}

TEST_F(ScanReport, AKeyTreeIsOneChange) {
  sim::addFileOfSize(kSys + u"\\anszxc08.dll", 100);
  sim::addKey(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Enum");
  sim::addKey(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\NPF\\Parameters\\Deep");
  const ScanRun run = Scan(u"/json");
  const auto objects = Objects(run);
  int trees = 0;
  for (const auto& o : objects)
    if (o.value("change", "") == "delete key") {
      ++trees;
      EXPECT_EQ(o["key"], "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF");
      EXPECT_EQ(o["keys"], 4);
    }
  EXPECT_EQ(trees, 1);
}

// What the cleaner does through a handle or to a registry link is told as any other such
// change: a family file removed where a user can write is one deletion (its attributes
// set just before are not worth a line), a running image moved into the system folder is
// a move and that name's deletion at boot, and a link below a family key is one of the
// keys of its tree.
TEST_F(ScanReport, ChangesThroughHandlesAndLinksAreToldAsTheirKinds) {
  const std::u16string klass = u"CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
  sim::addFile(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll", "family");
  sim::setAttributes(u"C:\\Users\\user\\Microsoft\\smx4pnp.dll", win::FILE_ATTRIBUTE_READONLY);
  sim::addFile(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", "family");
  sim::lockFile(u"C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe", sim::Lock::Image);
  sim::setStringValue(win::HKEY_CLASSES_ROOT, klass + u"\\InprocServer32", u"", u"x.dll");
  sim::addKey(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim\\Sub");
  sim::addRegistryLink(win::HKEY_CLASSES_ROOT, klass + u"\\Link", win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Victim");
  const auto objects = Objects(Scan(u"/json"));
  auto has = [&](const Json& wanted) { return std::find(objects.begin(), objects.end(), wanted) != objects.end(); };
  const std::string temp = "C:\\Users\\user\\AppData\\Local\\Temp\\\\ah.exe";
  const std::string parked = kSys8 + "\\haesol.1.del";
  const std::vector<Json> wanted = {
      {{"routine", "smx4pnp"}, {"nextRun", true}, {"change", "delete file"},
       {"path", "C:\\Users\\user\\Microsoft\\smx4pnp.dll"}},
      {{"routine", "ahnabc"}, {"nextRun", false}, {"change", "move file"}, {"from", temp}, {"to", parked}},
      {{"routine", "ahnabc"}, {"nextRun", false}, {"change", "delete at boot"}, {"path", parked}},
      {{"routine", "ahnabc"}, {"nextRun", false}, {"change", "delete key"},
       {"key", "HKCR\\CLSID\\{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"}, {"keys", 3}},
  };
  for (const Json& w : wanted) EXPECT_TRUE(has(w)) << "not listed: " << w.dump();
  for (const Json& o : objects) {
    EXPECT_NE(o.value("change", ""), "set attributes") << o.dump();
    EXPECT_EQ(o.value("key", "").find("Victim"), std::string::npos) << "the key the link names stays: " << o.dump();
  }
}

TEST_F(ScanReport, LeftoversAloneStillMakeAHostWorthARun) {
  // Autostart values of the family are removed without being a find.
  sim::setStringValue(win::HKEY_LOCAL_MACHINE, kRun, u"nvsvc", u"C:\\WINDOWS\\system32\\nvsvc.exe");
  const ScanRun run = Scan(u"");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines.back(), "Verdict: nothing found, yet the next run makes 1 change (leftovers of the family).");
}

TEST_F(ScanReport, WithoutAdministratorRightsItSaysSoAndStillFollowsTheFindings) {
  Infect();
  sim::setAdministrator(false);
  const ScanRun run = Scan(u"/json");
  EXPECT_EQ(run.exitCode, 1);
  const Json summary = Objects(run).back();
  EXPECT_EQ(summary["administrator"], false);
  EXPECT_EQ(summary["complete"], false);
  EXPECT_EQ(summary["found"], true);
  sim::reset();
  CleanLibraries();
  sim::setAdministrator(false);
  const ScanRun clean = Scan(u"");
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.lines[3].rfind("Administrator: no.", 0), 0u) << clean.lines[3];
  EXPECT_EQ(clean.lines.back(),
            "Verdict: nothing found; the cleaner would change nothing. Incomplete: not run as an "
            "administrator.");
}

TEST_F(ScanReport, AnythingButJsonIsTheUsageAndExitTwo) {
  for (const std::u16string tail : {u"/bogus", u"/json x", u"/jso", u"/?", u"/hide"}) {
    sim::reset();
    Infect();
    const ScanRun run = Scan(tail);
    EXPECT_EQ(run.exitCode, 2) << sim::utf8(tail);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], "Usage: HaesolScan.exe [/json]") << sim::utf8(tail);
    EXPECT_EQ(win::record::ChangeCount(), 0u) << "nothing was scanned for " << sim::utf8(tail);
  }
}

}  // namespace
