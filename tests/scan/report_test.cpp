// What HaesolScan.exe prints and returns, run whole (command line, scan, report) on the
// simulated host: readable lines and JSON Lines, the exit codes, the usage.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "app/run.h"
#include "res/version.h"
#include "scan/output.h"
#include "scan/scan.h"
#include "sim/host.h"
#include "tests/scan/differential.h"
#include "tests/scan/switch_binding.h"
#include "tests/unit/fixture.h"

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
  ASSERT_GE(readable.lines.size(), 8u);
  EXPECT_EQ(readable.lines[0],
            "HaesolScan " HC_VERSION_TEXT ": what HaesolClear.exe would do on this PC. Nothing here is changed.");
  EXPECT_EQ(readable.lines[1], "Computer: USER-PC; account: user; time: 2024-05-17T08:30:00Z");
  EXPECT_EQ(readable.lines[2].rfind("Host: Microsoft Windows 7", 0), 0u) << readable.lines[2];
  EXPECT_NE(readable.lines[2].find("(library sizes of generation Win7)"), std::string::npos) << readable.lines[2];
  EXPECT_EQ(readable.lines[4], "Administrator: yes");
  EXPECT_EQ(readable.lines[readable.lines.size() - 2],
            "Last box of the next run: \"치료할 바이러스가 발견되지 않았습니다.\" (not with /hide)");
  EXPECT_EQ(readable.lines.back(), "Verdict: nothing found; the cleaner would change nothing.");

  sim::reset();
  CleanLibraries();
  const ScanRun json = Scan(u"/JSON");
  EXPECT_EQ(json.exitCode, 0);
  const auto objects = Objects(json);
  ASSERT_EQ(objects.size(), 1u) << "no change, only the summary";
  const Json& s = objects[0];
  EXPECT_EQ(s["summary"], true);
  EXPECT_EQ(s["schema"], 4);
  EXPECT_EQ(s["scanner"], HC_VERSION_TEXT);
  EXPECT_EQ(s["found"], false);
  EXPECT_EQ(s["nextRunStopsAt"], nullptr);
  EXPECT_EQ(s["exitCode"], 0);
  EXPECT_EQ(s["nextRunChanges"], 0);
  EXPECT_EQ(s["bootTimeEntries"], 0);
  EXPECT_EQ(s["manualAction"], false);
  EXPECT_EQ(s["rebootNeeded"], false);
  EXPECT_EQ(s["finalBox"], "nothing found");
  EXPECT_EQ(s["administrator"], true);
  EXPECT_EQ(s["generation"], "Win7");
  EXPECT_EQ(s["librariesJudged"], true);
  EXPECT_EQ(s["wow64"], false);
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
  EXPECT_EQ(summary["finalBox"], "cleared and reboot");
  EXPECT_EQ(summary["bootTimeEntries"], 1) << "the locked library";
  EXPECT_EQ(summary["manualAction"], false);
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
  EXPECT_EQ(run.lines[run.lines.size() - 2],
            "Last box of the next run: \"발견된 바이러스를 클리어 했습니다. / 재부팅 후, 정밀 검사를 수행해주십시오.\"");
  EXPECT_EQ(run.lines.back(),
            "Verdict: found. The next run cures smx4pnp, makes 6 changes (1 on the boot-time list) "
            "and asks for a reboot. Later runs find more: ahnabc.");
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

// A path in a report has one separator between names, whatever the cleaner joined, so
// that a search of the reports by path finds it; a UNC or device path keeps its start.
TEST(ReportPath, HasOneSeparatorBetweenNames) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"C:\\Temp\\\\ah.exe", "C:\\Temp\\ah.exe"},
      {u"C:\\\\\\Temp\\\\\\ah.exe", "C:\\Temp\\ah.exe"},
      {u"C:\\Temp\\", "C:\\Temp\\"},
      {u"C:\\Temp\\\\", "C:\\Temp\\"},
      {u"\\\\server\\scans\\\\PC.jsonl", "\\\\server\\scans\\PC.jsonl"},
      {u"\\\\?\\C:\\\\x", "\\\\?\\C:\\x"},
      {u"\\Windows\\\\x", "\\Windows\\x"},
      {u"C:/Temp//ah.exe", "C:/Temp//ah.exe"},  // the cleaner never writes a slash: left as it is
      {u"", ""},
  };
  for (const auto& [path, want] : cases) {
    hc::scan::Line readable{}, json{};
    hc::scan::PutPath(readable, path);
    hc::scan::PutPathField(json, "path", path, true);
    const std::u16string got(readable.text ? readable.text : u"");
    EXPECT_EQ(sim::utf8(got), want) << sim::utf8(path);
    const std::u16string field(json.text);
    EXPECT_EQ(Json::parse("{" + sim::utf8(field) + "}")["path"], want) << sim::utf8(path);
    hc::scan::Release(readable);
    hc::scan::Release(json);
  }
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
  // The cleaner joins the temporary folder and the name with a second separator; the
  // report names the file as Windows reads it.
  const std::string temp = "C:\\Users\\user\\AppData\\Local\\Temp\\ah.exe";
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
  std::vector<std::string> readable;
  for (const std::string& line : Scan(u"").lines)  // after the JSON lines of the first scan
    if (line.rfind("    ", 0) == 0 && line.find("ah.exe") != std::string::npos) readable.push_back(line);
  EXPECT_EQ(readable, std::vector<std::string>{"    move file        " + temp + " -> " + parked});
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
  EXPECT_EQ(clean.lines[4].rfind("Administrator: no.", 0), 0u) << clean.lines[4];
  EXPECT_EQ(clean.lines.back(),
            "Verdict: nothing found; the cleaner would change nothing. Incomplete: not run as an "
            "administrator.");
}

// A command interpreter passes the blank before a redirection on ("/json > file"), a
// script may add more, and a deployment tool may quote each argument: blanks around the
// words and quotes do not matter, anything else does.
TEST_F(ScanReport, ArgumentsAsAScriptPassesThem) {
  enum Mode { Readable, JsonLines, Usage };
  struct Case {
    std::u16string tail;  // after the program's name and one blank
    Mode mode;
  } cases[] = {
      {u"", Readable},         {u"   ", Readable},       {u"\t", Readable},
      {u"/json", JsonLines},   {u"/json ", JsonLines},   {u" /JSON", JsonLines},
      {u"/Json\t \t", JsonLines}, {u"\t/json", JsonLines},
      {u"\"/json\"", JsonLines}, {u"\"/JSON\" ", JsonLines}, {u"/\"json\"", JsonLines},
      {u"\"/json", JsonLines},  // a quote left open ends with the tail
      {u"/json x", Usage},     {u"/json/json", Usage},   {u"/json /json", Usage},
      {u"\"/json x\"", Usage}, {u"\"\"", Usage},
      {u"/out", Usage},        {u"/json /out", Usage},   {u"/out \"\"", Usage},
      {u"/out\t", Usage},
      {u"/jso", Usage},        {u"/?", Usage},           {u" /? ", Usage},
      {u"/frobnicate", Usage}, {u"/hide", Usage},        {u"/json\xA0", Usage},
  };
  for (const Case& c : cases) {
    sim::reset();
    Infect();
    const ScanRun run = Scan(c.tail);
    const std::string tail = "tail \"" + sim::utf8(c.tail) + "\"";
    ASSERT_FALSE(run.lines.empty()) << tail;
    switch (c.mode) {
      case Readable:
        EXPECT_EQ(run.exitCode, 1) << tail;
        EXPECT_EQ(run.lines[0].rfind("HaesolScan ", 0), 0u) << tail;
        EXPECT_EQ(run.lines.back().rfind("Verdict: found.", 0), 0u) << tail;
        break;
      case JsonLines:
        EXPECT_EQ(run.exitCode, 1) << tail;
        EXPECT_EQ(Objects(run).back()["summary"], true) << tail;
        break;
      case Usage:
        EXPECT_EQ(run.exitCode, 2) << tail;
        EXPECT_EQ(run.lines[0], "Usage: HaesolScan.exe [/json] [/out FILE]") << tail;
        EXPECT_EQ(win::record::ChangeCount(), 0u) << "nothing was scanned for " << tail;
        break;
    }
  }
}

// Whose report it is, as the host names it; a name the host will not give is null.
TEST_F(ScanReport, TheSummaryNamesTheComputerTheAccountAndTheTime) {
  struct Case {
    const char* about;
    std::optional<std::u16string> computer, account;
    win::SYSTEMTIME time;
    Json wantComputer, wantAccount;
    std::string readable;  // the header's second line
    const char* wantTime;
  } cases[] = {
      {"Korean names", u"서울-본사-07", u"홍길동", {2009, 1, 4, 1, 2, 3, 4, 567}, "서울-본사-07", "홍길동",
       "Computer: 서울-본사-07; account: 홍길동; time: 2009-01-01T02:03:04Z", "2009-01-01T02:03:04Z"},
      {"names the host will not give", std::nullopt, std::nullopt, {2031, 12, 3, 31, 23, 59, 59, 999},
       nullptr, nullptr, "Computer: (unknown); account: (unknown); time: 2031-12-31T23:59:59Z",
       "2031-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    for (bool json : {true, false}) {
      sim::reset();
      CleanLibraries();
      sim::setComputerName(c.computer);
      sim::setUserName(c.account);
      sim::setSystemTime(c.time);
      const ScanRun run = Scan(json ? u"/json" : u"");
      EXPECT_EQ(run.exitCode, 0) << c.about;
      if (!json) {
        ASSERT_GE(run.lines.size(), 2u);
        EXPECT_EQ(run.lines[1], c.readable) << c.about;
        continue;
      }
      const Json s = Objects(run).back();
      EXPECT_EQ(s["computer"], c.wantComputer) << c.about;
      EXPECT_EQ(s["account"], c.wantAccount) << c.about;
      EXPECT_EQ(s["time"], c.wantTime) << c.about;
    }
  }
}

// A 64-bit host's paths and keys are the 32-bit view; a host whose libraries have no
// known clean sizes names no generation.
TEST_F(ScanReport, TheHeaderSaysWhichViewAndWhetherLibrariesAreJudged) {
  struct Case {
    const char* version;
    bool host64;
    Json generation;
    bool judged;
    const char* readable;  // the end of the Host line
  } cases[] = {
      {"win7", false, "Win7", true, " (library sizes of generation Win7)"},
      {"winxp", false, "Other", true, " (library sizes of generation Other)"},
      {"win7", true, "Win7", true,
       " (library sizes of generation Win7; a 64-bit Windows, whose paths and keys are shown as "
       "32-bit programs see them)"},
      {"win2008r2", true, nullptr, false,
       " (its system libraries are not judged: their clean sizes are not known for it; a 64-bit "
       "Windows, whose paths and keys are shown as 32-bit programs see them)"},
      {"win10", false, nullptr, false,
       " (its system libraries are not judged: their clean sizes are not known for it)"},
  };
  for (const Case& c : cases) {
    const std::string about = std::string(c.version) + (c.host64 ? " 64-bit" : " 32-bit");
    for (bool json : {true, false}) {
      sim::reset();
      sim::setVersion(*sim::namedVersion(c.version, c.host64));
      sim::setHost64(c.host64);
      if (std::strcmp(c.version, "winxp") == 0) {
        sim::addFileOfSize(kSys + u"\\imm32.dll", 110080);
        sim::addFileOfSize(kSys + u"\\midimap.dll", 18944);
        sim::addFileOfSize(kSys + u"\\lpk.dll", 22016);
      } else {
        CleanLibraries();
      }
      const ScanRun run = Scan(json ? u"/json" : u"");
      EXPECT_EQ(run.exitCode, 0) << about;
      if (!json) {
        ASSERT_GE(run.lines.size(), 3u);
        const std::string& host = run.lines[2];
        EXPECT_TRUE(host.size() > std::strlen(c.readable) &&
                    host.compare(host.size() - std::strlen(c.readable), std::string::npos, c.readable) == 0)
            << about << ": " << host;
        continue;
      }
      const Json s = Objects(run).back();
      EXPECT_EQ(s["generation"], c.generation) << about;
      EXPECT_EQ(s["librariesJudged"], c.judged) << about;
      EXPECT_EQ(s["wow64"], c.host64) << about;
    }
  }
}

// The edition Windows reports (GetProductInfo) names the host in the report, and the
// words of its name decide whether the libraries are judged: a server's never are, as
// their clean sizes are not the workstation's.
TEST_F(ScanReport, TheEditionNamesTheHostAndAServersLibrariesAreNotJudged) {
  struct Case {
    win::DWORD product;
    const char* edition;  // between "Windows 7 " and the service pack
    bool judged;
  } cases[] = {
      {1, "Ultimate Edition", true},
      {2, "Home Basic Edition", true},
      {3, "Home Premium Edition", true},
      {4, "Enterprise Edition", true},
      {6, "Business Edition", true},
      {7, "Standard Edition", true},
      {8, "Datacenter Edition", true},
      {9, "Small Business Server", false},
      {10, "Enterprise Edition", true},
      {11, "Starter Edition", true},
      {12, "Datacenter Edition(core installation)", true},
      {13, "Standard Edition(core installation)", true},
      {14, "Enterprise Edition(core installation)", true},
      {15, "Enterprise Edition for Itanium-based Systems", true},
      {17, "Web Server Edition", false},
      {18, "Cluster Server Edition", false},
      {25, "Small Business Server Premium Edition", false},
      // Types of no known edition name none.
      {0, "", true}, {5, "", true}, {16, "", true}, {19, "", true}, {24, "", true}, {26, "", true},
      {0xABCDEF, "", true},
  };
  for (const Case& c : cases) {
    sim::reset();
    CleanLibraries();
    sim::Version v = *sim::namedVersion("win7", false);
    v.productType = c.product;
    sim::setVersion(v);
    const ScanRun run = Scan(u"/json");
    EXPECT_EQ(run.exitCode, 0) << "product type " << c.product;
    const Json s = Objects(run).back();
    EXPECT_EQ(s["host"], "Microsoft Windows 7 " + std::string(c.edition) + " Service Pack 1(build 7601), 32-bit")
        << "product type " << c.product;
    EXPECT_EQ(s["librariesJudged"], c.judged) << "product type " << c.product;
    EXPECT_EQ(s["generation"], c.judged ? Json("Win7") : Json(nullptr)) << "product type " << c.product;
  }
}

// The boot-time list can grow without a reboot being asked for (a quarantined imm32.dll
// goes at boot once a clean copy is in place), and a damaged library without a clean
// copy only gets its box: a person must bring one. Each summary against the cleaner's own
// run on the same host.
TEST_F(ScanReport, BootTimeEntriesAndManualActionFollowTheNextRun) {
  struct Case {
    const char* about;
    std::function<void()> setUp;
    int bootTimeEntries;
    bool rebootNeeded, manualAction;
    const char* verdict;
  } cases[] = {
      {"the sample infection", [this] { Infect(); }, 1, true, false,
       "Verdict: found. The next run cures smx4pnp, makes 6 changes (1 on the boot-time list) and "
       "asks for a reboot. Later runs find more: ahnabc."},
      {"an infected imm32.dll with a clean copy in the system folder",
       [] {
         sim::addFileOfSize(kSys + u"\\imm32.dll", 200000);
         sim::addFileOfSize(kSys + u"\\dllcache\\imm32.dll", 118272);
       },
       1, false, false, nullptr},
      {"lpk.dll grown past its threshold, no clean copy anywhere",
       [] { sim::addFileOfSize(kSys + u"\\lpk.dll", 40000); }, 0, false, true,
       "Verdict: found. The next run stops at lpk, makes 2 changes and needs no reboot. A person must "
       "act: lpk.dll is damaged and no clean copy is at hand; one must be brought from a healthy PC "
       "by hand."},
  };
  for (const Case& c : cases) {
    for (bool json : {true, false}) {
      sim::reset();
      CleanLibraries();
      c.setUp();
      const ScanRun run = Scan(json ? u"/json" : u"");
      EXPECT_EQ(run.exitCode, 1) << c.about;
      if (!json) {
        if (c.verdict) {
          EXPECT_EQ(run.lines.back(), c.verdict) << c.about;
        }
        continue;
      }
      const Json s = Objects(run).back();
      EXPECT_EQ(s["bootTimeEntries"], c.bootTimeEntries) << c.about;
      EXPECT_EQ(s["rebootNeeded"], c.rebootNeeded) << c.about;
      EXPECT_EQ(s["manualAction"], c.manualAction) << c.about;
      // The cleaner's next run on the same host.
      hc::ResetProcessRecords();
      sim::setCommandLine(u"\"C:\\Tools\\HaesolClear.exe\"");
      const size_t boxesBefore = sim::boxes().size();
      hc::RunCleaner();
      EXPECT_EQ(static_cast<int>(sim::pendingRenames().size()), c.bootTimeEntries) << c.about;
      const auto boxes = sim::boxes();
      const bool damaged = boxes.size() > boxesBefore &&
                           boxes[boxesBefore].text.find(u"손상되었습니다") != std::u16string::npos;
      EXPECT_EQ(damaged, c.manualAction) << c.about << ": the cleaner's first box";
    }
  }
}

// A run that leaves a family file in place ends "not cured", also in hide mode: it asks
// for a reboot and another run, and a person must see to it. The host holds a family
// file where a user can write without sharing it: the next run can neither remove it nor
// schedule it by a name the user could redirect. A find that stays where a user can write
// stops no chain (a user could keep the later routines from ever running), whether it is
// the variant's own file or the CRESS variant's, which is no find at all.
TEST_F(ScanReport, ANotCuredRunNeedsAPerson) {
  const std::u16string temp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
  struct Case {
    const char* label;
    const char16_t* held;
    const char* stop;  // where the next run stops, or null
  };
  const Case cases[] = {{"the ahnabc dropper held", u"ah.exe", nullptr},
                        {"the CRESS variant's file held", u"105703_fer.temp", nullptr}};
  for (const Case& c : cases) {
    for (bool json : {true, false}) {
      sim::reset();
      CleanLibraries();
      sim::addFileOfSize(temp + c.held, 100);
      sim::lockFile(temp + c.held, sim::Lock::Exclusive);
      const ScanRun run = Scan(json ? u"/json" : u"");
      EXPECT_EQ(run.exitCode, 1) << c.label;
      ASSERT_FALSE(run.lines.empty()) << c.label;
      if (json) {
        const Json s = Objects(run).back();
        EXPECT_EQ(s["finalBox"], "not cured") << c.label;
        EXPECT_EQ(s["manualAction"], true) << c.label;
        EXPECT_EQ(s["bootTimeEntries"], 0) << c.label << ": nothing where the user could redirect it";
        EXPECT_EQ(s["nextRunStopsAt"], c.stop ? Json(c.stop) : Json()) << c.label;
        continue;
      }
      ASSERT_GE(run.lines.size(), 2u) << c.label;
      EXPECT_EQ(run.lines[run.lines.size() - 2],
                "Last box of the next run: \"발견된 바이러스를 모두 치료하지 못했습니다. / 재부팅 후 다시 실행해 주십시오.\"")
          << c.label;
      EXPECT_NE(run.lines.back().find("A person must act"), std::string::npos) << c.label << ": " << run.lines.back();
    }
  }
}

// A report that does not reach its reader whole exits 2, so that a deployment tool does
// not count the computer as scanned; the lines after a failed one are still written.
TEST_F(ScanReport, AStandardOutputThatFailsMakesExitTwo) {
  for (bool json : {true, false}) {
    const std::u16string tail = json ? u"/json" : u"";
    sim::reset();
    Infect();
    const ScanRun whole = Scan(tail);
    ASSERT_EQ(whole.exitCode, 1);
    const size_t lines = whole.lines.size();
    ASSERT_GE(lines, 4u);
    const size_t header = whole.lines[0].size() + 2;

    struct Case {
      const char* about;
      std::function<void()> setUp;
      size_t written;  // the lines that reach the reader
    } cases[] = {
        {"closed", [] { sim::closeStandardOutput(); }, 0},
        {"full from the start", [] { sim::setStandardOutputRoom(0); }, 0},
        {"full after the first line", [header] { sim::setStandardOutputRoom(header); }, 1},
        {"the third write fails, once", [] { sim::failCall("WriteFile", 3); }, lines - 1},
    };
    for (const Case& c : cases) {
      sim::reset();
      Infect();
      c.setUp();
      const ScanRun run = Scan(tail);
      const std::string about = std::string(c.about) + (json ? ", JSON" : ", readable");
      EXPECT_EQ(run.exitCode, 2) << about;
      EXPECT_EQ(run.lines.size(), c.written) << about;
      EXPECT_EQ(sim::argsOf("WriteFile").size(), lines) << about << ": every line is tried";
      if (c.written == lines - 1) {
        EXPECT_EQ(run.lines.back(), whole.lines.back()) << about << ": the lines after it are written";
        EXPECT_EQ(run.lines[2], whole.lines[3]) << about;
      }
    }
  }
}

// Where nobody sees the run's own screen, its boxes go to the console session, or
// nowhere: the summary says which, the readable report says so in words, and the scan
// still foresees exactly what the cleaner's run does (its boxes included).
TEST_F(ScanReport, SaysWhereTheBoxesOfAnUnseenRunGo) {
  struct Seat {
    const char* about;
    const char* version;
    bool visible;
    win::DWORD session, console;
    bool wtsApi;
    const char* shown;    // finalBoxShown wherever there is a last box
    const char* readable;  // the readable report's line about it, or null for none
  };
  const Seat seats[] = {
      {"a user's desktop", "win7", true, 1, 1, true, "screen", nullptr},
      {"a service's station", "win7", false, 0, 1, true, "console session",
       "Its boxes go to the console session 1: nobody sees this run's own screen."},
      {"session 0 on Vista", "vista", true, 0, 2, true, "console session",
       "Its boxes go to the console session 2: nobody sees this run's own screen."},
      {"session 0 on XP is the console's", "winxp", true, 0, 0, true, "screen", nullptr},
      {"a service's station on 2000", "win2k", false, 0, 0, true, "none",
       "Its boxes are shown nowhere: nobody sees this run's own screen, and no console session "
       "can be reached."},
      {"no wtsapi32.dll", "win7", false, 0, 1, false, "none",
       "Its boxes are shown nowhere: nobody sees this run's own screen, and no console session "
       "can be reached."},
      {"nobody on the console", "win7", false, 0, 0xFFFFFFFFu, true, "none",
       "Its boxes are shown nowhere: nobody sees this run's own screen, and no console session "
       "can be reached."},
  };
  struct Host {
    const char* about;
    std::function<void()> plant;
    bool lastBox;  // the next run ends in a box
  };
  const Host hosts[] = {
      {"clean", [] {}, true},
      {"the sample infection", [this] { Infect(); }, true},
      // The damaged-library box alone: no last box after it.
      {"imm32 without a clean copy", [] { sim::addFile(kSys + u"\\imm32.dll", "infected"); }, false},
  };
  for (const Seat& seat : seats) {
    for (const Host& host : hosts) {
      const std::string about = std::string(seat.about) + ", " + host.about;
      const auto setUp = [&] {
        sim::reset();
        sim::setVersion(*sim::namedVersion(seat.version, false));
        hc::test::PlantCleanLibraries(seat.version);
        sim::setStationVisible(seat.visible);
        sim::setSession(seat.session);
        sim::setConsoleSession(seat.console);
        sim::setWtsApiPresent(seat.wtsApi);
        host.plant();
      };
      setUp();
      const auto objects = Objects(Scan(u"/json"));
      const auto summary = objects.back();
      EXPECT_EQ(summary["finalBoxShown"], host.lastBox ? Json(seat.shown) : Json(nullptr)) << about;
      // The damaged-library box, where it can be shown, says where.
      std::vector<Json> boxes;
      for (const Json& o : objects)
        if (o.contains("change") && o["change"] == "show box") boxes.push_back(o);
      const bool damaged = !host.lastBox && std::string(seat.shown) != "none";
      ASSERT_EQ(boxes.size(), damaged ? 1u : 0u) << about;
      if (damaged) {
        EXPECT_EQ(boxes[0]["shown"], seat.shown) << about;
      }
      setUp();
      const ScanRun readable = Scan(u"");
      bool said = false;
      for (const auto& line : readable.lines) said = said || (seat.readable && line == seat.readable);
      EXPECT_EQ(said, seat.readable != nullptr) << about;
      for (const auto& line : readable.lines)
        EXPECT_EQ(line.rfind("Its boxes", 0) == 0, seat.readable && line == seat.readable) << about << ": " << line;
      const std::string sentTo = " (to the console session " + std::to_string(seat.console) + ")";
      bool sentBox = false;
      for (const auto& line : readable.lines)
        sentBox = sentBox || (line.find("show box") != std::string::npos &&
                              line.size() > sentTo.size() && line.substr(line.size() - sentTo.size()) == sentTo);
      EXPECT_EQ(sentBox, !host.lastBox && std::string(seat.shown) == "console session") << about;

      setUp();
      hc::scan::Outcome o{};
      for (const auto& fault : scan_test::ScanThenClean(o)) ADD_FAILURE() << about << ": " << fault;
    }
  }
}

// Every other profile the cleaner walks is named, with its folder and whether its
// registry is seen; a profile behind a link is named so that a person cures it by hand;
// each change in another profile says whose it is.
TEST_F(ScanReport, NamesEachOtherProfileAndTheProfileOfEachChange) {
  const auto setUp = [] {
    sim::reset();
    CleanLibraries();
    sim::addProfile(u"S-1-5-21-7-7-7-1001", u"%SystemDrive%\\Users\\hana", u"C:\\Users\\hana", true);
    sim::addProfile(u"S-1-5-21-7-7-7-1002", u"%SystemDrive%\\Users\\mina", u"C:\\Users\\mina", false);
    sim::addProfile(u"S-1-5-21-7-7-7-1003", u"%SystemDrive%\\Users\\moved", u"", false);
    sim::addFolder(u"D:\\Moved");
    sim::addJunction(u"C:\\Users\\moved", u"D:\\Moved");
    sim::addFile(u"C:\\Users\\hana\\Microsoft\\smx4pnp.dll", "family");
  };
  setUp();
  const ScanRun readable = Scan(u"");
  const std::vector<std::string> want = {
      "Other profile S-1-5-21-7-7-7-1001: C:\\Users\\hana; its hive is loaded: its registry is walked",
      "Other profile S-1-5-21-7-7-7-1002: C:\\Users\\mina; its hive is not loaded: its registry is not seen "
      "(no hive is ever loaded)",
      "Other profile S-1-5-21-7-7-7-1003: C:\\Users\\moved, profile behind a link: left alone, every file below "
      "it; cure it by hand; its hive is not loaded: its registry is not seen (no hive is ever loaded)",
      "    delete file      C:\\Users\\hana\\Microsoft\\smx4pnp.dll (the profile of S-1-5-21-7-7-7-1001)",
  };
  for (const auto& line : want)
    EXPECT_NE(std::find(readable.lines.begin(), readable.lines.end(), line), readable.lines.end()) << line;

  setUp();
  const auto objects = Objects(Scan(u"/json"));
  const Json& s = objects.back();
  EXPECT_EQ(s["profiles"], 3);
  EXPECT_EQ(s["profilesWithoutRegistry"], 2);
  EXPECT_EQ(s["profilesWalked"][0], Json({{"sid", "S-1-5-21-7-7-7-1001"}, {"folder", "C:\\Users\\hana"},
                                          {"hiveLoaded", true}, {"behindLink", false}}));
  EXPECT_EQ(s["profilesWalked"][2]["behindLink"], true);
  bool named = false;
  for (const auto& o : objects)
    named = named || (o.value("path", "") == "C:\\Users\\hana\\Microsoft\\smx4pnp.dll" &&
                      o.value("profile", "") == "S-1-5-21-7-7-7-1001");
  EXPECT_TRUE(named);

  // The runner's own PC of one account: no other profile.
  sim::reset();
  CleanLibraries();
  const auto alone = Objects(Scan(u"/json")).back();
  EXPECT_EQ(alone["profiles"], 0);
  EXPECT_EQ(alone["profilesWalked"], Json::array());
}

}  // namespace
