// The scenario format and its checker: a malformed file is refused with a message that
// names the file, the field and what was expected; paths of two hosts compare through
// their folder tokens; a run that differs from its expectations, or from the other
// runner, is reported at the first differing fact.
#include <gtest/gtest.h>

#include <dirent.h>

#include <functional>

#include "sim/scenario/scenario.h"

namespace {

using namespace sim::scenario;

std::string LoadError(const std::string& text) {
  try {
    Parse(text, "bad.json");
  } catch (const Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ScenarioLoader, MalformedFilesNameTheFileTheFieldAndWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;  // the whole message, or its start when it ends in "..."; null: accepted
  } cases[] = {
      {"{", "bad.json: not valid JSON: ..."},
      {R"({"expect": {}})", "bad.json: windows: expected a Windows version name such as \"win7\""},
      {R"({"windows": "win95", "expect": {}})",
       "bad.json: windows: expected win2k, winxp, win2003, vista, win2008, win7, win2008r2, win8, "
       "win81 or win10 on a 32-bit host; winxp64, win2003, vista, win2008, win7, win2008r2, win8, "
       "win81 or win10 on a 64-bit host, got \"win95\""},
      {R"({"windows": "winxp64", "expect": {}})", "bad.json: windows: expected win2k, ..."},
      {R"({"windows": "win2k", "host64": true, "expect": {}})", "bad.json: windows: expected win2k, ..."},
      {R"({"windows": "win7", "expcet": {}})",
       "bad.json: expcet: unknown field; expected one of name, about, windows, ..."},
      {R"({"windows": "win7"})", "bad.json: expect: expected what the run must do (an object, possibly empty)"},
      {R"({"windows": "win7", "host64": "yes", "expect": {}})", "bad.json: host64: expected true or false, got \"yes\""},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a.dll", "size": "12"}], "expect": {}})",
       "bad.json: files[0].size: expected a whole number from 0 to 67108864, got \"12\""},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a.dll", "size": -1}], "expect": {}})",
       "bad.json: files[0].size: expected a whole number from 0 to 67108864, got -1"},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a", "size": 1}, {"path": "C:\\x", "size": 1}], "expect": {}})",
       "bad.json: files[1].path: expected a path starting with a folder token (%windows%, %system%, "
       "%temp%, %profile%, %cache%, %drive%) followed by a name, got \"C:\\\\x\""},
      {R"({"windows": "win7", "files": [{"path": "%system%"}], "expect": {}})",
       "bad.json: files[0].path: expected a path starting with a folder token ..."},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a", "size": 1, "content": "x"}], "expect": {}})",
       "bad.json: files[0]: expected either \"size\" or \"content\", got ..."},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a", "size": 1, "lock": "yes"}], "expect": {}})",
       "bad.json: files[0].lock: expected \"exclusive\", \"read\", \"image\" or \"sharesDelete\", got \"yes\""},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a", "size": 1, "sise": 1}], "expect": {}})",
       "bad.json: files[0].sise: unknown field; expected one of path, size, content, lock, native, "
       "readOnly, hidden, system, folder, junction, link, hardLink"},
      // Folders, junctions and links have no bytes; file links and a token without
      // administrator rights exist on the simulated host only.
      {R"({"windows": "win7", "files": [{"path": "%temp%ah.exe", "folder": true, "size": 1}], "expect": {}})",
       "bad.json: files[0]: expected no size, content, lock or attributes with a folder, junction, link or hard "
       "link, got ..."},
      {R"({"windows": "win7", "files": [{"path": "%temp%x", "link": "%system%\\y"}], "expect": {}})",
       "bad.json: files[0].link: expected only with simOnly (Wine 8 makes no file links)"},
      {R"({"windows": "win7", "simOnly": "links", "files": [{"path": "%temp%x", "junction": "%system%\\y", "link": "%system%\\z"}], "expect": {}})",
       "bad.json: files[0]: expected one of folder, junction, link and hardLink, got ..."},
      // A hard link is a second name of a file planted before it: it has that file's bytes,
      // attributes and holders, and none of its own.
      {R"({"windows": "win7", "files": [{"path": "%temp%ah.exe", "hardLink": "%windows%\\victim.dll"}], "expect": {}})",
       "bad.json: files[0].hardLink: expected a file planted before this one, in the same view, got "
       "\"%windows%\\\\victim.dll\""},
      {R"({"windows": "win7", "files": [{"path": "%windows%\\v", "folder": true}, {"path": "%temp%a", "hardLink": "%windows%\\v"}], "expect": {}})",
       "bad.json: files[1].hardLink: expected a file planted before this one, in the same view, got ..."},
      {R"({"windows": "win7", "files": [{"path": "%windows%\\v", "size": 1}, {"path": "%temp%a", "hardLink": "%windows%\\v", "system": true}], "expect": {}})",
       "bad.json: files[1]: expected no size, content, lock or attributes with a folder, junction, link or hard "
       "link, got ..."},
      {R"({"windows": "win7", "files": [{"path": "%windows%\\v", "size": 1, "hidden": "yes"}], "expect": {}})",
       "bad.json: files[0].hidden: expected true or false, got \"yes\""},
      // Under Wine an image is held by mapping a loadable library, which small files are not.
      {R"({"windows": "win7", "files": [{"path": "%system%\\a.dll", "size": 16383, "lock": "image"}], "expect": {}})",
       "bad.json: files[0].lock: expected \"image\" only for a file given by a size of 16384 bytes or more "
       "(Wine maps a library padded to it)"},
      {R"({"windows": "win7", "administrator": false, "expect": {}})",
       "bad.json: administrator: expected false only with simOnly (under Wine the token is an administrator's)"},
      {R"({"windows": "win7", "simOnly": "x", "windowsFolder": "WINNT", "expect": {}})",
       "bad.json: windowsFolder: expected a folder such as \"C:\\WINNT\", got \"WINNT\""},
      {R"({"windows": "win7", "expect": {"stay": [{"path": "%temp%x", "folder": true, "size": 1}]}})",
       "bad.json: expect.stay[0].folder: expected a folder only with \"path\", without size, content or attributes"},
      {R"({"windows": "win7", "expect": {"stay": [{"path": "%temp%x", "attributes": ["archive"]}]}})",
       "bad.json: expect.stay[0].attributes[0]: expected \"readOnly\", \"hidden\" or \"system\", got \"archive\""},
      {R"({"windows": "win7", "expect": {"stay": [{"key": "HKLM\\x", "attributes": []}]}})",
       "bad.json: expect.stay[0]: expected size, content and attributes only with \"path\", got ..."},
      {R"({"windows": "win7", "expect": {"stay": [{"key": "HKLM\\x", "value": "v", "link": true}]}})",
       "bad.json: expect.stay[0].link: expected link only with a key, not a value"},
      {R"({"windows": "win7", "expect": {"stay": [{"key": "HKLM\\x", "link": false}]}})",
       "bad.json: expect.stay[0].link: expected true (a plain key is written without it), got false"},
      {R"({"windows": "win7", "expect": {"stay": [{"path": "%temp%x", "link": true}]}})",
       "bad.json: expect.stay[0]: expected value, data and link only with \"key\", got ..."},
      {R"({"windows": "win7", "files": [{"path": "%system%\\a", "size": 1, "native": true}], "expect": {}})",
       "bad.json: files[0].native: expected the 64-bit view only on a 64-bit host (host64 true)"},
      {R"({"windows": "win7", "host64": true, "files": [{"path": "%system%\\a", "size": 1, "native": true, "lock": "read"}], "expect": {}})",
       "bad.json: files[0].lock: expected a lock only on a file of the 32-bit view"},
      {R"({"windows": "win7", "registry": [{"key": "HKEY_LOCAL_MACHINE\\x"}], "expect": {}})",
       "bad.json: registry[0].key: expected a key path starting with HKCR\\, HKCU\\, HKLM\\ or HKU\\, got ..."},
      {R"({"windows": "win7", "registry": [{"key": "HKLM\\x", "values": {"v": {"type": "REG_QWORD"}}}], "expect": {}})",
       "bad.json: registry[0].values.v.type: expected REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, "
       "REG_BINARY or REG_NONE, got ..."},
      {R"({"windows": "win7", "registry": [{"key": "HKLM\\x", "values": {"v": {"type": "REG_BINARY", "hex": "0g"}}}], "expect": {}})",
       "bad.json: registry[0].values.v.hex: expected pairs of hexadecimal digits, got \"0g\""},
      {R"({"windows": "win7", "registry": [{"key": "HKLM\\x", "values": {"v": true}}], "expect": {}})",
       "bad.json: registry[0].values.v: expected an object, got true"},
      // A registry link has no values of its own, and nothing is planted through it.
      {R"({"windows": "win7", "registry": [{"key": "HKCU\\a", "link": "HKLM\\SOFTWARE\\t", "values": {"v": 1}}], "expect": {}})",
       "bad.json: registry[0].values: expected no values in a registry link (give them to its target)"},
      {R"({"windows": "win7", "registry": [{"key": "HKCU\\a", "link": "SOFTWARE\\t"}], "expect": {}})",
       "bad.json: registry[0].link: expected a key path starting with HKCR\\, HKCU\\, HKLM\\ or HKU\\, got ..."},
      {R"({"windows": "win7", "host64": true, "registry": [{"key": "HKCU\\a", "link": "HKLM\\SOFTWARE\\t"}], "expect": {}})",
       "bad.json: registry[0].link: expected a registry link only on a 32-bit host"},
      {R"({"windows": "win7", "registry": [{"key": "HKCU\\a", "link": "HKLM\\SOFTWARE\\t"}, {"key": "HKCU\\A\\b"}], "expect": {}})",
       "bad.json: registry[1].key: expected no key at or below the registry link HKCU\\a (plant it at the "
       "link's target)"},
      {R"({"windows": "win7", "registry": [{"key": "HKCU\\a\\b"}, {"key": "HKCU\\a", "link": "HKLM\\SOFTWARE\\t"}], "expect": {}})",
       "bad.json: registry[1].key: expected a registry link where no key is planted at or below it"},
      {R"({"windows": "win7", "registry": [{"key": "HKCU\\ab"}, {"key": "HKCU\\a", "link": "HKLM\\SOFTWARE\\t"}], "expect": {}})",
       nullptr},
      // Another program's moves come between the run and the reboot.
      {R"({"windows": "win7", "beforeReboot": [{"swap": "%profile%\\M", "aside": "%profile%\\M.old", "junction": "%profile%\\O"}], "expect": {}})",
       "bad.json: beforeReboot: expected moves only with expect.afterReboot (they come before the reboot)"},
      {R"({"windows": "win7", "beforeReboot": [{"swap": "%profile%\\M", "junction": "%profile%\\O"}], "expect": {"afterReboot": {}}})",
       "bad.json: beforeReboot[0].aside: expected a folder path ({\"swap\", \"aside\", \"junction\"})"},
      {R"({"windows": "win7", "beforeReboot": [{"swap": "C:\\M", "aside": "%profile%\\M.old", "junction": "%profile%\\O"}], "expect": {"afterReboot": {}}})",
       "bad.json: beforeReboot[0].swap: expected a path starting with a folder token ..."},
      {R"({"windows": "win7", "processes": [{"image": "C:\\a.exe"}], "expect": {}})",
       "bad.json: processes[0].image: expected an image name without folder, got ..."},
      {R"({"windows": "win7", "processes": [{"image": "a.exe", "fate": "killed"}], "expect": {}})",
       "bad.json: processes[0].fate: expected \"ended\" or \"alive\", got \"killed\""},
      {R"({"windows": "win7", "processes": [{"image": "a.exe", "native": true}], "expect": {}})",
       "bad.json: processes[0].native: expected a 64-bit program only on a 64-bit host (host64 true)"},
      {R"({"windows": "win7", "commandLine": "x", "tail": "/hide", "expect": {}})",
       "bad.json: tail: expected either commandLine or tail, not both"},
      {R"({"windows": "win7", "expect": {"ran": ["ahnabc"]}})",
       "bad.json: expect.ran[0]: expected \"smx4pnp\" (the chain runs smx4pnp, ahnabc, imm32, cress, "
       "midimap, lpk in this order), got \"ahnabc\""},
      {R"({"windows": "win7", "expect": {"boxes": ["done"]}})",
       "bad.json: expect.boxes[0]: expected a box name (cleared-reboot, cleared, nothing-found, ..."},
      {R"({"windows": "win7", "expect": {"boxes": [{"text": "x", "title": "y"}]}})",
       "bad.json: expect.boxes[0].style: expected the box's style"},
      {R"({"windows": "win7", "expect": {"debug": ["trace:cress"]}})",
       "bad.json: expect.debug[0]: expected a trace group (trace:smx4pnp, trace:imm32, trace:midimap, "
       "trace:lpk) or a line, got \"trace:cress\""},
      {R"({"windows": "win7", "expect": {"pending": [{"delete": "%system%\\a", "to": "%system%\\b"}]}})",
       "bad.json: expect.pending[0].to: expected no target for a deletion"},
      {R"({"windows": "win7", "expect": {"pending": [{"move": "%system%\\a"}]}})",
       "bad.json: expect.pending[0].to: expected the path the file moves onto"},
      {R"({"windows": "win7", "expect": {"gone": [{"path": "%system%\\a", "size": 3}]}})",
       "bad.json: expect.gone: expected no size, content, data, attributes or link for what must be gone "
       "(%system%\\a)"},
      {R"({"windows": "win7", "expect": {"afterReboot": {"gone": [{"path": "%system%\\a", "attributes": []}]}}})",
       "bad.json: expect.afterReboot.gone: expected no size, content, data, attributes or link for what must "
       "be gone (%system%\\a)"},
      {R"({"windows": "win7", "expect": {"stay": [{"path": "%system%\\a", "key": "HKLM\\x"}]}})",
       "bad.json: expect.stay[0]: expected either \"path\" (a file) or \"key\" (a registry key or value), got ..."},
      {R"({"windows": "win7", "expect": {"stay": [{"key": "HKLM\\x", "data": 1}]}})",
       "bad.json: expect.stay[0].data: expected data only with a value"},
      {R"({"windows": "win7", "expect": {"afterReboot": {"stay": "x"}}})",
       "bad.json: expect.afterReboot.stay: expected a list, got \"x\""},
  };
  for (const auto& c : cases) {
    std::string got = LoadError(c.text);
    std::string want = c.message ? c.message : "(accepted)";
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
      EXPECT_EQ(got.substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << c.text;
    else
      EXPECT_EQ(got, want) << c.text;
  }
}

TEST(ScenarioLoader, AMissingFileIsNamed) {
  try {
    Load("/nonexistent/host.json");
    FAIL() << "accepted a file that does not exist";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/host.json: cannot be read");
  }
}

TEST(ScenarioLoader, ValuesTakeTheirTypesFromTheirNotation) {
  Scenario s = Parse(R"({"windows": "win7", "registry": [{"key": "HKCU\\k", "values": {
      "text": "ab", "number": 258, "raw": {"type": "REG_BINARY", "hex": "01 ff"},
      "list": {"type": "REG_MULTI_SZ", "data": ["a", "b"]}, "": {"type": "REG_NONE"}}}],
      "expect": {}})",
                     "ok.json");
  ASSERT_EQ(s.keys.size(), 1u);
  const auto& v = s.keys[0].values;
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].type, win::REG_SZ);
  EXPECT_EQ(v[0].data, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(v[1].type, win::REG_DWORD);
  EXPECT_EQ(v[1].data, (std::vector<std::uint8_t>{2, 1, 0, 0}));
  EXPECT_EQ(v[2].type, win::REG_BINARY);
  EXPECT_EQ(v[2].data, (std::vector<std::uint8_t>{1, 0xff}));
  EXPECT_EQ(v[3].type, win::REG_MULTI_SZ);
  EXPECT_EQ(v[3].data, (std::vector<std::uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(v[4].name, "");
  EXPECT_EQ(v[4].type, win::REG_NONE);
}

TEST(ScenarioLoader, CleanLibrariesFollowTheWindowsGenerationAndGiveWayToTheScenarios) {
  auto sizes = [](const std::string& text) {
    std::map<std::string, std::uint32_t> out;
    for (const auto& f : Parse(text, "ok.json").files) out[f.path] = f.size;
    return out;
  };
  auto xp = sizes(R"({"windows": "winxp", "expect": {}})");
  EXPECT_EQ(xp["%system%\\imm32.dll"], 110080u);
  EXPECT_EQ(xp["%system%\\midimap.dll"], 18944u);
  EXPECT_EQ(xp["%system%\\lpk.dll"], 22016u);
  auto vista = sizes(R"({"windows": "vista", "expect": {}})");
  EXPECT_EQ(vista["%system%\\imm32.dll"], 114688u);
  auto seven = sizes(R"({"windows": "win7", "expect": {}})");
  EXPECT_EQ(seven["%system%\\imm32.dll"], 118272u);
  // Servers and Windows 8 on have libraries of their own: sizes that no table holds.
  for (const char* other : {"win2003", "win2008", "win2008r2", "win8", "win81", "win10"}) {
    auto server = sizes(std::string(R"({"windows": ")") + other + R"(", "expect": {}})");
    EXPECT_EQ(server["%system%\\imm32.dll"], 120320u) << other;
    EXPECT_EQ(server["%system%\\midimap.dll"], 29696u) << other;
    EXPECT_EQ(server["%system%\\lpk.dll"], 37376u) << other;
  }
  auto infected = sizes(R"({"windows": "win7", "files": [{"path": "%system%\\IMM32.dll", "size": 5}], "expect": {}})");
  EXPECT_EQ(infected.count("%system%\\imm32.dll"), 0u);
  EXPECT_EQ(infected["%system%\\IMM32.dll"], 5u);
  EXPECT_TRUE(Parse(R"({"windows": "win7", "libraries": "none", "expect": {}})", "ok.json").files.empty());
}

TEST(ScenarioLoader, APlanCarriesWhatTheWineRunnerMustSetUp) {
  Scenario s = Parse(R"({"windows": "vista", "host64": true, "tail": "/hide",
      "files": [{"path": "%temp%a", "content": "hi", "lock": "read"}],
      "registry": [{"key": "HKLM\\SOFTWARE\\k", "native": true, "values": {"v": 1}}],
      "processes": [{"image": "a.exe"}, {"image": "a.exe", "native": true}],
      "expect": {"gone": ["HKCU\\x"], "afterReboot": {}}})",
                     "plan.json");
  Json plan = Plan(s);
  EXPECT_EQ(plan["onWine"], true);
  EXPECT_EQ(plan["windows"], "vista");
  EXPECT_EQ(plan["host64"], true);
  EXPECT_EQ(plan["commandLine"], "\"%program%\" /hide");
  EXPECT_EQ(plan["reboot"], true);
  const Json& file = plan["files"].back();
  EXPECT_EQ(file["path"], "%temp%a");
  EXPECT_EQ(file["content"], "6869");
  EXPECT_EQ(file["lock"], "read");
  EXPECT_EQ(plan["registry"][0]["values"][0]["data"], "01000000");
  EXPECT_EQ(plan["processes"][1]["label"], "a.exe#2");
  EXPECT_EQ(plan["processes"][0]["native"], false);
  EXPECT_EQ(plan["processes"][1]["native"], true);
  // The three clean libraries, the planted file, key and value, and the expected key.
  std::vector<std::string> ids;
  for (const auto& o : plan["observe"]) ids.push_back(o["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"%system%\\imm32.dll", "%system%\\midimap.dll",
                                           "%system%\\lpk.dll", "%temp%a", "64-bit view HKLM\\SOFTWARE\\k",
                                           "64-bit view HKLM\\SOFTWARE\\k [v]", "HKCU\\x"}));

  Scenario simOnly = Parse(R"({"windows": "win7", "about": "x.", "simOnly": "no such host under Wine", "expect": {}})",
                           "sim.json");
  EXPECT_EQ(Plan(simOnly)["onWine"], false);
  EXPECT_EQ(simOnly.about, "x. (simulated host only: no such host under Wine)");
}

TEST(ScenarioLoader, APlanCarriesHardLinksHoldersAttributesRegistryLinksAndSwaps) {
  Scenario s = Parse(R"({"windows": "win7",
      "files": [{"path": "%windows%\\victim.dll", "content": "v", "readOnly": true, "system": true},
                {"path": "%temp%ah.exe", "hardLink": "%windows%\\Victim.dll"},
                {"path": "%system%\\mapped.dll", "size": 20000, "lock": "image"},
                {"path": "%system%\\shared.dll", "size": 10, "lock": "sharesDelete", "hidden": true}],
      "registry": [{"key": "HKCR\\CLSID\\{x}\\l", "link": "HKLM\\SOFTWARE\\Target"},
                   {"key": "HKLM\\SOFTWARE\\Target", "values": {"v": 1}}],
      "beforeReboot": [{"swap": "%profile%\\M", "aside": "%profile%\\M.old", "junction": "%profile%\\O"}],
      "expect": {"stay": [{"key": "HKCR\\CLSID\\{x}\\l", "link": true}], "afterReboot": {}}})",
                     "plan.json");
  Json plan = Plan(s);
  std::map<std::string, Json> files;
  for (const auto& f : plan["files"]) files[f["path"]] = f;
  EXPECT_EQ(files["%windows%\\victim.dll"]["attributes"], win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(files["%temp%ah.exe"]["hardLink"], "%windows%\\Victim.dll");
  EXPECT_EQ(files["%temp%ah.exe"]["attributes"], 0);
  EXPECT_EQ(files["%system%\\mapped.dll"]["lock"], "image");
  EXPECT_EQ(files["%system%\\shared.dll"]["lock"], "sharesDelete");
  EXPECT_EQ(files["%system%\\shared.dll"]["attributes"], win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(plan["registry"][0]["link"], (Json{{"root", "HKLM"}, {"path", "SOFTWARE\\Target"}}));
  EXPECT_TRUE(plan["registry"][0]["values"].empty());
  EXPECT_FALSE(plan["registry"][1].contains("link"));
  // The link is looked at as itself; its target as a plain key.
  std::map<std::string, Json> observe;
  for (const auto& o : plan["observe"]) observe[o["id"]] = o;
  EXPECT_EQ(observe["HKCR\\CLSID\\{x}\\l"].value("link", false), true);
  EXPECT_EQ(observe["HKLM\\SOFTWARE\\Target"].value("link", false), false);
  EXPECT_EQ(plan["beforeReboot"],
            (Json::array({{{"swap", "%profile%\\M"}, {"aside", "%profile%\\M.old"}, {"junction", "%profile%\\O"}}})));
}

// The suite's scenarios.
TEST(ScenarioLoader, EveryScenarioOfTheSuiteLoads) {
  for (const std::string folder : {HC_SCENARIO_DIR}) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int seen = 0;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
      ++seen;
      std::string file = folder + "/" + name;
      try {
        Scenario s = Load(file);
        EXPECT_FALSE(s.about.empty()) << file << " says what its host shows";
      } catch (const Error& e) {
        ADD_FAILURE() << e.what();
      }
    }
    closedir(dir);
    EXPECT_GT(seen, 0) << folder;
  }
}

const Folders kWine = {
    {"windows", "C:\\windows"}, {"system", "C:\\windows\\system32"}, {"temp", "C:\\users\\root\\Temp\\"},
    {"profile", "C:\\users\\root"}, {"cache", "C:\\users\\root\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
    {"drive", "C:"},
};

TEST(ScenarioPaths, FoldersTurnBackIntoTheirTokens) {
  struct Case {
    const char* path;
    const char* tokenized;
    const char* canonical;
  } cases[] = {
      {"C:\\users\\root\\Temp\\\\imm32.dll", "%temp%\\imm32.dll", "%temp%imm32.dll"},
      {"\\??\\C:\\users\\root\\Temp\\imm32.dll", "\\??\\C:\\users\\root\\Temp\\imm32.dll", "%temp%imm32.dll"},
      {"C:\\Windows\\System32\\LPK.dll", "%system%\\LPK.dll", "%system%\\lpk.dll"},
      {"C:\\Windows\\lpk.dll", "%windows%\\lpk.dll", "%windows%\\lpk.dll"},
      {"C:\\WindowsApps\\a.dll", "%drive%\\WindowsApps\\a.dll", "%drive%\\windowsapps\\a.dll"},
      {"C:\\users\\root\\Microsoft\\smx4pnp.dll", "%profile%\\Microsoft\\smx4pnp.dll", "%profile%\\microsoft\\smx4pnp.dll"},
      {"C:\\users\\rooted\\a", "%drive%\\users\\rooted\\a", "%drive%\\users\\rooted\\a"},
      {"C:\\Windows\\SysWOW64\\A.dll", "%windows%\\SysWOW64\\A.dll", "%windows%\\syswow64\\a.dll"},
      {"C:\\16rlkj.exe", "%drive%\\16rlkj.exe", "%drive%\\16rlkj.exe"},
      {"quillvex", "quillvex", "quillvex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokenize(c.path, kWine), c.tokenized) << c.path;
    EXPECT_EQ(CanonicalPath(c.path, kWine), c.canonical) << c.path;
  }
  EXPECT_EQ(Expand("%temp%ah.exe", kWine), "C:\\users\\root\\Temp\\ah.exe");
  EXPECT_EQ(Expand("\"%program%\" /hide", kWine),
            "\"C:\\Program Files\\Haesol Clear\\HaesolClear.exe\" /hide");
}

// A clean Windows 7 host with the expectations given.
std::optional<std::string> UnmetOnCleanHost(const std::string& expect, const std::string& more = "") {
  Scenario s = Parse(R"({"windows": "win7", )" + more + R"("expect": )" + expect + "}", "clean.json");
  return FirstUnmet(s, RunOnSim(s));
}

TEST(ScenarioChecker, ARunThatDiffersIsReportedAtTheFirstDifferingFact) {
  struct Case {
    const char* expect;
    const char* more;
    const char* message;
  } cases[] = {
      {R"({"exitCode": 1})", "", "exit code: expected 1, got 0"},
      {R"({"ran": ["smx4pnp"]})", "",
       "routines that ran: expected 1, got 6; first extra: \"ahnabc\""},
      {R"({"boxes": ["cleared"]})", "",
       "boxes[0]: expected {\"text\":\"발견된 바이러스를 클리어 했습니다.\\n\\n정밀 검사를 수행해주십시오.\","
       "\"title\":\"해솔 클리어 시스템\",\"style\":262208}, got {\"text\":\"치료할 바이러스가 발견되지 "
       "않았습니다.\",\"title\":\"해솔 클리어 시스템\",\"style\":262208}"},
      {R"({"boxes": []})", "", "boxes: expected 0, got 1; first extra: ..."},
      {R"({"debug": ["trace:smx4pnp", "quillvex"]})", "",
       "debugger lines[6]: expected \"quillvex\", got \"%system%\\\\imm32.dll\""},
      {R"({"gone": ["%system%\\imm32.dll"]})", "", "%system%\\imm32.dll: expected gone, but it is there"},
      {R"({"stay": [{"path": "%system%\\lpk.dll", "size": 3}]})", "",
       "%system%\\lpk.dll: expected 3 bytes, got 26624"},
      {R"({"stay": ["%system%\\ole.dll"]})", "", "%system%\\ole.dll: expected to stay, but it is gone"},
      {R"({"stay": [{"key": "HKCU\\k", "value": "v", "data": 2}]})",
       R"("registry": [{"key": "HKCU\\k", "values": {"v": 1}}], )",
       "HKCU\\k [v]: expected data (hex) 02000000, got \"01000000\""},
      {R"({"pending": [{"delete": "%system%\\a.dll"}]})", "",
       "boot-time list: expected 1, got 0; first missing: {\"from\":\"%system%\\\\a.dll\"}"},
      {"{}", R"("processes": [{"image": "koking.exe", "fate": "alive"}], )",
       "process koking.exe: expected alive, got ended"},
      {R"({"afterReboot": {"stay": ["%system%\\imm32.dll"]}})", "", nullptr},
      // Attributes are checked exactly, among read-only, hidden and system.
      {R"({"stay": [{"path": "%windows%\\v.dll", "attributes": ["system"]}]})",
       R"("files": [{"path": "%windows%\\v.dll", "content": "x", "readOnly": true, "system": true}], )",
       "%windows%\\v.dll: expected the attributes [\"system\"], got [\"readOnly\",\"system\"]"},
      {R"({"stay": [{"path": "%windows%\\v.dll", "attributes": ["readOnly", "system"]}]})",
       R"("files": [{"path": "%windows%\\v.dll", "content": "x", "system": true, "readOnly": true}], )", nullptr},
      {R"({"stay": [{"path": "%windows%\\v.dll", "attributes": []}]})",
       R"("files": [{"path": "%windows%\\v.dll", "content": "x", "hidden": true}], )",
       "%windows%\\v.dll: expected the attributes [], got [\"hidden\"]"},
      {R"({"stay": [{"path": "%system%\\lpk.dll", "attributes": []}]})", "", nullptr},
      {R"({"stay": [{"key": "HKCU\\k", "link": true}]})", R"("registry": [{"key": "HKCU\\k"}], )",
       "HKCU\\k: expected a registry link, got a plain key"},
  };
  for (const auto& c : cases) {
    auto got = UnmetOnCleanHost(c.expect, c.more);
    if (!c.message) {
      EXPECT_FALSE(got) << c.expect << ": " << got.value_or("");
      continue;
    }
    ASSERT_TRUE(got) << c.expect << " was taken as met";
    std::string want = c.message;
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
      EXPECT_EQ(got->substr(0, want.size() - 3), want.substr(0, want.size() - 3));
    else
      EXPECT_EQ(*got, want);
  }
}

TEST(ScenarioChecker, RunnersThatDisagreeAreReportedAtTheFirstDifferingFact) {
  Scenario s = Parse(R"({"windows": "win7", "files": [{"path": "%system%\\anszxc07.dll", "size": 4}],
      "processes": [{"image": "rundll32.exe"}], "expect": {"afterReboot": {}}})",
                     "one.json");
  const Json sim = RunOnSim(s);
  EXPECT_FALSE(FirstDisagreement(sim, sim));

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* message;
  } cases[] = {
      {"exit code", [](Json& f) { f["exitCode"] = 3; }, "exit code: simulated host 0, Wine 3"},
      {"box style", [](Json& f) { f["boxes"][0]["style"] = 0; }, "boxes[0]: simulated host {..."},
      {"a probe", [](Json& f) { f["probes"][5] = "%system%\\x"; },
       "probes[5]: simulated host \"%cache%\\\\ma[1].exe\", Wine \"%system%\\\\x\""},
      {"a missing probe", [](Json& f) { f["probes"].erase(f["probes"].size() - 1); },
       "probes: simulated host 600, Wine 599; first missing: \"%system%\\\\xiaodll1.dll\""},
      {"a process", [](Json& f) { f["processes"]["rundll32.exe"] = "alive"; },
       "process rundll32.exe: simulated host \"ended\", Wine \"alive\""},
      {"a file", [](Json& f) { f["items"]["%system%\\anszxc07.dll"] = {{"exists", true}, {"size", 4}}; },
       "%system%\\anszxc07.dll: simulated host {\"exists\":false}, Wine {\"exists\":true,\"size\":4}"},
      {"the reboot", [](Json& f) { f.erase("afterReboot"); }, "reboot: made on the simulated host only"},
      {"a file's attributes", [](Json& f) { f["items"]["%system%\\lpk.dll"]["attributes"] = {"readOnly"}; },
       "%system%\\lpk.dll: simulated host {\"exists\":true,\"size\":26624,\"attributes\":[]}, Wine "
       "{\"exists\":true,\"size\":26624,\"attributes\":[\"readOnly\"]}"},
      {"a swap", [](Json& f) { f["beforeReboot"] = {"made"}; },
       "swaps before the reboot: simulated host 0, Wine 1; first extra: \"made\""},
  };
  for (const auto& c : cases) {
    Json wine = sim;
    c.change(wine);
    auto got = FirstDisagreement(sim, wine);
    ASSERT_TRUE(got) << c.what << " went unnoticed";
    std::string want = c.message;
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
      EXPECT_EQ(got->substr(0, want.size() - 3), want.substr(0, want.size() - 3)) << c.what;
    else
      EXPECT_EQ(*got, want) << c.what;
  }
}

// Another program's move is part of the host's story: a host that refused it (a handle
// the cleaner left open on the folder) did not show what the scenario is about.
TEST(ScenarioChecker, ASwapTheHostRefusedIsUnmet) {
  Scenario swapped = Parse(R"({"windows": "win7", "beforeReboot": [{"swap": "%profile%\\Microsoft",
      "aside": "%profile%\\Microsoft.old", "junction": "%profile%\\Other"}], "expect": {"afterReboot": {}}})",
                           "swap.json");
  Json facts = RunOnSim(Parse(R"({"windows": "win7", "expect": {"afterReboot": {}}})", "plain.json"));
  facts["beforeReboot"] = {"made"};
  EXPECT_FALSE(FirstUnmet(swapped, facts));
  facts["beforeReboot"] = {"refused"};
  EXPECT_EQ(FirstUnmet(swapped, facts).value_or("(met)"),
            "before the reboot, %profile%\\Microsoft could not be swapped for a junction: refused");
  facts["beforeReboot"] = Json::array();
  EXPECT_EQ(FirstUnmet(swapped, facts).value_or("(met)"),
            "before the reboot, %profile%\\Microsoft could not be swapped for a junction: not tried");
}

TEST(ScenarioChecker, TheRoutinesThatRanAreReadOffProbesAndTraces) {
  Scenario clean = Parse(R"({"windows": "win7", "expect": {}})", "clean.json");
  EXPECT_EQ(RoutinesRan(RunOnSim(clean)),
            (std::vector<std::string>{"smx4pnp", "ahnabc", "imm32", "cress", "midimap", "lpk"}));
  Scenario ahnabc = Parse(R"({"windows": "win7", "files": [{"path": "%temp%ah.exe", "size": 1}], "expect": {}})",
                          "ahnabc.json");
  EXPECT_EQ(RoutinesRan(RunOnSim(ahnabc)), (std::vector<std::string>{"smx4pnp", "ahnabc"}));
  Scenario cress = Parse(R"({"windows": "win7", "registry": [{"key":
      "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run", "values": {"CRESS": 1}}],
      "expect": {}})",
                         "cress.json");
  EXPECT_EQ(RoutinesRan(RunOnSim(cress)), (std::vector<std::string>{"smx4pnp", "ahnabc", "imm32", "cress"}));
}

}  // namespace
