// Randomised hosts for the simulated host: family artefacts, near-miss names, unrelated
// files, keys and processes, bystander programs whose names contain the family's, folders,
// junctions at every depth and links at the family's names, second names of other files,
// another program swapping a folder or a family key during the run, registry links below
// the family's keys, holders of every sharing kind, refusals, long, renamed and empty
// folders, library copies good, bad and of wrong sizes, leftover staging copies, drives
// that fill, tokens without administrator rights, runs nobody sees and failing calls. The
// family's names here are written out from what the family leaves on a host, not taken
// from the cleaner's tables, so a table that names too much is caught.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host.h"
#include "tests/u8.h"

namespace hc::random {

using win::HKEY;

// ---- Text ----
std::u16string Fold(std::u16string s);          // A-Z to a-z
std::u16string Canon(const std::u16string& p);  // folded, single separators, "\x" on C:
std::u16string W(const std::string& s);
using ::U8;
bool Under(const std::u16string& canonPath, const std::u16string& canonFolder);  // or is it

// ---- What the family leaves, by variant and folder ----
// The smx4pnp group (smx4pnp, xiaosos, anszxc and the v3 variants).
const std::vector<std::string>& SmxSystemFiles();
extern const std::vector<std::string> kSmxProfileFiles;  // in %profile%\Microsoft
extern const std::vector<std::string> kSmxCacheFiles;
// The ahnabc variant (also hgaaaa, ahnie, koking, 16rlkj).
extern const std::vector<std::string> kAhnabcSystemFiles;
extern const std::vector<std::string> kAhnabcTempFiles;
extern const char* const kAhnabcRootFile;  // at the root of the system folder's drive
// The CRESS variant's files (its autostart value is what gives it away).
extern const std::vector<std::string> kCressSystemFiles;
extern const std::vector<std::string> kCressTempFiles;
// The two libraries that come with an infected imm32.dll.
extern const std::vector<std::string> kImm32Companions;
// The family's names in a user's temporary folder, of both variants.
extern const std::vector<std::string> kTempFamilyFiles;
// Every name the family leaves in the system folder.
const std::vector<std::string>& SystemFamilyFiles();
// The family's programs, whole image names; rundll32.exe hosts its libraries.
extern const std::vector<std::string> kFamilyProgramNames;
bool FamilyProgram(const std::u16string& image);  // whole name, ASCII case folding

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

// The box a run without administrator rights shows, alone.
extern const char16_t* const kNeedsAdministrator;
constexpr win::UINT kNeedsAdministratorStyle = 0x40030;  // MB_OK | MB_ICONWARNING | MB_TOPMOST

// ---- The clean libraries of a healthy workstation, by generation ----
struct CleanLibraries {
  std::uint32_t imm32;    // exact
  std::uint32_t midimap;  // infected above this + 10000
  std::uint32_t lpk;
};
CleanLibraries CleanFor(const std::string& version);  // older, vista or win7 sizes

// ---- A random host ----
struct PlantedFile {
  std::u16string path;  // where it lies: no junction or link on the way
  std::uint32_t size;
  sim::Lock lock = sim::Lock::None;  // how another program holds it
  bool undeletable = false;
  bool unreadable = false;
  bool hidden = false;  // carries FILE_ATTRIBUTE_HIDDEN: a change of attributes shows
  bool readOnly = false;
  bool native = false;  // a path of the 64-bit view
  bool fits = true;     // the cleaner's own path for it fits in 259 characters (the
                        // temporary folder adds a second backslash)
};
// A folder at a name that is a file's on a sound host.
struct PlantedFolder {
  std::u16string path;
  bool withFile = false;  // holds a file of its own
};
// A junction (folder) or file link at `path`, leading to the native path `target`. Made
// before any file: what is planted below a junction lies at its target.
struct PlantedLink {
  std::u16string path;
  std::u16string target;
  bool junction;
};
// A second name where a user can write: at a family name, of someone else's file; or
// beside a family file, of that file.
struct PlantedHardLink {
  std::u16string path;      // the new name
  std::u16string existing;  // the file it names too, planted among the files
};
// Another program's move during the run, as a user may make in a folder of his: right
// after one of the cleaner's calls it renames `folder`, on the way to a family file, to
// `aside` and puts a junction to `target`, where a file of the same name lies, in its
// place. Which call: the run decides, from `moment`, among the calls naming a path below
// the folder (and the two after each), or among all calls when `anyCall`.
struct PlantedSwap {
  std::u16string folder, aside, target;
  std::uint32_t moment;
  bool anyCall;
};
// A registry link below a family key, to someone else's key, which has a value and a
// subkey with a value of its own.
struct PlantedRegistryLink {
  HKEY root;
  std::u16string path;
  HKEY targetRoot;
  std::u16string target;
};
// Another program's move during the run, as a user may make with a key he can write:
// right after one of the cleaner's calls it deletes the plain key `key` of the family's
// tree `tree` (the tree itself or a key below it), with all below it, and puts a link to
// someone else's key `target` at its name; that key has a value, and maybe a subkey with
// a value of its own. Which call: the run decides, from `moment`, among the registry calls
// (and the two after each), or among all calls when `anyCall`.
struct PlantedKeySwap {
  HKEY root;
  std::u16string tree, key;
  HKEY targetRoot;
  std::u16string target;
  bool targetHasSubkey;
  std::uint32_t moment;
  bool anyCall;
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
// Another user's profile in the machine's profile list: its folder (on C: or another
// drive), its hive loaded or not, or a folder that is a junction to someone else's.
struct PlantedProfile {
  std::u16string sid, folder;
  bool loaded = false;
  bool behindLink = false;  // `folder` is a junction to `linkTarget`
  std::u16string linkTarget;
};
struct PlantedProcess {
  std::u16string image;
  bool unkillable;
  bool native64 = false;  // a 64-bit program of a 64-bit host: never the family's
  bool guarded = false;   // another account's: it opens only with SeDebugPrivilege
};
// Another program's move during the run: the planted process ends by itself and a
// program of another maker takes its id, after the cleaner's `moment`-th process call.
struct PlantedReuse {
  std::size_t process;  // index into RandomHost::processes
  std::uint32_t moment;
  std::u16string newcomer;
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
  // The host's folders (the system folder as the cleaner sees it, the temporary folder
  // with its trailing backslash), and whether the platform delivers each.
  std::u16string windowsDir = u"C:\\Windows";
  std::u16string systemDir = u"C:\\Windows\\system32";
  std::u16string tempDir = u"C:\\Users\\user\\AppData\\Local\\Temp\\";
  std::u16string profileDir = u"C:\\Users\\user";
  std::u16string cacheDir = u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
  bool windowsDelivered = true, systemDelivered = true, tempDelivered = true,
       profileDelivered = true, cacheDelivered = true;
  bool administrator = true;
  // Who sees the run's boxes: a user's desktop, or (a service, the system account,
  // session 0 from Vista on) nobody, and then whoever is at the console session.
  bool stationVisible = true;
  win::DWORD session = 1, consoleSession = 1;
  std::optional<std::u16string> ownImage;  // the cleaner's own file name, when not its usual one
  std::vector<PlantedLink> links;
  std::vector<PlantedFolder> folders;
  std::vector<PlantedFile> files;
  std::vector<PlantedHardLink> hardLinks;
  std::optional<PlantedSwap> swap;
  std::vector<PlantedValue> values;
  std::vector<PlantedKey> keys;
  std::vector<PlantedRegistryLink> registryLinks;
  std::optional<PlantedKeySwap> keySwap;
  std::vector<PlantedProcess> processes;
  std::vector<PlantedProfile> profiles;  // other users of the PC
  std::optional<PlantedReuse> reuse;
  std::vector<Fault> faults;
  // Room left on the system folder's drive once the host is planted (none: room for
  // everything), and whether a copy that runs out of it deletes what it wrote.
  std::optional<std::uint32_t> freeSpace;
  bool failedCopiesRemoved = false;
  bool refusals = false;  // something was planted that the host will not let go
};

// The folders below a profile the cleaner takes for another user's temporary and cache
// folders: the runner's own below its profile where they lie there, else the
// generation's; and those the user's loaded hive names.
std::vector<std::u16string> OtherTempFolders(const RandomHost& h, const PlantedProfile& p);
std::vector<std::u16string> OtherCacheFolders(const RandomHost& h, const PlantedProfile& p);

// `forWine`: only what a Wine prefix can stand for (no refusals, faults, links, tokens or
// folders of its own, holders that only read or share nothing), on the usual folders.
RandomHost Generate(std::uint32_t seed, bool forWine = false);
// Resets the simulated host and the cleaner's process records, then plants the host.
// Every file's bytes name where it was planted and whether a user may write there. The
// swaps are no part of the planted host: they happen during a run (see the oracle), but
// the key a key swap links to is planted.
void Plant(const RandomHost& h);
// Where only administrators write: the Windows folder (the real one) and the system
// folder, with all below them. Takes a canonical native path.
bool AdministratorsOnly(const RandomHost& h, const std::u16string& canonNative);
// The bytes of a file planted where a user may write begin with this.
extern const char* const kUserBytes;
std::string Bytes(const std::u16string& path, std::uint32_t size, bool user);
// The canonical native form of a path the cleaner names: its system32 is SysWOW64 on a
// 64-bit host.
std::u16string NativePath(const RandomHost& h, const std::u16string& path);
// A description of the host that reproduces a failure.
std::string Describe(const RandomHost& h);
// A host made with forWine, as a scenario file with no expectations: both runners must
// agree on it fact by fact.
std::string ToScenario(const RandomHost& h);

}  // namespace hc::random
