// Randomised hosts: the generator. The platform, its folders and seat, the registry,
// the programs, failing calls and other users come from here; the file system's sections
// from their planters beside.
#include <algorithm>

#include "tests/random/planting.h"

namespace hc::random {

namespace {
// Programs of other makers, some of whose names hold a family name inside them.
const std::vector<std::string> kOtherProcesses = {
    "explorer.exe", "svchost.exe", "v3zx.exe", "ahnab.exe", "rundll.exe", "nvsvc.ex", "ma1.exe",
    "koki.exe", "AH.EX", "winlogon.exe", "hgaaa.exe", "Noah.exe", "yeah.exe", "cv3zxc.exe",
    "av3zxc.exe.bak", "myrundll32.exe", "rundll32.exe.old", "16rlkj.exe2", "ahnabc.exe.mui",
    "xnvsvc.exe", "tt[1].exe~", "koking.exe.tmp"};
const std::vector<std::string> kRunOthers = {"Skype", "V3sos2", "smx4pnpx", "ctfmon", "AEV3so"};

const char* const kVersions[] = {"win2k",   "winxp", "winxp64",   "win2003", "vista", "win2008",
                                 "win7",    "win2008r2", "win8",  "win81",   "win10"};
const char* const kFaultable[] = {"DeleteFileW", "CopyFileW", "MoveFileExW", "MoveFileW", "RegOpenKeyExW",
                                  "RegDeleteValueW", "RegEnumKeyExW", "RegQueryValueExW", "OpenProcess",
                                  "TerminateProcess",
                                  "CreateToolhelp32Snapshot", "Process32NextW", "SHFileOperationW",
                                  "SetFileAttributesW", "PathFileExistsW", "GetFileAttributesW", "GetVersionExW",
                                  "SHGetSpecialFolderLocation", "SHGetMalloc", "GetTempPathW",
                                  "GetSystemDirectoryW", "GetWindowsDirectoryW", "GetSystemWow64DirectoryW",
                                  "CreateFileW", "GetFileInformationByHandle", "NtSetInformationFile",
                                  "GetFileAttributesExW", "NtDeleteKey", "GetProcessTimes", "OpenProcessToken",
                                  "AdjustTokenPrivileges", "LoadLibraryExW"};

std::u16string LongFolder(char16_t drive, size_t length, bool trailing) {
  std::u16string f = std::u16string(1, drive) + u":\\";
  while (f.size() < length - (trailing ? 1 : 0)) f += (f.size() % 9 == 0) ? u'\\' : u'd';
  if (f.back() == u'\\') f.back() = u'd';
  if (trailing) f += u'\\';
  return f;
}

// The platform: its version, bits and the command line.
void ChooseSystem(Planting& g) {
  RandomHost& h = g.h;
  h.version = Pick(g, kVersions);
  h.host64 = h.version == "winxp64" || (h.version != "win2k" && h.version != "winxp" && Chance(g, 30));
  h.commandLine = Chance(g, 50)   ? u"HaesolClear.exe /hide"
                  : Chance(g, 50) ? u"HaesolClear.exe"
                                  : u"\"C:\\x y\\HaesolClear.exe\" /HiDe x";
}

// Folders: mostly the usual ones; sometimes long near their limits, renamed, or not
// delivered by the platform. Wine has its own folders, and grants everything. Then the
// token and the cleaner's own name.
void ChooseFolders(Planting& g) {
  RandomHost& h = g.h;
  const bool sim = g.sim;
  if (sim && Chance(g, 12)) {
    h.windowsDir = Chance(g, 60) ? u"C:\\WINNT" : u"D:\\Windows";
    h.systemDir = h.windowsDir + u"\\system32";
  } else if (sim && !h.host64 && Chance(g, 6)) {
    // A 64-bit Windows keeps its 32-bit system folder beside system32, by name.
    h.systemDir = LongFolder(u'C', 234 + g.rng() % 14, false);
  }
  if (sim && !h.host64 && Chance(g, 2)) h.windowsDelivered = false;
  if (sim && Chance(g, 2)) h.systemDelivered = false;
  if (sim && Chance(g, 4)) h.tempDelivered = false;
  else if (sim && Chance(g, 10)) h.tempDir = LongFolder(u'C', 246 + g.rng() % 8, true);
  if (sim && Chance(g, 10)) h.profileDelivered = false;
  else if (sim && Chance(g, 15)) h.profileDir = LongFolder(u'C', 226 + g.rng() % 14, false);
  else if (sim && Chance(g, 4)) h.profileDir = u"C:\\Users\\roam", g.profileMoved = true;
  if (sim && Chance(g, 8)) h.cacheDelivered = false;
  else if (sim && Chance(g, 12)) h.cacheDir = LongFolder(u'C', 244 + g.rng() % 10, false);
  if (sim && Chance(g, 4)) h.administrator = false;
  if (sim && Chance(g, 3)) h.ownImage = W(Chance(g, 70) ? Pick(g, kFamilyProgramNames) : "rundll32.exe");
}

// What the later sections need of the chosen folders: the family's names a user can
// write, and the folders of someone else that links lead to.
void NameUserFamily(Planting& g) {
  const RandomHost& h = g.h;
  const std::u16string root = h.systemDir.substr(0, 2);
  g.victimFolders = {u"C:\\Users\\victim\\Documents", u"C:\\Windows\\Fonts", h.windowsDir + u"\\system32",
                     u"C:\\Elsewhere"};
  for (const auto& n : kTempFamilyFiles) g.userFamily.push_back(h.tempDir + W(n));
  for (const auto& n : kSmxProfileFiles) g.userFamily.push_back(h.profileDir + u"\\Microsoft\\" + W(n));
  for (const auto& n : kSmxCacheFiles) g.userFamily.push_back(h.cacheDir + u"\\" + W(n));
  g.userFamily.push_back(root + u"\\" + W(kAhnabcRootFile));
}

// Which libraries are infected is known early: folders and stale files at their copies'
// names matter most where a restoration will look for a copy.
void ChooseInfectedLibraries(Planting& g) {
  const std::set<std::string> workstations = {"win2k", "winxp", "winxp64", "vista", "win7"};
  g.judged = workstations.count(g.h.version) && g.h.systemDelivered;
  for (bool& infected : g.infectedLib) infected = Chance(g, g.judged ? 16 : 30);
  g.anyInfected = g.infectedLib[0] || g.infectedLib[1] || g.infectedLib[2];
}

// Registry: the family's values and keys, others' beside them, and links below the
// family's keys to someone else's.
void PlantRegistry(Planting& g) {
  RandomHost& h = g.h;
  auto value = [&](HKEY root, const std::u16string& key, const std::u16string& name) {
    h.values.push_back({root, key, name});
  };
  for (int i = 0, n = static_cast<int>(g.rng() % 5); i < n; ++i)
    value(Chance(g, 70) ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE, kRunKey,
          W(Chance(g, 60) ? Pick(g, kUserRunFamily) : Pick(g, kRunOthers)));
  if (Chance(g, 20)) value(win::HKEY_LOCAL_MACHINE, kRunKey, W(Pick(g, kMachineRunFamily)));
  if (Chance(g, 15)) value(win::HKEY_LOCAL_MACHINE, kHooks, kHookFamily);
  if (Chance(g, 15)) value(win::HKEY_LOCAL_MACHINE, kHooks, u"{AEB6717E-7E19-11D0-97EE-00C04FD91972}");
  if (Chance(g, 12)) value(win::HKEY_LOCAL_MACHINE, kPolicyRun, Chance(g, 70) ? u"CRESS" : u"CRESS2");
  std::vector<std::pair<HKEY, std::u16string>> familyKeys;  // the family's, for links below them
  auto key = [&](HKEY root, const std::u16string& path, bool family = false) {
    PlantedKey k{root, path};
    if (g.sim && Chance(g, 5)) k.denyDelete = true, h.refusals = true;
    if (g.sim && Chance(g, 3)) k.denyFullAccess = true, h.refusals = true;
    h.keys.push_back(k);
    if (family) familyKeys.push_back({root, path});
  };
  if (Chance(g, 20)) {
    const std::u16string npf = std::u16string(kServices) + u"\\NPF";
    key(win::HKEY_LOCAL_MACHINE, npf, true);
    for (int i = 0, n = static_cast<int>(g.rng() % 4); i < n; ++i)
      key(win::HKEY_LOCAL_MACHINE,
          npf + u"\\" + W(Pick(g, std::vector<std::string>{"Enum", "Parameters", "Security"})) +
              (Chance(g, 50) ? u"\\Deep\\Er" : u""),
          true);
  }
  if (Chance(g, 10)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\NPF2");
  if (Chance(g, 10)) key(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF");
  // The family's class keys, sometimes with subkeys, as a real COM class and helper
  // object have.
  if (Chance(g, 12))
    key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kBhoSmx + (Chance(g, 30) ? u"\\Sub" : u""), true);
  if (Chance(g, 12))
    key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kAhnabcId + (Chance(g, 30) ? u"\\Sub\\Deeper" : u""),
        true);
  if (Chance(g, 12))
    key(win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId + (Chance(g, 30) ? u"\\InprocServer32" : u""),
        true);
  if (Chance(g, 20)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\{11111111-2222-3333-4444-555555555555}");
  if (Chance(g, 20)) key(win::HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}");
  if (Chance(g, 10)) key(win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId + u"x\\InprocServer32");
  for (const auto& [root, path] : familyKeys) {
    if (!g.sim || !Chance(g, 25)) continue;
    const bool machine = Chance(g, 60);
    const std::u16string target = (machine ? u"SOFTWARE\\Victim\\Linked" : u"Software\\Victim\\Linked") +
                                  W(std::to_string(h.registryLinks.size()));
    h.registryLinks.push_back(
        {root, path + u"\\Shortcut", machine ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER, target});
  }
}

// Programs: the family's, others', and bystanders whose names hold a family name.
void PlantProcesses(Planting& g) {
  RandomHost& h = g.h;
  for (int i = 0, n = static_cast<int>(g.rng() % 6); i < n; ++i) {
    const bool family = Chance(g, 50);
    std::u16string image = W(family ? Pick(g, kFamilyProgramNames) : Pick(g, kOtherProcesses));
    if (family && Chance(g, 10)) image = u"rundll32.exe";
    if (Chance(g, 20)) image = W(Chance(g, 50) ? "X" : "") + Fold(image) + W(Chance(g, 50) ? ".bak" : "");
    h.processes.push_back({image, g.sim && Chance(g, 10)});
  }
  if (Chance(g, 3))
    for (int i = 0; i < 12; ++i) h.processes.push_back({Chance(g, 20) ? u"RunDll32.exe" : u"rundll32.exe", false});
}

// A drive that fills: the restorations' copies may be cut, midimap's and lpk's too.
void FillDrive(Planting& g) {
  RandomHost& h = g.h;
  if (!g.sim || !Chance(g, g.anyInfected ? 15 : 4)) return;
  h.freeSpace = Chance(g, 30) ? 400000 + g.rng() % 100000 : g.rng() % (Chance(g, 50) ? 40000 : 150000);
  h.failedCopiesRemoved = Chance(g, 50);
  if (*h.freeSpace < 400000) h.refusals = true;
}

// Failing calls: any, and the ones the restorations and the boot-time list rely on.
void PlantFaults(Planting& g) {
  RandomHost& h = g.h;
  auto fault = [&](const std::string& name, int countdown, bool persistent) {
    h.faults.push_back(Fault{name, countdown, persistent});
    h.refusals = true;
  };
  if (!g.sim) return;
  for (int i = 0, n = Chance(g, 30) ? static_cast<int>(1 + g.rng() % 2) : 0; i < n; ++i)
    fault(Pick(g, kFaultable), static_cast<int>(1 + g.rng() % 300), Chance(g, 30));
  if (Chance(g, 5)) fault("CopyFileW", static_cast<int>(1 + g.rng() % 3), Chance(g, 30));
  if (Chance(g, 5)) fault("MoveFileExW", static_cast<int>(1 + g.rng() % 4), Chance(g, 40));
  if (Chance(g, 3)) fault("MoveFileW", 1, true);
  if (h.host64 && Chance(g, 4)) fault("GetSystemWow64DirectoryW", 1, true);
  if (Chance(g, 3)) fault("GetVersionExW", 1, Chance(g, 50));  // the host does not tell its version
  if (Chance(g, 1)) fault(Chance(g, 50) ? "AllocateAndInitializeSid" : "CheckTokenMembership", 1, false);
}

// A run nobody sees: a service's station, or session 0 from Vista on. Its boxes go to
// the console session through the system folder's wtsapi32.dll, so only where there is
// one to send them to: not on Windows 2000, nor where the system folder is not named or
// so long that the library's full name does not fit a path.
void ChooseSeat(Planting& g) {
  RandomHost& h = g.h;
  const bool vistaOn = h.version != "win2k" && h.version.rfind("winxp", 0) != 0 && h.version != "win2003";
  const bool wtsApiNamed = h.systemDelivered && h.systemDir.size() + 13 < win::MAX_PATH;
  if (!g.sim || h.version == "win2k" || !wtsApiNamed || !Chance(g, 15)) return;
  h.stationVisible = vistaOn && Chance(g, 30);
  h.session = 0;
  h.consoleSession = static_cast<win::DWORD>(vistaOn ? 1 + g.rng() % 3 : g.rng() % 2);
  // A failing look-up of that library leaves the run no box anywhere, so nothing to read
  // the run's report from: the seats' own table covers those calls failing.
  h.faults.erase(std::remove_if(h.faults.begin(), h.faults.end(),
                                [](const Fault& f) {
                                  return f.name == "GetSystemDirectoryW" || f.name == "LoadLibraryExW";
                                }),
                 h.faults.end());
}

// Other users of the PC, whose folders hold the family's files too: logged on or not,
// on another drive, or behind a link to someone else's folder.
void PlantProfiles(Planting& g) {
  RandomHost& h = g.h;
  if (!g.sim || !Chance(g, 25)) return;
  const char16_t* const folders[] = {u"C:\\Users\\hana", u"C:\\Users\\mina", u"D:\\Profiles\\jun"};
  for (int i = 0, n = static_cast<int>(1 + g.rng() % 2); i < n; ++i) {
    PlantedProfile p;
    p.sid = u"S-1-5-21-7-7-7-" + W(std::to_string(1001 + i));
    p.folder = folders[(i + g.rng()) % std::size(folders)];
    if (std::any_of(h.profiles.begin(), h.profiles.end(), [&](const auto& o) { return o.folder == p.folder; }))
      continue;
    p.loaded = Chance(g, 50);
    if (Chance(g, 15)) {
      p.behindLink = true;
      p.linkTarget = u"C:\\Users\\victim\\moved" + W(std::to_string(i));
      h.links.push_back({p.folder, p.linkTarget, true});
    }
    h.profiles.push_back(p);
    // A logged-on user's autostart values and classes, the family's and a neighbour's.
    if (p.loaded && Chance(g, 50)) {
      const std::u16string run = p.sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
      for (int k = 0, n = static_cast<int>(1 + g.rng() % 3); k < n; ++k)
        h.values.push_back({win::HKEY_USERS, run, W(Chance(g, 60) ? Pick(g, kUserRunFamily) : Pick(g, kRunOthers))});
      if (Chance(g, 30))
        h.keys.push_back({win::HKEY_USERS, p.sid + u"_Classes\\CLSID\\" + kAhnabcId + u"\\InprocServer32"});
    }
    std::vector<std::u16string> names;
    for (const auto& n : kSmxProfileFiles) names.push_back(p.folder + u"\\Microsoft\\" + W(n));
    for (const auto& f : OtherTempFolders(h, p))
      for (const auto* list : {&kAhnabcTempFiles, &kCressTempFiles})
        for (const auto& n : *list) names.push_back(f + u"\\" + W(n));
    for (const auto& f : OtherCacheFolders(h, p))
      for (const auto& n : kSmxCacheFiles) names.push_back(f + u"\\" + W(n));
    for (int k = 0, files = static_cast<int>(1 + g.rng() % 3); k < files; ++k)
      if (PlantedFile* f = PlantFile(g, Pick(g, names), 1500)) f->hidden = f->hidden || p.behindLink;
  }
}

// Programs that are not what their listed name says: 64-bit ones, another account's,
// and an id handed out again during the run.
void PlantProcessTwists(Planting& g) {
  RandomHost& h = g.h;
  if (!g.sim) return;
  for (auto& p : h.processes) {
    p.native64 = h.host64 && Chance(g, 10);
    p.guarded = Chance(g, 10);
  }
  if (!h.processes.empty() && Chance(g, 20))
    h.reuse = PlantedReuse{g.rng() % h.processes.size(), 1 + static_cast<std::uint32_t>(g.rng() % 60),
                           W(Pick(g, Chance(g, 50) ? kFamilyProgramNames : kOtherProcesses))};
}

// Another program's swap of a plain family key for a link during the run: any key of a
// family tree the host carries, from the tree's own key down to a planted one. Drawn last,
// so that a seed's host is otherwise the one it was before there were key swaps.
void PlantKeySwap(Planting& g) {
  RandomHost& h = g.h;
  if (!g.sim || !Chance(g, 10)) return;
  std::vector<std::pair<HKEY, std::u16string>> trees = {
      {win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\NPF"},
      {win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kBhoSmx},
      {win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kAhnabcId},
      {win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId}};
  for (const auto& p : h.profiles) trees.push_back({win::HKEY_USERS, p.sid + u"_Classes\\CLSID\\" + kAhnabcId});
  std::vector<PlantedKeySwap> choices;
  for (const auto& k : h.keys)
    for (const auto& [root, tree] : trees) {
      if (k.root != root || !Under(Fold(k.key), Fold(tree))) continue;
      for (size_t end = tree.size();; end = k.key.find(u'\\', end + 1)) {
        choices.push_back({root, tree, k.key.substr(0, end)});
        if (end >= k.key.size()) break;
      }
    }
  if (choices.empty()) return;
  PlantedKeySwap swap = Pick(g, choices);
  const bool machine = Chance(g, 60);
  swap.targetRoot = machine ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER;
  swap.target = machine ? u"SOFTWARE\\Victim\\Swapped" : u"Software\\Victim\\Swapped";
  swap.targetHasSubkey = Chance(g, 50);
  swap.moment = static_cast<std::uint32_t>(g.rng());
  swap.anyCall = Chance(g, 30);
  h.keySwap = swap;
}
}  // namespace

RandomHost Generate(std::uint32_t seed, bool forWine) {
  Planting g{std::mt19937(seed), !forWine};
  g.h.seed = seed;
  ChooseSystem(g);
  ChooseFolders(g);
  NameUserFamily(g);
  PlantLinks(g);
  PlantVictims(g);
  PlantFoldersAtFamilyNames(g);
  ChooseInfectedLibraries(g);
  PlantFolderAtCopies(g);
  PlantFamilyFiles(g);
  PlantSecondNames(g);
  PlantBystanders(g);
  PlantLibraries(g);
  PlantRegistry(g);
  PlantProcesses(g);
  PlantSwap(g);
  FillDrive(g);
  PlantFaults(g);
  ChooseSeat(g);
  PlantProfiles(g);
  PlantProcessTwists(g);
  PlantKeySwap(g);
  if (!g.h.administrator) g.h.refusals = true;
  return std::move(g.h);
}

}  // namespace hc::random
