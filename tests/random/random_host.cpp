// Randomised hosts: what the family leaves on a host, and the generator.
#include "tests/random/random_host.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

namespace hc::random {

// ---- Text ----
std::u16string Fold(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return s;
}
// Folded, single separators: the form the host compares names in.
std::u16string Canon(const std::u16string& path) {
  std::u16string out;
  for (char16_t c : Fold(path)) {
    if (c == u'/') c = u'\\';
    if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
    out += c;
  }
  if (!out.empty() && out.back() == u'\\' && out.size() > 3) out.pop_back();
  if (!out.empty() && out[0] == u'\\') out = u"c:" + out;  // the current drive
  return out;
}
bool Under(const std::u16string& path, const std::u16string& folder) {
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == u'\\');
}
std::string Two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }
std::u16string W(const std::string& s) { return sim::utf16(s); }
std::string U8(const std::u16string& s) { return sim::utf8(s); }

// ---- What the family leaves, by variant and folder ----
const std::vector<std::string>& SmxSystemFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"anhzxc.exe", "slnij.exe", "uhdtm.exe", "xcvaver0.dll", "xiaosos.exe",
                                  "xiaodll0.dll", "xiaodll1.dll"};
    for (int i : {1, 4}) n.push_back("anszxc" + Two(i) + ".dll");
    for (int i = 7; i < 99; ++i) n.push_back("anszxc" + Two(i) + ".dll");
    for (std::string v : {"v3", "fv3", "ev3", "aev3", "bev3"}) {
      n.push_back(v + "zxc.exe");
      for (int i = 3; i < 99; ++i) n.push_back(v + "szxc" + Two(i) + ".dll");
    }
    return n;
  }();
  return names;
}
const std::vector<std::string> kSmxProfileFiles = {
    "smx4pnp.dll",     "smax2e8c0.tmp",   "v3smx4pnp.dll",  "v3smx4pnp.log",  "fv3smx4pnp.dll",
    "fv3smx4pnp.log",  "ev3smx4pnp.dll",  "ev3smx4pnp.log", "aev3smx4pnp.dll", "aev3smx4pnp.log",
    "bev3smx4pnp.dll", "bev3smx4pnp.log"};
const std::vector<std::string> kSmxCacheFiles = {"ma[1].exe", "tt[1].exe"};
const std::vector<std::string> kAhnabcSystemFiles = {
    "ahnabc.exe", "ahnabc0.dll", "hgaaaa0.dll", "aaaaie0.dll", "ahnie0.dll",  "hgaaaa.exe",
    "vacantio.abc.def.hij", "koie0.dll", "koking.exe", "koking0.dll", "koking1.dll", "koking2.dll"};
const std::vector<std::string> kAhnabcTempFiles = {"ah.exe", "ah1.rar"};
const char* const kAhnabcRootFile = "16rlkj.exe";
const std::vector<std::string> kCressSystemFiles = {"CRESS.com", "NWCWorkstationfd.d11", "snss.ini"};
const std::vector<std::string> kCressTempFiles = {"105703_fer.temp"};
const std::vector<std::string> kImm32Companions = {"ole.dll", "kb6.dll"};
const std::vector<std::string>& SystemFamilyFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = SmxSystemFiles();
    for (const auto* list : {&kAhnabcSystemFiles, &kCressSystemFiles, &kImm32Companions})
      n.insert(n.end(), list->begin(), list->end());
    return n;
  }();
  return names;
}
const std::vector<std::string> kTempFamilyFiles = {"ah.exe", "ah1.rar", "105703_fer.temp"};

// Names close to the family's that no cure may touch.
const std::vector<std::string> kNearMisses = {
    "anszxc00.dll", "anszxc02.dll", "anszxc03.dll", "anszxc05.dll", "anszxc06.dll", "anszxc99.dll",
    "anszxc100.dll", "anszxc7.dll", "v3szxc00.dll", "v3szxc02.dll", "v3szxc99.dll", "bev3szxc100.dll",
    "xiaodll2.dll", "xcvaver1.dll", "NWCWorkstationfd.dll", "CRESS.exe", "snss.txt", "koking3.dll",
    "ahnabc1.dll", "vacantio.abc.def", "imm32.dll.bak2", "kb7.dll", "ole32.dll", "lpk32.dl",
    "cv3zxc.exe", "smx4pnp.dll", "ah.exe.txt", "16rlkj.exe", "midimap.dll.hx", "lpk.dll.hx"};
const std::vector<std::string> kUnrelated = {"kernel32.dll", "user32.dll", "notepad.exe", "setup.log",
                                             "drivers\\etc\\hosts", "config\\SYSTEM"};
const std::vector<std::string> kUnrelatedForWine = {"setup.log", "oemsetup.inf", "report.txt",
                                                    "drivers\\backup.dat"};

const std::vector<std::string> kFamilyProgramNames = {
    "nvsvc.exe", "xiaosos.exe", "anhzxc.exe", "ma[1].exe", "tt[1].exe", "slnij.exe", "uhdtm.exe",
    "fv3zxc.exe", "v3zxc.exe", "ev3zxc.exe", "aev3zxc.exe", "bev3zxc.exe", "ahnabc.exe", "ah.exe",
    "hgaaaa.exe", "16rlkj.exe", "koking.exe"};
// Programs of other makers, some of whose names hold a family name inside them.
const std::vector<std::string> kOtherProcesses = {
    "explorer.exe", "svchost.exe", "v3zx.exe", "ahnab.exe", "rundll.exe", "nvsvc.ex", "ma1.exe",
    "koki.exe", "AH.EX", "winlogon.exe", "hgaaa.exe", "Noah.exe", "yeah.exe", "cv3zxc.exe",
    "av3zxc.exe.bak", "myrundll32.exe", "rundll32.exe.old", "16rlkj.exe2", "ahnabc.exe.mui",
    "xnvsvc.exe", "tt[1].exe~", "koking.exe.tmp"};

bool FamilyProgram(const std::u16string& image) {
  const std::string lower = U8(Fold(image));
  return std::find(kFamilyProgramNames.begin(), kFamilyProgramNames.end(), lower) != kFamilyProgramNames.end();
}

// ---- Registry: the family's values and keys ----
const char16_t* const kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::vector<std::string> kUserRunFamily = {"smx4pnp", "anhxox",     "nvsvc", "loopsos", "V3smx4pnp",
                                                 "FV3smx4pnp", "V3sos",   "FV3sos", "EV3sos", "AEV3sos",
                                                 "BEV3sos"};
const std::vector<std::string> kMachineRunFamily = {"smx4pnp", "nvsvc"};
const std::vector<std::string> kRunOthers = {"Skype", "V3sos2", "smx4pnpx", "ctfmon", "AEV3so"};
const char16_t* const kHooks = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks";
const char16_t* const kHookFamily = u"{C3D16072-2E1B-450B-B843-50EADDC8EB63}";
const char16_t* const kPolicyRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";
const char16_t* const kBho = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const char16_t* const kBhoSmx = u"{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";
const char16_t* const kAhnabcId = u"{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}";
const char16_t* const kServices = u"SYSTEM\\ControlSet001\\Services";
const char16_t* const kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char16_t* const kNeedsAdministrator = u"관리자 권한으로 실행해 주십시오.";

CleanLibraries CleanFor(const std::string& version) {
  if (version == "win2k" || version == "winxp" || version == "winxp64") return {110080, 18944, 22016};
  if (version == "vista") return {114688, 17408, 23552};
  return {118272, 16896, 26624};
}

const char* const kVersions[] = {"win2k",   "winxp", "winxp64",   "win2003", "vista", "win2008",
                                 "win7",    "win2008r2", "win8",  "win81",   "win10"};
const char* const kFaultable[] = {"DeleteFileW", "CopyFileW", "MoveFileExW", "MoveFileW", "RegOpenKeyExW",
                                  "RegDeleteKeyW", "RegDeleteKeyExW", "RegDeleteValueW", "RegEnumKeyExW",
                                  "RegQueryValueExW", "OpenProcess", "TerminateProcess",
                                  "CreateToolhelp32Snapshot", "Process32NextW", "SHFileOperationW", "_wfopen",
                                  "SetFileAttributesW", "PathFileExistsW", "GetFileAttributesW", "GetVersionExW",
                                  "SHGetSpecialFolderLocation", "SHGetMalloc", "GetTempPathW",
                                  "GetSystemDirectoryW", "GetWindowsDirectoryW", "GetSystemWow64DirectoryW",
                                  "CreateFileW", "GetFileInformationByHandle", "NtSetInformationFile",
                                  "GetFileAttributesExW", "NtDeleteKey", "GetProcessTimes", "OpenProcessToken",
                                  "AdjustTokenPrivileges", "LoadLibraryExW"};
// How another program may hold a file: without sharing, sharing read, as a mapped image,
// sharing everything.
const sim::Lock kHolds[] = {sim::Lock::Exclusive, sim::Lock::InUse, sim::Lock::Image, sim::Lock::SharesDelete};

// The folders a path passes through, below its drive's root ("C:\Users", ...).
std::vector<std::u16string> FoldersOnTheWay(const std::u16string& path) {
  std::vector<std::u16string> out;
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == u'\\' && path[i - 1] != u'\\') out.push_back(path.substr(0, i));
  return out;
}

std::u16string LongFolder(char16_t drive, size_t length, bool trailing) {
  std::u16string f = std::u16string(1, drive) + u":\\";
  while (f.size() < length - (trailing ? 1 : 0)) f += (f.size() % 9 == 0) ? u'\\' : u'd';
  if (f.back() == u'\\') f.back() = u'd';
  if (trailing) f += u'\\';
  return f;
}

std::u16string NativePath(const RandomHost& h, const std::u16string& path) {
  std::u16string c = Canon(path);
  if (!h.host64) return c;
  const std::u16string sys32 = Canon(h.windowsDir) + u"\\system32";
  if (Under(c, sys32)) c = Canon(h.windowsDir) + u"\\syswow64" + c.substr(sys32.size());
  return c;
}

bool AdministratorsOnly(const RandomHost& h, const std::u16string& canonNative) {
  return Under(canonNative, Canon(h.windowsDir)) || Under(canonNative, NativePath(h, h.systemDir));
}

const char* const kUserBytes = "user:";
std::string Bytes(const std::u16string& path, std::uint32_t size, bool user) {
  std::string out = (user ? kUserBytes : "admin:") + U8(path) + "#";
  out.resize(size, '.');
  return out;
}

namespace {
// The part of `folder` below `profile`, where it lies there and has plain names.
std::optional<std::u16string> SubBelow(const std::u16string& folder, const std::u16string& profile) {
  const std::u16string f = Canon(folder), p = Canon(profile);
  if (f.size() <= p.size() + 1 || !Under(f, p)) return std::nullopt;
  const std::u16string sub = f.substr(p.size() + 1);
  for (size_t start = 0; start <= sub.size();) {
    size_t end = sub.find(u'\\', start);
    if (end == std::u16string::npos) end = sub.size();
    const std::u16string name = sub.substr(start, end - start);
    if (name == u"." || name == u".." || name.find(u':') != std::u16string::npos) return std::nullopt;
    start = end + 1;
  }
  return sub;
}

bool VistaOn(const std::string& version) {
  return version != "win2k" && version.rfind("winxp", 0) != 0 && version != "win2003";
}

std::vector<std::u16string> OtherFolders(const RandomHost& h, const PlantedProfile& p, bool delivered,
                                         const std::u16string& own, const char16_t* vista, const char16_t* xp) {
  std::optional<std::u16string> sub;
  if (delivered && h.profileDelivered) sub = SubBelow(own, h.profileDir);
  std::vector<std::u16string> out = {p.folder + u"\\" + (sub ? *sub : VistaOn(h.version) ? vista : xp)};
  // The hive names the generation's folder (sim::addProfile).
  if (p.loaded) out.push_back(p.folder + u"\\" + (VistaOn(h.version) ? vista : xp));
  return out;
}
}  // namespace

std::vector<std::u16string> OtherTempFolders(const RandomHost& h, const PlantedProfile& p) {
  return OtherFolders(h, p, h.tempDelivered, h.tempDir, u"AppData\\Local\\Temp", u"Local Settings\\Temp");
}
std::vector<std::u16string> OtherCacheFolders(const RandomHost& h, const PlantedProfile& p) {
  return OtherFolders(h, p, h.cacheDelivered, h.cacheDir,
                      u"AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files",
                      u"Local Settings\\Temporary Internet Files");
}

RandomHost Generate(std::uint32_t seed, bool forWine) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto pick = [&](const auto& list) -> const auto& {
    return list[rng() % std::size(list)];
  };
  const bool sim = !forWine;
  RandomHost h;
  h.seed = seed;
  h.version = pick(kVersions);
  h.host64 = h.version == "winxp64" || (h.version != "win2k" && h.version != "winxp" && chance(30));
  h.commandLine = chance(50) ? u"HaesolClear.exe /hide" : chance(50) ? u"HaesolClear.exe" : u"\"C:\\x y\\HaesolClear.exe\" /HiDe x";

  // Folders: mostly the usual ones; sometimes long near their limits, renamed, or not
  // delivered by the platform. Wine has its own folders, and grants everything.
  if (sim && chance(12)) {
    h.windowsDir = chance(60) ? u"C:\\WINNT" : u"D:\\Windows";
    h.systemDir = h.windowsDir + u"\\system32";
  } else if (sim && !h.host64 && chance(6)) {
    // A 64-bit Windows keeps its 32-bit system folder beside system32, by name.
    h.systemDir = LongFolder(u'C', 234 + rng() % 14, false);
  }
  if (sim && !h.host64 && chance(2)) h.windowsDelivered = false;
  if (sim && chance(2)) h.systemDelivered = false;
  if (sim && chance(4)) h.tempDelivered = false;
  else if (sim && chance(10)) h.tempDir = LongFolder(u'C', 246 + rng() % 8, true);
  bool profileMoved = false;  // a profile folder that is itself a junction
  if (sim && chance(10)) h.profileDelivered = false;
  else if (sim && chance(15)) h.profileDir = LongFolder(u'C', 226 + rng() % 14, false);
  else if (sim && chance(4)) h.profileDir = u"C:\\Users\\roam", profileMoved = true;
  if (sim && chance(8)) h.cacheDelivered = false;
  else if (sim && chance(12)) h.cacheDir = LongFolder(u'C', 244 + rng() % 10, false);
  if (sim && chance(4)) h.administrator = false;
  if (sim && chance(3)) h.ownImage = W(chance(70) ? pick(kFamilyProgramNames) : "rundll32.exe");

  const std::u16string sys = h.systemDir, temp = h.tempDir, profile = h.profileDir, cache = h.cacheDir;
  const std::u16string root = sys.substr(0, 2);
  const std::u16string windows = h.windowsDir;

  // Junctions at the family's folders below what a user can write, and file links at its
  // names there, leading to someone else's files.
  std::set<std::u16string> taken;  // canonical native paths of what stands already
  auto linkAt = [&](const std::u16string& path) -> const PlantedLink* {
    const std::u16string c = Canon(path);
    for (const auto& l : h.links)
      if (l.junction ? Under(c, Canon(l.path)) : c == Canon(l.path)) return &l;
    return nullptr;
  };
  const std::u16string victimFolders[] = {u"C:\\Users\\victim\\Documents", u"C:\\Windows\\Fonts",
                                          windows + u"\\system32", u"C:\\Elsewhere"};
  if (profileMoved) h.links.push_back({profile, u"C:\\Users\\victim", true});
  // Every family name where a user can write, as the cleaner names it.
  std::vector<std::u16string> userFamily;
  for (const auto& n : kTempFamilyFiles) userFamily.push_back(temp + W(n));
  for (const auto& n : kSmxProfileFiles) userFamily.push_back(profile + u"\\Microsoft\\" + W(n));
  for (const auto& n : kSmxCacheFiles) userFamily.push_back(cache + u"\\" + W(n));
  userFamily.push_back(root + u"\\" + W(kAhnabcRootFile));
  // A folder a user may rename or replace by a link: none on the way to the Windows or
  // system folder or to another user's files, and none with a link of ours above or below
  // it.
  auto replaceable = [&](const std::u16string& folder) {
    const std::u16string c = Canon(folder);
    if (Under(Canon(windows), c) || Under(Canon(sys), c) || Under(u"c:\\users\\victim", c)) return false;
    for (const auto& l : h.links)
      if (Under(c, Canon(l.path)) || Under(Canon(l.path), c)) return false;
    return true;
  };
  if (sim && chance(12)) {
    std::vector<std::u16string> places;
    if (temp == RandomHost().tempDir) places.push_back(temp.substr(0, temp.size() - 1));
    if (cache == RandomHost().cacheDir) places.push_back(cache);
    if (h.profileDir.size() < 200) places.push_back(profile + u"\\Microsoft");
    if (!places.empty()) {
      const std::u16string place = pick(places);
      if (!linkAt(place)) h.links.push_back({place, pick(victimFolders), true});
    }
  }
  // A junction at any depth from the drive's root down to a family name.
  if (sim && chance(10)) {
    std::vector<std::u16string> places;
    for (const auto& folder : FoldersOnTheWay(pick(userFamily)))
      if (replaceable(folder)) places.push_back(folder);
    if (!places.empty()) {
      const std::u16string place = pick(places);
      std::vector<std::u16string> targets;
      // The user's folders below it still have names that fit where it leads.
      auto fitsThere = [&](const std::u16string& t) {
        for (const auto& f : {temp, profile, cache})
          if (Under(Canon(f), Canon(place)) && t.size() + f.size() - place.size() > 250) return false;
        return true;
      };
      for (const auto& t : victimFolders)
        if (!Under(Canon(t), Canon(place)) && !Under(Canon(place), Canon(t)) && fitsThere(t)) targets.push_back(t);
      if (!targets.empty()) h.links.push_back({place, pick(targets), true});
    }
  }
  if (sim && chance(8)) {
    for (int i = 0, n = static_cast<int>(1 + rng() % 2); i < n; ++i) {
      std::u16string path;
      switch (rng() % 4) {
        case 0: path = temp + W(pick(kTempFamilyFiles)); break;
        case 1: path = profile + u"\\Microsoft\\" + W(pick(kSmxProfileFiles)); break;
        case 2: path = cache + u"\\" + W(pick(kSmxCacheFiles)); break;
        default: path = root + u"\\" + W(kAhnabcRootFile); break;
      }
      if (path.size() > 259 || linkAt(path)) continue;
      const std::u16string target = chance(10) ? u"C:\\Users\\victim\\gone.doc"
                                               : pick(victimFolders) + u"\\" + W(chance(50) ? "thesis.doc" : "report.xls");
      h.links.push_back({path, target, false});
      taken.insert(NativePath(h, path));
    }
  }

  // Plants a file where it lies: below a junction that is its target.
  auto plant = [&](std::u16string path, std::uint32_t size) -> PlantedFile* {
    if (path.size() > 259) return nullptr;
    bool native = false;
    for (const auto& l : h.links) {
      const std::u16string c = Canon(path);
      if (l.junction && Under(c, Canon(l.path))) {
        path = l.target + c.substr(Canon(l.path).size());
        native = true;
      }
    }
    if (path.size() > 259) return nullptr;  // where the link leads, the name does not fit
    if (!taken.insert(native ? Canon(path) : NativePath(h, path)).second) return nullptr;
    PlantedFile f{path, size};
    f.native = native;
    if (chance(12)) f.lock = sim ? pick(kHolds) : chance(50) ? sim::Lock::InUse : sim::Lock::Exclusive;
    if (sim && chance(2)) f.undeletable = true, h.refusals = true;
    if (sim && chance(1)) f.unreadable = true, h.refusals = true;
    if (sim && chance(10)) f.hidden = true;
    if (sim && chance(4)) f.readOnly = true;
    h.files.push_back(f);
    return &h.files.back();
  };
  // The victims behind the links: someone else's files, hidden, which a change of
  // attributes made through a link would show.
  for (const auto& l : std::vector<PlantedLink>(h.links)) {
    if (l.junction) {
      std::vector<std::u16string> below;
      for (const auto& p : userFamily)
        if (Under(Canon(p), Canon(l.path))) below.push_back(p);
      for (int i = 0, n = static_cast<int>(1 + rng() % 2); i < n && !below.empty(); ++i)
        if (PlantedFile* f = plant(pick(below), 2500)) f->hidden = true;
    } else if (l.target != u"C:\\Users\\victim\\gone.doc" && taken.insert(Canon(l.target)).second) {
      PlantedFile f{l.target, 2222};
      f.native = true, f.hidden = true;
      h.files.push_back(f);
    }
  }

  // Folders at the names of family files and of library copies: someone else's.
  auto folderAt = [&](const std::u16string& path) {
    if (path.size() > 259 || linkAt(path) || !taken.insert(NativePath(h, path)).second) return;
    h.folders.push_back({path, chance(30) && path.size() + 10 <= 259});
  };
  if (chance(15)) {
    for (int i = 0, n = static_cast<int>(1 + rng() % 2); i < n; ++i) {
      switch (rng() % 5) {
        case 0: case 1: folderAt(sys + u"\\" + W(pick(SystemFamilyFiles()))); break;
        case 2: folderAt(temp + W(pick(kTempFamilyFiles))); break;
        case 3: folderAt(profile + u"\\Microsoft\\" + W(pick(kSmxProfileFiles))); break;
        default: folderAt(chance(50) ? cache + u"\\" + W(pick(kSmxCacheFiles)) : root + u"\\" + W(kAhnabcRootFile)); break;
      }
    }
  }
  // Which libraries are infected is known early: folders and stale files at their copies'
  // names matter most where a restoration will look for a copy.
  const std::set<std::string> workstations = {"win2k", "winxp", "winxp64", "vista", "win7"};
  const bool judged = workstations.count(h.version) && h.systemDelivered;
  bool infectedLib[3];
  for (bool& infected : infectedLib) infected = chance(judged ? 16 : 30);
  const bool anyInfected = infectedLib[0] || infectedLib[1] || infectedLib[2];
  if (chance(anyInfected ? 35 : 6)) {
    std::vector<std::u16string> localCopies = {u"imm32A.dll", u"imm32.dll.bak", u"imm32.dll.log",
                                               u"midimap32.dll", u"lpk32.dll", u"imm32.dll.new"};
    if (sim) localCopies.insert(localCopies.end(), {u"midimap.dll.new", u"lpk.dll.new"});
    const std::vector<std::u16string> keptCopies = {sys + u"\\dllcache\\imm32.dll", windows + u"\\imm32.dll",
                                                    windows + u"\\midimap.dll", windows + u"\\lpk.dll",
                                                    sys + u"\\imm32.hx"};
    if (sim && chance(50)) {
      folderAt(pick(keptCopies));
    } else {
      const std::u16string name = pick(localCopies);
      folderAt(sys + u"\\" + name);
      // No copy can be staged where a folder stands.
      if (name.size() > 4 && name.substr(name.size() - 4) == u".new") h.refusals = true;
    }
  }

  // Half the hosts with an infected library carry no family file, so that the chain
  // reaches the restorations in the first run, while other programs still hold files.
  const int familyCount = anyInfected && chance(50) ? 0 : static_cast<int>(rng() % 6);
  for (int i = 0; i < familyCount; ++i) {
    switch (rng() % 5) {
      case 0: case 1: plant(sys + u"\\" + W(pick(SystemFamilyFiles())), 1000 + rng() % 5000); break;
      case 2: plant(profile + u"\\Microsoft\\" + W(pick(kSmxProfileFiles)), 4000); break;
      case 3: {
        const std::u16string name = W(pick(kTempFamilyFiles));
        if (PlantedFile* f = plant(temp + name, 3000))
          f->fits = name == u"105703_fer.temp" || temp.size() + 1 + name.size() <= 259;
        break;
      }
      default: plant(cache + u"\\" + W(pick(kSmxCacheFiles)), 2000); break;
    }
  }
  if (chance(5)) plant(root + u"\\" + W(kAhnabcRootFile), 7000);
  // A folder the platform does not name leaves only the family's name below the drive's
  // root: someone else's file there.
  if (!h.profileDelivered && chance(50)) plant(u"C:\\Microsoft\\" + W(pick(kSmxProfileFiles)), 1500);
  if (!h.tempDelivered && chance(50)) plant(u"C:\\" + W(pick(kTempFamilyFiles)), 1500);
  if (!h.cacheDelivered && chance(50)) plant(u"C:\\" + W(pick(kSmxCacheFiles)), 1500);
  if (!h.systemDelivered && chance(50)) plant(u"C:\\" + W(pick(SmxSystemFiles())), 1500);
  // Second names, at family names where a user can write, of other files on the drive.
  if (sim && chance(8)) {
    for (int i = 0, n = static_cast<int>(1 + rng() % 2); i < n; ++i) {
      const std::u16string path = pick(userFamily);
      // The cleaner's own path for it fits (the temporary folder adds a second backslash).
      const bool doubled = Under(Canon(path), Canon(temp)) && Fold(path).find(u"105703_fer.temp") == std::u16string::npos;
      const bool fits = path.size() + (doubled ? 1 : 0) <= 259;
      if (!fits || linkAt(path) || taken.count(NativePath(h, path)) ||
          AdministratorsOnly(h, NativePath(h, path)))
        continue;
      const std::u16string existing =
          path.substr(0, 2) + u"\\Shared\\" + W(pick(std::vector<std::string>{"thesis.doc", "report.xls", "setup.dll"}));
      PlantedFile* f = plant(existing, 2345);
      if (!f) continue;
      f->hidden = true;
      taken.insert(NativePath(h, path));
      h.hardLinks.push_back({path, existing});
    }
  }
  // A family file with a second name of its own beside it: one CreateHardLinkW hides it
  // from a cleaner that must not change a file of two names.
  if (sim && chance(8)) {
    const std::u16string path = pick(userFamily);
    const std::u16string keep = path.substr(0, path.rfind(u'\\') + 1) + u"keep.bin";
    const bool doubled = Under(Canon(path), Canon(temp)) && Fold(path).find(u"105703_fer.temp") == std::u16string::npos;
    if (path.size() + (doubled ? 1 : 0) <= 259 && keep.size() <= 259 && !linkAt(path) && !linkAt(keep) &&
        !taken.count(NativePath(h, keep)) &&
        !AdministratorsOnly(h, NativePath(h, path)))
      if (PlantedFile* f = plant(path, 2600)) {
        taken.insert(NativePath(h, keep));
        h.hardLinks.push_back({keep, f->path});
      }
  }
  for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
    const std::u16string folder = pick(std::vector<std::u16string>{sys, temp, profile + u"\\Microsoft", cache, u"C:"});
    const std::string name = pick(kNearMisses);
    if (forWine && name == "ole32.dll") continue;  // Wine's own library: the host would not start
    plant(folder + (folder.back() == u'\\' ? u"" : u"\\") + W(name), 500);
  }
  // Under Wine the system folder's own libraries are the running system: unrelated files
  // there get names of their own.
  for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
    if (PlantedFile* f = plant(sys + u"\\" + W(forWine ? pick(kUnrelatedForWine) : pick(kUnrelated)), 800))
      f->hidden = f->hidden || (sim && chance(20));

  // The three libraries. On a workstation the tables describe: clean, or infected, with
  // or without clean copies, good and bad. Elsewhere of any size. Wine needs 16 KiB at
  // least to load one.
  const CleanLibraries clean = CleanFor(h.version);
  auto anySize = [&] { return forWine ? 16384 + rng() % 150000 : rng() % 200000; };
  struct Lib {
    std::u16string name;
    std::uint32_t clean, threshold;
    std::vector<std::u16string> sources;  // where the cleaner may take a clean copy
  };
  const Lib libs[] = {
      {u"imm32.dll", clean.imm32, 0,
       {sys + u"\\imm32A.dll", sys + u"\\imm32.dll.bak", sys + u"\\imm32.dll.log", sys + u"\\dllcache\\imm32.dll",
        windows + u"\\imm32.dll"}},
      {u"midimap.dll", clean.midimap, clean.midimap + 10000, {sys + u"\\midimap32.dll", windows + u"\\midimap.dll"}},
      {u"lpk.dll", clean.lpk, clean.lpk + 10000, {sys + u"\\lpk32.dll", windows + u"\\lpk.dll"}},
  };
  for (const Lib& lib : libs) {
    const bool infected = infectedLib[&lib - libs];
    std::uint32_t size = lib.clean;
    if (infected && !judged) size = anySize();
    else if (infected && lib.threshold == 0) size = chance(20) ? lib.clean - 1 - rng() % 500 : lib.clean + 1 + rng() % 3000;
    else if (infected) size = lib.threshold + 1 + rng() % 3000;
    // An interrupted run left the infected imm32.dll moved aside and nothing in its place;
    // the family's program may hold it.
    if (sim && infected && lib.threshold == 0 && chance(35)) {
      if (PlantedFile* f = plant(sys + u"\\imm32.hx", size); f && chance(60)) f->lock = pick(kHolds);
    } else {
      // The programs that loaded the infected library hold it.
      if (PlantedFile* f = plant(sys + u"\\" + lib.name, size); f && infected && chance(40))
        f->lock = sim ? pick(kHolds) : sim::Lock::InUse;
    }
    // A copy passes as the library's own test would pass it.
    auto passes = [&](std::uint32_t s) { return lib.threshold == 0 ? s == lib.clean : s > 0 && s <= lib.threshold; };
    bool usable = false, blocked = false;
    const bool noCopies = chance(15);  // the user will have to bring one
    for (size_t i = 0; i < lib.sources.size() && !noCopies; ++i) {
      const bool windowsCopy = i + 1 == lib.sources.size();
      if (!chance(infected ? 40 : 8)) continue;
      std::uint32_t size = judged ? lib.clean : anySize();
      // Copies of other sizes: of another generation, empty, or infected themselves.
      if (sim && judged && chance(25)) {
        if (lib.threshold == 0) size = chance(50) ? lib.clean + 1 + rng() % 3000 : lib.clean - 1 - rng() % 3000;
        else size = chance(40) ? 0 : chance(60) ? lib.threshold + 1 + rng() % 3000 : 1 + rng() % lib.threshold;
      }
      PlantedFile* f = plant(lib.sources[i], size);
      if (!f) continue;
      if (sim && !f->unreadable && chance(8)) f->unreadable = true, h.refusals = true;
      if (!passes(size) || (windowsCopy && !h.windowsDelivered)) continue;
      // A copy nobody may read, or that another program holds without sharing, is found
      // and cannot be copied.
      if (f->unreadable || f->lock == sim::Lock::Exclusive) blocked = true;
      else usable = true;
    }
    if (judged && infected && (!usable || blocked)) h.refusals = true;  // the user is sent for a copy
    // A staging copy whose name does not fit is never made.
    if (judged && infected && sys.size() + lib.name.size() + 5 > 259) h.refusals = true;
  }
  // A host in C:\WINNT, where a user made C:\Windows and put libraries of clean sizes there.
  if (Fold(windows) == u"c:\\winnt" && chance(80)) {
    for (const Lib& lib : libs)
      if (chance(80)) plant(u"C:\\Windows\\" + lib.name, lib.clean);
  }
  // Staging and quarantine names left by another run or planted: beside the target, and in
  // the user's temporary folder.
  if (chance(infectedLib[0] ? 25 : 5))
    if (PlantedFile* f = plant(sys + u"\\imm32.dll.new", 50000 + rng() % 80000))
      if (sim && chance(50)) f->lock = pick(kHolds);
  for (int i = 1; i < 3 && sim; ++i)
    if (chance(infectedLib[i] ? 20 : 4))
      if (PlantedFile* f = plant(sys + u"\\" + libs[i].name + u".new", rng() % 60000))
        if (chance(50)) f->lock = pick(kHolds);
  if (chance(6)) plant(temp + u"imm32.dll", clean.imm32);
  if (chance(5)) plant(sys + u"\\imm32.hx", 90000 + rng() % 40000);
  // A file an earlier run parked for deletion at boot, under the name this one would take.
  if (sim && chance(3)) plant(sys + u"\\haesol.1.del", 3000);

  // Registry.
  auto value = [&](HKEY root, const std::u16string& key, const std::u16string& name) {
    h.values.push_back({root, key, name});
  };
  for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i)
    value(chance(70) ? win::HKEY_CURRENT_USER : win::HKEY_LOCAL_MACHINE, kRunKey,
          W(chance(60) ? pick(kUserRunFamily) : pick(kRunOthers)));
  if (chance(20)) value(win::HKEY_LOCAL_MACHINE, kRunKey, W(pick(kMachineRunFamily)));
  if (chance(15)) value(win::HKEY_LOCAL_MACHINE, kHooks, kHookFamily);
  if (chance(15)) value(win::HKEY_LOCAL_MACHINE, kHooks, u"{AEB6717E-7E19-11D0-97EE-00C04FD91972}");
  if (chance(12)) value(win::HKEY_LOCAL_MACHINE, kPolicyRun, chance(70) ? u"CRESS" : u"CRESS2");
  std::vector<std::pair<HKEY, std::u16string>> familyKeys;  // the family's, for links below them
  auto key = [&](HKEY root, const std::u16string& path, bool family = false) {
    PlantedKey k{root, path};
    if (sim && chance(5)) k.denyDelete = true, h.refusals = true;
    if (sim && chance(3)) k.denyFullAccess = true, h.refusals = true;
    h.keys.push_back(k);
    if (family) familyKeys.push_back({root, path});
  };
  if (chance(20)) {
    const std::u16string npf = std::u16string(kServices) + u"\\NPF";
    key(win::HKEY_LOCAL_MACHINE, npf, true);
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
      key(win::HKEY_LOCAL_MACHINE, npf + u"\\" + W(pick(std::vector<std::string>{"Enum", "Parameters", "Security"})) +
                                       (chance(50) ? u"\\Deep\\Er" : u""), true);
  }
  if (chance(10)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\NPF2");
  if (chance(10)) key(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF");
  // The family's class keys, sometimes with subkeys, as a real COM class and helper
  // object have.
  if (chance(12)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kBhoSmx + (chance(30) ? u"\\Sub" : u""), true);
  if (chance(12))
    key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kAhnabcId + (chance(30) ? u"\\Sub\\Deeper" : u""), true);
  if (chance(12))
    key(win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId + (chance(30) ? u"\\InprocServer32" : u""), true);
  if (chance(20)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\{11111111-2222-3333-4444-555555555555}");
  if (chance(20)) key(win::HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}");
  if (chance(10)) key(win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId + u"x\\InprocServer32");
  // Links below the family's keys, to someone else's keys.
  for (const auto& [root, path] : familyKeys) {
    if (!sim || !chance(25)) continue;
    const bool machine = chance(60);
    const std::u16string target = (machine ? u"SOFTWARE\\Victim\\Linked" : u"Software\\Victim\\Linked") +
                                  W(std::to_string(h.registryLinks.size()));
    h.registryLinks.push_back(
        {root, path + u"\\Shortcut", machine ? win::HKEY_LOCAL_MACHINE : win::HKEY_CURRENT_USER, target});
  }

  // Programs: the family's, others', and bystanders whose names hold a family name.
  for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
    const bool family = chance(50);
    std::u16string image = W(family ? pick(kFamilyProgramNames) : pick(kOtherProcesses));
    if (family && chance(10)) image = u"rundll32.exe";
    if (chance(20)) image = W(chance(50) ? "X" : "") + Fold(image) + W(chance(50) ? ".bak" : "");
    h.processes.push_back({image, sim && chance(10)});
  }
  if (chance(3))
    for (int i = 0; i < 12; ++i) h.processes.push_back({chance(20) ? u"RunDll32.exe" : u"rundll32.exe", false});

  // Another program's folder swap during the run, on the way to a family file a user can
  // write, to a folder holding a file of the same name.
  if (sim && chance(8)) {
    std::vector<std::u16string> candidates;
    for (const auto& f : h.files)
      if (!f.native && f.fits && std::any_of(userFamily.begin(), userFamily.end(), [&](const std::u16string& p) {
            return Canon(p) == Canon(f.path);
          }))
        candidates.push_back(f.path);
    std::vector<std::u16string> folders;
    const std::u16string path = candidates.empty() ? u"" : pick(candidates);
    for (const auto& folder : FoldersOnTheWay(path))
      if (replaceable(folder)) folders.push_back(folder);
    // Everything below the folder keeps a name that fits once it is moved aside.
    auto fitsAside = [&](const std::u16string& folder) {
      std::vector<std::u16string> names = {temp, profile, cache};
      for (const auto& f : h.files) names.push_back(f.path);
      for (const auto& f : h.folders) names.push_back(f.path + u"\\inner.dat");
      for (const auto& l : h.hardLinks) names.push_back(l.path);
      for (const auto& l : h.links) names.push_back(l.path);
      return std::all_of(names.begin(), names.end(), [&](const std::u16string& n) {
        return !Under(Canon(n), Canon(folder)) || n.size() + 6 <= 259;
      });
    };
    folders.erase(std::remove_if(folders.begin(), folders.end(), [&](const auto& f) { return !fitsAside(f); }),
                  folders.end());
    if (!folders.empty()) {
      const std::u16string folder = pick(folders);
      const std::u16string target = u"C:\\Swapped";
      PlantedFile victim{target + path.substr(folder.size()), 2600};
      victim.native = victim.hidden = true;
      if (taken.insert(Canon(victim.path)).second) {
        h.files.push_back(victim);
        h.swap = PlantedSwap{folder, folder + u".aside", target, static_cast<std::uint32_t>(rng()), chance(30)};
      }
    }
  }
  // A drive that fills: the restorations' copies may be cut, midimap's and lpk's too.
  if (sim && chance(anyInfected ? 15 : 4)) {
    h.freeSpace = chance(30) ? 400000 + rng() % 100000 : rng() % (chance(50) ? 40000 : 150000);
    h.failedCopiesRemoved = chance(50);
    if (*h.freeSpace < 400000) h.refusals = true;
  }

  // Failing calls: any, and the ones the restorations and the boot-time list rely on.
  auto fault = [&](const std::string& name, int countdown, bool persistent) {
    h.faults.push_back(Fault{name, countdown, persistent});
    h.refusals = true;
  };
  if (sim) {
    for (int i = 0, n = chance(30) ? static_cast<int>(1 + rng() % 2) : 0; i < n; ++i)
      fault(pick(kFaultable), static_cast<int>(1 + rng() % 300), chance(30));
    if (chance(5)) fault("CopyFileW", static_cast<int>(1 + rng() % 3), chance(30));
    if (chance(5)) fault("MoveFileExW", static_cast<int>(1 + rng() % 4), chance(40));
    if (chance(3)) fault("MoveFileW", 1, true);
    if (h.host64 && chance(4)) fault("GetSystemWow64DirectoryW", 1, true);
    if (chance(3)) fault("GetVersionExW", 1, chance(50));  // the host does not tell its version
    if (chance(1)) fault(chance(50) ? "AllocateAndInitializeSid" : "CheckTokenMembership", 1, false);
  }
  // A run nobody sees: a service's station, or session 0 from Vista on. Its boxes go to
  // the console session through the system folder's wtsapi32.dll, so only where there is
  // one to send them to: not on Windows 2000, nor where the system folder is not named or
  // so long that the library's full name does not fit a path.
  const bool vistaOn = h.version != "win2k" && h.version.rfind("winxp", 0) != 0 && h.version != "win2003";
  const bool wtsApiNamed = h.systemDelivered && h.systemDir.size() + 13 < win::MAX_PATH;
  if (sim && h.version != "win2k" && wtsApiNamed && chance(15)) {
    h.stationVisible = vistaOn && chance(30);
    h.session = 0;
    h.consoleSession = static_cast<win::DWORD>(vistaOn ? 1 + rng() % 3 : rng() % 2);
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
  if (sim && chance(25)) {
    const char16_t* const folders[] = {u"C:\\Users\\hana", u"C:\\Users\\mina", u"D:\\Profiles\\jun"};
    for (int i = 0, n = static_cast<int>(1 + rng() % 2); i < n; ++i) {
      PlantedProfile p;
      p.sid = u"S-1-5-21-7-7-7-" + W(std::to_string(1001 + i));
      p.folder = folders[(i + rng()) % std::size(folders)];
      if (std::any_of(h.profiles.begin(), h.profiles.end(), [&](const auto& o) { return o.folder == p.folder; }))
        continue;
      p.loaded = chance(50);
      if (chance(15)) {
        p.behindLink = true;
        p.linkTarget = u"C:\\Users\\victim\\moved" + W(std::to_string(i));
        h.links.push_back({p.folder, p.linkTarget, true});
      }
      h.profiles.push_back(p);
      // A logged-on user's autostart values and classes, the family's and a neighbour's.
      if (p.loaded && chance(50)) {
        const std::u16string run = p.sid + u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        for (int k = 0, n = static_cast<int>(1 + rng() % 3); k < n; ++k)
          h.values.push_back({win::HKEY_USERS, run, W(chance(60) ? pick(kUserRunFamily) : pick(kRunOthers))});
        if (chance(30))
          h.keys.push_back({win::HKEY_USERS, p.sid + u"_Classes\\CLSID\\" + kAhnabcId + u"\\InprocServer32"});
      }
      std::vector<std::u16string> names;
      for (const auto& n : kSmxProfileFiles) names.push_back(p.folder + u"\\Microsoft\\" + W(n));
      for (const auto& f : OtherTempFolders(h, p))
        for (const auto* list : {&kAhnabcTempFiles, &kCressTempFiles})
          for (const auto& n : *list) names.push_back(f + u"\\" + W(n));
      for (const auto& f : OtherCacheFolders(h, p))
        for (const auto& n : kSmxCacheFiles) names.push_back(f + u"\\" + W(n));
      for (int k = 0, files = static_cast<int>(1 + rng() % 3); k < files; ++k)
        if (PlantedFile* f = plant(pick(names), 1500)) f->hidden = f->hidden || p.behindLink;
    }
  }
  // Programs that are not what their listed name says: 64-bit ones, another account's,
  // and an id handed out again during the run.
  if (sim) {
    for (auto& p : h.processes) {
      p.native64 = h.host64 && chance(10);
      p.guarded = chance(10);
    }
    if (!h.processes.empty() && chance(20))
      h.reuse = PlantedReuse{rng() % h.processes.size(), 1 + static_cast<std::uint32_t>(rng() % 60),
                             W(pick(chance(50) ? kFamilyProgramNames : kOtherProcesses))};
  }
  if (!h.administrator) h.refusals = true;
  return h;
}

}  // namespace hc::random
