// Randomised hosts for the simulated host: family artefacts, near-miss names, unrelated
// files, keys and processes, locks, refusals, long and empty folders, failing calls.
// The family's names here are written out from what the family leaves on a host, not
// taken from the cleaner's tables, so a table that names too much is caught.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host.h"

namespace hc::random {

using win::HKEY;

// ---- Text ----
std::u16string Fold(std::u16string s);          // A-Z to a-z
std::u16string Canon(const std::u16string& p);  // folded, single separators, "\x" on C:
std::u16string W(const std::string& s);
std::string U8(const std::u16string& s);

// ---- What the family leaves, by folder ----
const std::vector<std::string>& SystemFamilyFiles();
extern const std::vector<std::string> kProfileFamilyFiles;  // in %profile%\Microsoft
extern const std::vector<std::string> kTempFamilyFiles;
extern const std::vector<std::string> kCacheFamilyFiles;
extern const std::vector<std::string> kLibraryFiles;  // may change or move in a restoration
extern const std::vector<std::string> kFamilyProcessNames;
bool FamilyProcess(const std::u16string& image);

extern const char16_t* const kRunKey;
extern const std::vector<std::string> kUserRunFamily;
extern const std::vector<std::string> kMachineRunFamily;
extern const char16_t* const kHooks;
extern const char16_t* const kHookFamily;
extern const char16_t* const kPolicyRun;
extern const char16_t* const kBho;
extern const char16_t* const kBhoSmx;
extern const char16_t* const kAhnabcId;
extern const char16_t* const kServices;
extern const char16_t* const kSessionManager;

// ---- A random host ----
struct PlantedFile {
  std::u16string path;  // as the cleaner sees it
  std::uint32_t size;
  sim::Lock lock = sim::Lock::None;
  bool undeletable = false;
  bool unreadable = false;
  bool reachable = true;  // the cleaner's own path for it fits (the temporary folder adds a
                          // second backslash), and a cure that runs unconditionally names it
};
struct PlantedValue {
  HKEY root;
  std::u16string key, name;
};
struct PlantedKey {
  HKEY root;
  std::u16string key;
  bool denyDelete = false, denyFullAccess = false;
};
struct PlantedProcess {
  std::u16string image;
  bool unkillable;
};
struct Fault {
  std::string name;
  int countdown;
  bool persistent;
};
struct RandomHost {
  std::uint32_t seed;
  std::string version;
  bool host64 = false;
  std::u16string commandLine;
  std::optional<std::u16string> systemDir, tempDir, profileDir, cacheDir;
  bool profileMissing = false, cacheMissing = false;
  std::vector<PlantedFile> files;
  std::vector<PlantedValue> values;
  std::vector<PlantedKey> keys;
  std::vector<PlantedProcess> processes;
  std::vector<Fault> faults;
  bool refusals = false;  // something was planted that the host will not let go
};

// `forWine`: only what a Wine prefix can stand for (no refusals, faults or folders of
// its own), on the usual folders.
RandomHost Generate(std::uint32_t seed, bool forWine = false);
// Resets the simulated host and the cleaner's process records, then plants the host.
void Plant(const RandomHost& h);
// A description of the host that reproduces a failure.
std::string Describe(const RandomHost& h);
// A host made with forWine, as a scenario file with no expectations: both runners must
// agree on it fact by fact.
std::string ToScenario(const RandomHost& h);

}  // namespace hc::random
