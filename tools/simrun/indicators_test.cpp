// The indicator listing against what the cleaner does: each listed file, key, value and
// process is acted on when planted alone on a clean host, look-alikes that are not
// listed are left alone, and the library sizes are where the restorations draw the line.
#include <gtest/gtest.h>

#include "sim/scenario/scenario.h"
#include "tools/simrun/indicators.h"

namespace {

using sim::scenario::Json;

const Json& Listing() {
  static const Json listing = hc::tools::Indicators();
  return listing;
}

const Json* ListedFile(const std::string& path) {
  for (const auto& f : Listing()["files"])
    if (f["path"] == path) return &f;
  return nullptr;
}

// The cleaner's run on a clean host with `extra` added to the scenario.
Json RunWith(Json extra, const std::string& windows = "win7") {
  Json doc = {{"windows", windows}, {"expect", Json::object()}};
  doc.update(extra);
  return sim::scenario::RunOnSim(sim::scenario::Parse(doc.dump(), "indicators_test"));
}

bool PresentAfter(const Json& facts, const std::string& id) {
  return facts["items"].at(id)["exists"].get<bool>();
}

TEST(IndicatorFiles, NumberedNamesCarryOnlyTheSlotsTheSweepsProbe) {
  const Json* seven = ListedFile("%system%\\anszxc07.dll");
  ASSERT_NE(seven, nullptr) << "anszxc07.dll is probed by sweep 1 at slot 7";
  EXPECT_EQ((*seven)["slots"], Json::array({7}));
  EXPECT_EQ((*seven)["template"], "anszxc%02d.dll");
  EXPECT_EQ((*seven)["list"], "sweep 1");
  // Slots 0, 2, 3, 5 and 6 of sweep 1 hold named programs, never a numbered library.
  for (const char* name : {"anszxc00.dll", "anszxc02.dll", "anszxc03.dll", "anszxc05.dll", "anszxc06.dll"})
    EXPECT_EQ(ListedFile(std::string("%system%\\") + name), nullptr) << name;
  EXPECT_NE(ListedFile("%system%\\anszxc98.dll"), nullptr);
  EXPECT_EQ(ListedFile("%system%\\anszxc99.dll"), nullptr);
  // The variant sweeps start their numbers at 03.
  for (const char* prefix : {"v3", "fv3", "ev3", "aev3", "bev3"}) {
    std::string p = prefix;
    EXPECT_EQ(ListedFile("%system%\\" + p + "szxc02.dll"), nullptr) << p;
    EXPECT_NE(ListedFile("%system%\\" + p + "szxc03.dll"), nullptr) << p;
  }
}

TEST(IndicatorFiles, NamedFilesLieInTheirFolders) {
  struct Case {
    const char* path;
    const char* routine;
  } cases[] = {
      {"%cache%\\ma[1].exe", "smx4pnp"},   {"%profile%\\Microsoft\\smx4pnp.dll", "smx4pnp"},
      {"%temp%ah.exe", "ahnabc"},          {"%drive%\\16rlkj.exe", "ahnabc"},
      {"%temp%105703_fer.temp", "cress"},  {"%system%\\NWCWorkstationfd.d11", "cress"},
      {"%system%\\kb6.dll", "imm32"},
  };
  for (const auto& c : cases) {
    const Json* f = ListedFile(c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_EQ((*f)["routine"], c.routine) << c.path;
  }
  // The dummy name fills the unused slots of the ahnabc sweep.
  const Json* dummy = ListedFile("%system%\\vacantio.abc.def.hij");
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ((*dummy)["slots"].size(), 85u);
}

TEST(IndicatorFiles, EveryListedFileIsRemovedWhenPlantedAlone) {
  for (const auto& f : Listing()["files"]) {
    std::string path = f["path"];
    Json files = Json::array({{{"path", path}, {"size", 64}}});
    // A file removed alongside a library restoration needs that library infected.
    if (f.contains("onlyWithInfected")) files.push_back({{"path", f["onlyWithInfected"]}, {"size", 99999}});
    Json facts = RunWith({{"files", files}});
    EXPECT_FALSE(PresentAfter(facts, path)) << path << " is listed but was left on the host";
  }
}

TEST(IndicatorFiles, LookAlikesThatAreNotListedStay) {
  for (const char* path : {"%system%\\anszxc00.dll", "%system%\\anszxc06.dll", "%system%\\v3szxc02.dll",
                           "%system%\\NWCWorkstationfd.dll", "%system%\\xcvaver1.dll",
                           "%profile%\\smx4pnp.dll", "%system%\\smx4pnp.dll"}) {
    EXPECT_EQ(ListedFile(path), nullptr) << path;
    Json facts = RunWith({{"files", Json::array({{{"path", path}, {"size", 64}}})}});
    EXPECT_TRUE(PresentAfter(facts, path)) << path << " is not listed but was removed";
  }
}

TEST(IndicatorProcesses, RundllHostsEndTenAtATimeAndOnlyAfterAFind) {
  int listed = 0;
  for (const auto& p : Listing()["processes"])
    if (p["name"] == "rundll32.exe") {
      ++listed;
      EXPECT_EQ(p["calls"], 10) << p["routine"];
      EXPECT_EQ(p["when"], "only when the routine found its variant");
    }
  EXPECT_EQ(listed, 2) << "both family cures end the rundll32 hosts";

  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back({{"image", "rundll32.exe"}});
  auto count = [](const Json& facts, const std::string& fate) {
    int n = 0;
    for (const auto& [label, f] : facts["processes"].items()) n += f == fate;
    return n;
  };
  Json found = RunWith({{"processes", twelve},
                        {"files", Json::array({{{"path", "%system%\\anszxc07.dll"}, {"size", 8}}})}});
  EXPECT_EQ(count(found, "ended"), 10);
  EXPECT_EQ(count(found, "alive"), 2);
  Json clean = RunWith({{"processes", twelve}});
  EXPECT_EQ(count(clean, "alive"), 12) << "no find, no rundll32 host ended";
}

TEST(IndicatorProcesses, EveryNamedProcessIsEndedOnACleanHost) {
  for (const auto& p : Listing()["processes"]) {
    if (p["calls"] != 1) continue;
    std::string name = p["name"];
    Json facts = RunWith({{"processes", Json::array({{{"image", name}}})}});
    EXPECT_EQ(facts["processes"][name], "ended") << name;
  }
}

TEST(IndicatorRegistry, EveryListedEntryIsRemovedWhenPlantedAlone) {
  // Sixteen targets of the smx4pnp cure, two registrations of ahnabc, the CRESS value.
  ASSERT_EQ(Listing()["registry"].size(), 19u);
  for (const auto& r : Listing()["registry"]) {
    std::string key = r["root"].get<std::string>() + "\\" + r["key"].get<std::string>();
    Json planted = {{"key", key}};
    Json gone = key;
    if (r.contains("value")) {
      planted["values"] = {{r["value"].get<std::string>(), "C:\\family.exe"}};
      gone = {{"key", key}, {"value", r["value"]}};
    }
    Json doc = {{"windows", "win7"}, {"registry", Json::array({planted})},
                {"expect", {{"gone", Json::array({gone})}}}};
    // The service key goes only where the family was found.
    if (r["effect"].get<std::string>().find("only when the routine found its variant") != std::string::npos)
      doc["files"] = Json::array({{{"path", "%system%\\anszxc07.dll"}, {"size", 8}}});
    auto s = sim::scenario::Parse(doc.dump(), "indicators_test");
    auto unmet = sim::scenario::FirstUnmet(s, sim::scenario::RunOnSim(s));
    EXPECT_FALSE(unmet) << key << ": " << unmet.value_or("");
  }
}

TEST(IndicatorRegistry, TheServiceIsNamedWithTheKeyItIsRemovedFrom) {
  ASSERT_EQ(Listing()["services"].size(), 1u);
  const Json& npf = Listing()["services"][0];
  EXPECT_EQ(npf["name"], "NPF");
  EXPECT_EQ(npf["key"], "SYSTEM\\ControlSet001\\Services\\NPF");
  // A service key of another name under the same parent is not the family's; NPF itself
  // is the family's only where the family was found.
  const Json keys = Json::array({{{"key", "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF"}},
                                 {{"key", "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF1"}}});
  Json facts = RunWith({{"registry", keys},
                        {"files", Json::array({{{"path", "%system%\\anszxc07.dll"}, {"size", 8}}})}});
  EXPECT_FALSE(PresentAfter(facts, "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF"));
  EXPECT_TRUE(PresentAfter(facts, "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF1"));
  Json clean = RunWith({{"registry", keys}});
  EXPECT_TRUE(PresentAfter(clean, "HKLM\\SYSTEM\\ControlSet001\\Services\\NPF"));
}

TEST(IndicatorLibraries, SizesAreWhereTheRestorationsDrawTheLine) {
  const Json* imm32 = nullptr;
  const Json* midimap = nullptr;
  for (const auto& l : Listing()["libraries"]) {
    if (l["routine"] == "imm32") imm32 = &l;
    if (l["routine"] == "midimap") midimap = &l;
  }
  ASSERT_TRUE(imm32 && midimap);
  EXPECT_EQ((*imm32)["path"], "%system%\\imm32.dll");

  auto ran = [](const Json& facts) { return sim::scenario::RoutinesRan(facts); };
  const std::vector<std::string> wholeChain = {"smx4pnp", "ahnabc", "imm32", "cress", "midimap", "lpk"};
  const std::vector<std::string> upToImm32 = {"smx4pnp", "ahnabc", "imm32"};
  const std::vector<std::string> upToMidimap = {"smx4pnp", "ahnabc", "imm32", "cress", "midimap"};

  std::uint32_t clean = (*imm32)["cleanSize"]["win7"];
  auto imm32Of = [](std::uint32_t size) {
    return Json{{"files", Json::array({{{"path", "%system%\\imm32.dll"}, {"size", size}}})}};
  };
  EXPECT_EQ(ran(RunWith(imm32Of(clean))), wholeChain) << "imm32.dll of the listed clean size";
  EXPECT_EQ(ran(RunWith(imm32Of(clean + 1))), upToImm32) << "one byte more is infected";

  std::uint32_t threshold = (*midimap)["threshold"]["other"];
  EXPECT_EQ(threshold, (*midimap)["baseSize"]["other"].get<std::uint32_t>() + 10000u);
  auto midimapOf = [](std::uint32_t size) {
    return Json{{"files", Json::array({{{"path", "%system%\\midimap.dll"}, {"size", size}}})}};
  };
  EXPECT_EQ(ran(RunWith(midimapOf(threshold), "winxp")), wholeChain) << "at the threshold: clean";
  EXPECT_EQ(ran(RunWith(midimapOf(threshold + 1), "winxp")), upToMidimap) << "above it: infected";
}

}  // namespace
