// Every host scenario: the scan changes nothing, and lists exactly the changes the
// cleaner's next run then makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sim/scenario/scenario.h"
#include "tests/scan/differential.h"

namespace {

std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(HC_SCENARIO_DIR))
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

class ScenarioScan : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioScan, ListsExactlyWhatTheNextRunMakes) {
  const auto s = sim::scenario::Load(GetParam());
  std::map<std::string, win::DWORD> pids;
  sim::scenario::SetUpOnSim(s, pids);
  hc::scan::Outcome o;
  const auto faults = scan_test::ScanThenClean(o);
  for (const auto& fault : faults) ADD_FAILURE() << s.name << ": " << fault;
  // Where the scenario says which routines run, the scan's next run ends where it does.
  if (s.expect.ran && !s.expect.ran->empty() && s.administrator) {
    const std::string last = s.expect.ran->back();
    const bool cures = o.stop >= 0;
    if (cures) EXPECT_EQ(o.routines[o.stop].name, last) << s.name;
    else EXPECT_EQ(s.expect.ran->size(), 6u) << s.name << ": the scan found nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(AllScenarios, ScenarioScan, ::testing::ValuesIn(ScenarioFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return std::filesystem::path(info.param).stem().string();
                         });

}  // namespace
