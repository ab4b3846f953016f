// Randomised hosts: family artefacts, near-miss names, unrelated files, keys and
// processes, locks, refusals, long and empty folders and failing platform calls. After
// every run the cleaner must have touched nothing that is not the family's, closed all it
// opened and told the truth; a cured host run again after a reboot ends clean.
//
// Quick form: a fixed set of seeds. Long form: HC_SEEDS=N (and HC_FIRST_SEED=S).
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "fixture.h"
#include "tests/random/random_host.h"

namespace hc {
namespace {

using namespace hc::random;

// ---- The oracle ----
struct Folders {
  std::set<std::u16string> removable;  // canonical native paths a cure may delete
  std::set<std::u16string> library;    // canonical native paths a restoration may change or move
};

// Native form of a path the cleaner named: its system32 is SysWOW64 on a 64-bit host.
std::u16string NativePath(const std::u16string& path, bool host64) {
  std::u16string c = Canon(path);
  if (!host64) return c;
  const std::u16string sys32 = u"c:\\windows\\system32";
  if (c.compare(0, sys32.size(), sys32) == 0 && (c.size() == sys32.size() || c[sys32.size()] == u'\\'))
    c = u"c:\\windows\\syswow64" + c.substr(sys32.size());
  return c;
}

Folders FamilyPaths(bool host64) {
  Folders f;
  const std::u16string sys = KnownDirectories.systemDir, temp = KnownDirectories.tempDir,
                       profile = KnownDirectories.profileDir, cache = KnownDirectories.internetCacheDir;
  auto add = [&](std::set<std::u16string>& set, const std::u16string& folder, const std::string& name) {
    set.insert(NativePath(folder + u"\\" + W(name), host64));
  };
  for (const auto& n : SystemFamilyFiles()) add(f.removable, sys, n);
  for (const auto& n : kProfileFamilyFiles) add(f.removable, profile + u"\\Microsoft", n);
  for (const auto& n : kTempFamilyFiles) add(f.removable, temp, n);
  for (const auto& n : kCacheFamilyFiles) add(f.removable, cache, n);
  if (!sys.empty()) add(f.removable, sys.substr(0, 1) + u":", "16rlkj.exe");
  for (const auto& n : kLibraryFiles) add(f.library, sys, n);
  add(f.library, temp, "imm32.dll");  // the staging copy
  add(f.library, u"C:\\Windows", "midimap.dll");
  add(f.library, u"C:\\Windows", "lpk.dll");
  return f;
}

bool FamilyValue(const std::u16string& nativeName, bool host64) {
  const std::u16string soft = host64 ? u"hklm\\software\\wow6432node\\" : u"hklm\\software\\";
  const std::u16string name = Fold(nativeName);
  auto under = [&](const std::u16string& prefix) { return name.compare(0, prefix.size(), Fold(prefix)) == 0; };
  for (const auto& v : kUserRunFamily)
    if (name == Fold(u"hkcu\\" + std::u16string(kRunKey) + u"\\\\" + W(v))) return true;
  for (const auto& v : kMachineRunFamily)
    if (name == Fold(soft + (kRunKey + 9) + u"\\\\" + W(v))) return true;
  if (name == Fold(soft + (kHooks + 9) + u"\\\\" + kHookFamily)) return true;
  // Both registry views share the policy key.
  if (name == Fold(std::u16string(u"hklm\\") + kPolicyRun + u"\\\\CRESS")) return true;
  if (under(u"hklm\\" + std::u16string(kServices) + u"\\NPF\\")) return true;
  if (under(soft + (kBho + 9) + u"\\" + kBhoSmx + u"\\")) return true;
  if (under(soft + (kBho + 9) + u"\\" + kAhnabcId + u"\\")) return true;
  const std::u16string clsid = host64 ? u"hkcr\\wow6432node\\clsid\\" : u"hkcr\\clsid\\";
  if (under(clsid + kAhnabcId + u"\\")) return true;
  return false;
}

bool FamilyKey(const std::u16string& nativeKey, bool host64) {
  const std::u16string soft = host64 ? u"hklm\\software\\wow6432node\\" : u"hklm\\software\\";
  const std::u16string k = Fold(nativeKey);
  const std::u16string npf = Fold(u"hklm\\" + std::u16string(kServices) + u"\\NPF");
  if (k == npf || k.compare(0, npf.size() + 1, npf + u"\\") == 0) return true;
  // The family's own class keys go whole, with whatever lies below them.
  auto tree = [&](const std::u16string& root) {
    const std::u16string r = Fold(root);
    return k == r || k.compare(0, r.size() + 1, r + u"\\") == 0;
  };
  if (tree(soft + (kBho + 9) + u"\\" + kBhoSmx)) return true;
  if (tree(soft + (kBho + 9) + u"\\" + kAhnabcId)) return true;
  const std::u16string clsid = host64 ? u"hkcr\\wow6432node\\clsid\\" : u"hkcr\\clsid\\";
  return tree(clsid + kAhnabcId);
}

struct Snapshot {
  std::map<std::u16string, std::string> files;  // canonical native path -> content
  std::map<std::u16string, sim::Value> values;  // folded native name -> data
  std::set<std::u16string> keys;
  std::map<win::DWORD, std::u16string> running;
};

Snapshot Take() {
  Snapshot s;
  for (const auto& path : sim::allFiles()) s.files[Canon(path)] = sim::fileContent(path, true).value_or("");
  for (const auto& [name, v] : sim::allValues()) s.values[Fold(name)] = v;
  for (const auto& k : sim::allKeys()) s.keys.insert(Fold(k));
  for (const auto& p : sim::processes())
    if (p.running) s.running[p.id] = p.image;
  return s;
}

// Everything that changed between two snapshots must be the family's.
void CheckChanges(const Snapshot& before, const Snapshot& after, const Folders& family, bool host64,
                  std::vector<std::string>& faults, const char* when) {
  for (const auto& [path, content] : before.files) {
    auto it = after.files.find(path);
    const bool gone = it == after.files.end();
    if (!gone && it->second == content) continue;
    if (family.removable.count(path) || family.library.count(path)) continue;
    faults.push_back(std::string(when) + ": " + (gone ? "deleted " : "changed ") + U8(path));
  }
  for (const auto& [path, content] : after.files)
    if (!before.files.count(path) && !family.library.count(path))
      faults.push_back(std::string(when) + ": created " + U8(path));
  for (const auto& [name, v] : before.values)
    if (!after.values.count(name) && !FamilyValue(name, host64))
      faults.push_back(std::string(when) + ": removed value " + U8(name));
  for (const auto& [name, v] : after.values) {
    if (before.values.count(name)) continue;
    const std::u16string sm = Fold(u"hklm\\" + std::u16string(kSessionManager) + u"\\\\");
    if (name != sm + u"allowprotectedrenames" && name != sm + u"pendingfilerenameoperations")
      faults.push_back(std::string(when) + ": added value " + U8(name));
  }
  for (const auto& k : before.keys)
    if (!after.keys.count(k) && !FamilyKey(k, host64)) faults.push_back(std::string(when) + ": removed key " + U8(k));
  for (const auto& [id, image] : before.running)
    if (!after.running.count(id) && !FamilyProcess(image) && std::string(when) == "run")
      faults.push_back("ended process " + U8(image));
}

void CheckReport(const RandomHost& h, std::vector<std::string>& faults) {
  const auto boxes = sim::boxes();
  const bool hide = Fold(h.commandLine).size() >= 5 && Fold(h.commandLine).substr(Fold(h.commandLine).size() - 6) == u" /hide" &&
                    h.commandLine.find(u'"') == std::u16string::npos;
  if (RunState.hideMode != (hide ? 1 : 0)) faults.push_back("hide mode " + std::to_string(RunState.hideMode));
  if ((RunState.cured != 0 && RunState.cured != 1) || (RunState.rebootNeeded != 0 && RunState.rebootNeeded != 1))
    faults.push_back("run state out of range");
  const std::u16string nothing = u"치료할 바이러스가 발견되지 않았습니다.";
  const std::u16string cleared = u"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.";
  const std::u16string clearedReboot = u"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.";
  if (RunState.cured == 0) {
    const size_t want = RunState.hideMode ? 0 : 1;
    if (boxes.size() != want || (want == 1 && boxes[0].text != nothing))
      faults.push_back("nothing-found report wrong (" + std::to_string(boxes.size()) + " boxes)");
    return;
  }
  if (boxes.empty() || boxes.size() > 2) {
    faults.push_back("cured run showed " + std::to_string(boxes.size()) + " boxes");
    return;
  }
  if (boxes.back().text != (RunState.rebootNeeded ? clearedReboot : cleared)) faults.push_back("cleared report wrong");
  if (boxes.back().style != 0x40040u) faults.push_back("report style wrong");
  if (boxes.size() == 2 && boxes[0].style != 0x40000u) faults.push_back("library box style wrong");
}

// Runs one host; returns every broken invariant.
std::vector<std::string> CheckHost(const RandomHost& h) {
  std::vector<std::string> faults;
  Plant(h);
  const Snapshot before = Take();
  RunCleaner();
  const bool host64 = h.host64;
  const Folders family = FamilyPaths(host64);
  // Without the shell's allocator an item list cannot be given back: one per folder token.
  const bool noAllocator = std::any_of(h.faults.begin(), h.faults.end(),
                                       [](const Fault& f) { return f.name == "SHGetMalloc"; });
  if (sim::openHandles() > (noAllocator ? 2 : 0))
    faults.push_back("open handles: " + std::to_string(sim::openHandles()));
  CheckReport(h, faults);
  for (const auto& p : sim::pendingRenames()) {
    const std::u16string from = NativePath(p.from, host64);
    if (!family.removable.count(from) && !family.library.count(from))
      faults.push_back("scheduled " + U8(p.from));
    if (!p.to.empty() && !family.library.count(NativePath(p.to, host64)))
      faults.push_back("scheduled a move onto " + U8(p.to));
  }
  CheckChanges(before, Take(), family, host64, faults, "run");
  sim::reboot();
  CheckChanges(before, Take(), family, host64, faults, "reboot");
  if (!faults.empty() || h.refusals) return faults;

  // A host without refusals is clean after at most one run per cure, each with a reboot.
  for (int round = 0; round < 7; ++round) {
    test::FreshProcess();
    for (const auto& p : sim::processes())
      (void)p;  // the reboot ended them all
    RunCleaner();
    sim::reboot();
    if (RunState.cured == 0) break;
  }
  if (RunState.cured != 0) faults.push_back("still finding the family after seven cured runs");
  const Snapshot end = Take();
  for (const auto& f : h.files) {
    const std::u16string path = NativePath(f.path, host64);
    if (family.removable.count(path) && end.files.count(path) && f.reachable)
      faults.push_back("family file left: " + U8(f.path));
  }
  for (const auto& [name, v] : end.values)
    if (FamilyValue(name, host64) && !Fold(name).empty() && Fold(name).find(u"\\npf\\") == std::u16string::npos &&
        Fold(name).find(u"{") == std::u16string::npos)
      faults.push_back("family value left: " + U8(name));
  return faults;
}

TEST(RandomHosts, TouchNothingButTheFamilyAndTellTheTruth) {
  const char* seeds = std::getenv("HC_SEEDS");
  const char* first = std::getenv("HC_FIRST_SEED");
  const std::uint32_t count = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 300;
  const std::uint32_t start = first ? static_cast<std::uint32_t>(std::strtoul(first, nullptr, 10)) : 1;
  int failures = 0;
  for (std::uint32_t seed = start; seed < start + count && failures < 3; ++seed) {
    const RandomHost host = Generate(seed);
    const auto faults = CheckHost(host);
    if (faults.empty()) continue;
    ++failures;
    std::string list;
    for (const auto& f : faults) list += "  " + f + "\n";
    ADD_FAILURE() << "seed " << seed << " broke:\n" << list << "host:\n" << Describe(host)
                  << "again: HC_SEEDS=1 HC_FIRST_SEED=" << seed
                  << " build/native/unit_tests --gtest_filter='RandomHosts.*'\n";
  }
}

}  // namespace
}  // namespace hc
