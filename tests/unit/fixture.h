// A fresh simulated host and a fresh cleaner process for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "app/run.h"
#include "env/environment.h"
#include "sim/host.h"
#include "tests/u8.h"

namespace hc::test {

// Everything a new cleaner process starts with: zeroed records, no look-ups made.
inline void FreshProcess() { ResetProcessRecords(); }

// Clean system libraries of the sizes a healthy host of this generation has
// ("win7", "vista", or anything else for the older ones).
inline void PlantCleanLibraries(const std::string& generation = "win7") {
  const std::u16string sys = u"C:\\Windows\\system32\\";
  std::uint32_t imm32 = 110080, midimap = 18944, lpk = 22016;
  if (generation == "vista") imm32 = 114688, midimap = 17408, lpk = 23552;
  if (generation == "win7") imm32 = 118272, midimap = 16896, lpk = 26624;
  sim::addFileOfSize(sys + u"imm32.dll", imm32);
  sim::addFileOfSize(sys + u"midimap.dll", midimap);
  sim::addFileOfSize(sys + u"lpk.dll", lpk);
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    FreshProcess();
  }
  // A fresh host of a named Windows version, learnt as a run learns it.
  void StartOn(const char* version) {
    sim::reset();
    FreshProcess();
    const bool host64 = std::string(version) == "winxp64";  // only ever 64-bit
    sim::setHost64(host64);
    sim::setVersion(*sim::namedVersion(version, host64));
    LearnHost();
  }
  // Learns the folders and the Windows generation as a run does, then clears the log
  // so a test sees only what the step under test did.
  void LearnHost() {
    InitEnvironment();
    clearLogMark_ = sim::ops().size();
  }
  // The operations made since LearnHost.
  std::vector<sim::Op> opsSinceStart() const {
    auto all = sim::ops();
    return std::vector<sim::Op>(all.begin() + static_cast<long>(clearLogMark_), all.end());
  }
  std::vector<std::string> argsSinceStart(const std::string& name, size_t index = 0) const {
    std::vector<std::string> out;
    for (const auto& op : opsSinceStart())
      if (op.name == name && index < op.args.size()) out.push_back(op.args[index]);
    return out;
  }
  // What the cleaner did to files since LearnHost, by name or through a handle: the names
  // it deleted (DeleteFileW, or NtSetInformationFile's disposition on a handle of that
  // name), and the attributes it set, as "path=0x80".
  std::vector<std::string> deletedSinceStart() const { return fileChangesSinceStart(false); }
  std::vector<std::string> attributesSetSinceStart() const { return fileChangesSinceStart(true); }
  size_t clearLogMark_ = 0;

 private:
  std::vector<std::string> fileChangesSinceStart(bool attributes) const {
    std::vector<std::string> out;
    std::map<std::string, std::string> handles;  // "h1" -> the path it was opened by
    for (const auto& op : opsSinceStart()) {
      if (op.name == "CreateFileW" && op.result) handles[op.out] = op.args[0];
      if (op.name == "DeleteFileW" && op.result && !attributes) out.push_back(op.args[0]);
      if (op.name == "SetFileAttributesW" && attributes) out.push_back(op.args[0] + "=" + op.args[1]);
      if (op.name != "NtSetInformationFile" || op.result != 0 || op.args.size() < 3) continue;
      if (attributes && op.args[1] == "4") out.push_back(handles[op.args[0]] + "=" + op.args[2]);
      if (!attributes && op.args[1] == "13" && op.args[2] == "1") out.push_back(handles[op.args[0]]);
    }
    return out;
  }
};

using ::U8;

// The boxes that end a run, as the user reads them.
inline const std::u16string kClearedReboot =
    u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
inline const std::u16string kCleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
inline const std::u16string kNothingFound = u"치료할 바이러스가 발견되지 않았습니다.";
inline const std::u16string kNotCured =
    u"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.";

}  // namespace hc::test
