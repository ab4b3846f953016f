// randhost: writes randomised hosts that a Wine prefix can stand for as scenario files,
// for the differential run of both runners.
//
//   randhost --out DIR [--count N] [--first SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/random/random_host.h"

int main(int argc, char** argv) {
  std::string out;
  unsigned count = 20, first = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--out")) out = argv[i + 1];
    else if (!std::strcmp(argv[i], "--count")) count = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--first")) first = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: randhost --out DIR [--count N] [--first SEED]\n");
    return 2;
  }
  for (unsigned seed = first; seed < first + count; ++seed) {
    const std::string file = out + "/random_" + std::to_string(seed) + ".json";
    std::ofstream(file) << hc::random::ToScenario(hc::random::Generate(seed, true));
    std::printf("%s\n", file.c_str());
  }
  return 0;
}
