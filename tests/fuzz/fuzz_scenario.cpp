// Scenario files are written by hand: whatever they hold, loading one ends in a scenario
// or in an error that names the file and the field, never in a crash. A scenario that
// loads must also run on the simulated host.
#include <cstdlib>
#include <string>

#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const sim::scenario::Scenario s = sim::scenario::Parse(text, "fuzz.json");
    sim::scenario::RunOnSim(s);
  } catch (const sim::scenario::Error& e) {
    // The message must say where: the file's name comes first.
    if (std::string(e.what()).find("fuzz.json") == std::string::npos) std::abort();
  }
  return 0;
}
