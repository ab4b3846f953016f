// Randomised hosts under the scan: it changes nothing on any of them, and the changes it
// lists for the next run are exactly those the cleaner then makes there. Injected call
// failures are left out: they strike the n-th call of an operation, and the scan makes
// other calls than the cleaner (it asks, where the cleaner acts).
//
// Quick form: a fixed set of seeds. Long form: HC_SCAN_SEEDS=N (and HC_FIRST_SEED=S).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/random/random_host.h"
#include "tests/scan/differential.h"

namespace {

using namespace hc::random;

TEST(RandomHostScan, ListsExactlyWhatTheNextRunMakes) {
  const char* seeds = std::getenv("HC_SCAN_SEEDS");
  const char* first = std::getenv("HC_FIRST_SEED");
  const std::uint32_t count = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 300;
  const std::uint32_t start = first ? static_cast<std::uint32_t>(std::strtoul(first, nullptr, 10)) : 1;
  int failures = 0, found = 0;
  for (std::uint32_t seed = start; seed < start + count && failures < 3; ++seed) {
    RandomHost host = Generate(seed);
    host.faults.clear();
    Plant(host);
    hc::scan::Outcome o;
    const auto faults = scan_test::ScanThenClean(o);
    if (o.stop >= 0) ++found;
    if (faults.empty()) continue;
    ++failures;
    std::string list;
    for (const auto& f : faults) list += "  " + f + "\n";
    ADD_FAILURE() << "seed " << seed << ":\n" << list << "host (without its faults):\n"
                  << Describe(host) << "again: HC_SCAN_SEEDS=1 HC_FIRST_SEED=" << seed
                  << " build/native/tests/scan/scan_tests --gtest_filter='RandomHostScan.*'\n";
  }
  // Most randomised hosts carry the family: a scan that never finds it tests little.
  EXPECT_GT(found, static_cast<int>(count) / 2);
}

}  // namespace
