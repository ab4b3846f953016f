// Host scenarios: one JSON file describes a host (Windows version, 32- or 64-bit, command
// line, files, registry, running processes) and what a run of the cleaner must do to it.
// The same file runs on the simulated host (RunOnSim) and, through the plan (Plan), under
// Wine with the real executable. Both runners report what they saw as facts of one shape,
// so that the expectations are checked by one checker and the two runners can be compared
// fact by fact. The format is described in tests/scenarios/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/host.h"

namespace sim::scenario {

using Json = nlohmann::ordered_json;

// A malformed scenario: the message names the file, the field and what was expected.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How another program holds a planted file open (sim/host.h says what each refuses).
enum class Lock { None, Exclusive, SharedRead, Image, SharesDelete };
// Each lock by its name in a scenario file, and the simulated host's lock for it.
struct NamedLock {
  Lock lock;
  const char* name;
  sim::Lock host;
};
inline constexpr NamedLock kLocks[] = {
    {Lock::Exclusive, "exclusive", sim::Lock::Exclusive},
    {Lock::SharedRead, "read", sim::Lock::InUse},
    {Lock::Image, "image", sim::Lock::Image},
    {Lock::SharesDelete, "sharesDelete", sim::Lock::SharesDelete},
};

// The DOS attributes a scenario plants and checks, by the names the files use (a planted
// file's fields, an expectation's list), in the order the facts list them.
constexpr std::uint32_t kAttributeMask = 0x7;  // READONLY | HIDDEN | SYSTEM
struct NamedAttribute {
  const char* name;
  std::uint32_t bit;
};
inline constexpr NamedAttribute kAttributes[] = {
    {"readOnly", win::FILE_ATTRIBUTE_READONLY},
    {"hidden", win::FILE_ATTRIBUTE_HIDDEN},
    {"system", win::FILE_ATTRIBUTE_SYSTEM},
};
// "readOnly", "hidden", "system", those of `attributes` in this order.
std::vector<std::string> AttributeNames(std::uint32_t attributes);

// A file planted on the host. Paths carry folder tokens (%system%, %temp%, ...).
struct FileSpec {
  std::string path;
  bool native = false;                 // the 64-bit view of a 64-bit host
  std::optional<std::string> content;  // exact bytes; otherwise `size` bytes of filler
  std::uint32_t size = 0;
  Lock lock = Lock::None;              // held open by a program the cleaner leaves alone
  std::uint32_t attributes = 0;        // READONLY, HIDDEN and SYSTEM as planted
  bool folder = false;                 // a folder at this path, not a file
  std::string junction;                // a junction to this folder (tokens)
  std::string link;                    // a file link to this file (tokens); simulated host only
  std::string hardLink;                // a second name of this planted file (tokens)
};

struct ValueSpec {
  std::string name;  // "" is the key's default value
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct KeySpec {
  std::string root;  // HKCR, HKCU or HKLM
  std::string path;  // below the root
  bool native = false;
  std::vector<ValueSpec> values;
  // A registry link to this key (root and path), when set: the key holds no values.
  std::string linkRoot, linkPath;
};

struct ProcessSpec {
  std::string image;  // image name, no folder
  std::string label;  // the image, or "image#n" when several run under one name
  std::string fate;   // "ended", "alive", or "" when the scenario does not say
  bool native = false;  // a 64-bit program of a 64-bit host
};

// A file, key or value an expectation names, with what it must hold when it stays.
struct Ref {
  enum Kind { File, Key, Value } kind = File;
  std::string root;   // keys and values
  std::string path;   // file path with tokens, or key path below the root
  std::string value;  // value name
  bool native = false;
  std::optional<std::uint32_t> size;          // files
  std::optional<std::string> content;         // files
  std::optional<ValueSpec> data;              // values: type and bytes
  bool folder = false;                        // files: a folder is expected there
  std::optional<std::uint32_t> attributes;    // files: exactly these of kAttributeMask
  bool link = false;  // keys: a registry link, observed as itself and not followed
  std::string id() const;  // how the facts name it
};

struct Box {
  std::string text, title;
  std::uint32_t style = 0;
};

struct Pending {
  std::string from;
  std::optional<std::string> to;  // none: deleted at boot
};

// Another program's move after the run and before the reboot: it renames `folder` to
// `aside` and puts a junction to `junction` in its place.
struct Swap {
  std::string folder, aside, junction;  // tokens
};

struct Expectations {
  std::optional<std::vector<std::string>> ran;    // the routines, in chain order
  std::optional<std::vector<Box>> boxes;          // in order
  std::optional<std::vector<std::string>> debug;  // every debugger line, in order
  std::optional<int> exitCode;
  std::optional<std::vector<Pending>> pending;    // the boot-time list, in order
  std::vector<Ref> gone, stay;
  bool reboot = false;                            // afterReboot was given
  std::vector<Ref> rebootGone, rebootStay;
};

struct Scenario {
  std::string file;   // where it was read from
  std::string name;   // the file's stem unless given
  std::string about;
  std::string windows;  // a Wine version name
  bool host64 = false;
  std::string commandLine;  // %program% is the cleaner's own path
  bool cleanLibraries = true;
  bool administrator = true;  // the cleaner's token is a member of Administrators
  bool bootListRefused = false;  // Session Manager grants reading only: no boot-time entry is taken
  std::string windowsFolder;  // the host's Windows folder when not C:\Windows (simulated host only)
  std::vector<FileSpec> files;
  std::vector<KeySpec> keys;
  std::vector<ProcessSpec> processes;
  std::vector<Swap> beforeReboot;  // in order, after the run's facts are taken
  Expectations expect;
  bool onWine = true;  // false: the host cannot be made under Wine (reason in `about`)
};

Scenario Load(const std::string& file);
Scenario Parse(const std::string& text, const std::string& file);

// The cleaner's own path on every host, the one %program% stands for.
extern const char* const kProgramPath;

// ---- Paths and folders ----
// A host's folders by token name: windows, system, temp (ends with a backslash),
// profile, cache, drive ("C:").
using Folders = std::map<std::string, std::string>;
std::string Expand(const std::string& path, const Folders& folders);
// The longest folder a path begins with (ASCII case ignored) put back as its token;
// the rest is kept exactly.
std::string Tokenize(const std::string& path, const Folders& folders);
// A path as a file system reads it: no "\??\" prefix, runs of separators as one,
// tokenized, the rest in small letters. Two spellings of one file give one text.
std::string CanonicalPath(const std::string& path, const Folders& folders);

// ---- Runners ----
// Resets the simulated host and sets it up as the scenario says; `pids` gets each
// process's id by its label.
void SetUpOnSim(const Scenario& s, std::map<std::string, DWORD>& pids);
// Runs the cleaner on the simulated host set up as the scenario says and returns what
// was seen (the facts, normalized). `log` receives every operation of the run.
Json RunOnSim(const Scenario& s, std::vector<Op>* log = nullptr,
              std::vector<Op>* rebootLog = nullptr);
// What the Wine runner must plant, start, run and read back, every path with tokens.
Json Plan(const Scenario& s);
// Raw facts (paths as the host wrote them, with the host's folders) made comparable.
Json NormalizeFacts(const Json& raw);

// ---- Checking ----
// The first expectation the facts do not meet, as "what: expected X, got Y".
std::optional<std::string> FirstUnmet(const Scenario& s, const Json& facts);
// The first fact on which the two runners differ.
std::optional<std::string> FirstDisagreement(const Json& sim, const Json& wine);
// The routines that ran, read off the facts (probes and traces).
std::vector<std::string> RoutinesRan(const Json& facts);

}  // namespace sim::scenario
