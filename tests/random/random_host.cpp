// Randomised hosts: the generator and how a host is planted or written out.
#include "tests/random/random_host.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>

#include "actions/actions.h"
#include "app/run_state.h"
#include "env/environment.h"

#include <nlohmann/json.hpp>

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
  if (!out.empty() && out[0] == u'\\') out = u"c:" + out;  // the current drive
  return out;
}
std::string Two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }
std::u16string W(const std::string& s) { return sim::utf16(s); }
std::string U8(const std::u16string& s) { return sim::utf8(s); }

// ---- What the family leaves, by folder ----
const std::vector<std::string>& SystemFamilyFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"anhzxc.exe", "slnij.exe", "uhdtm.exe", "xcvaver0.dll", "xiaosos.exe",
                                  "xiaodll0.dll", "xiaodll1.dll", "ahnabc.exe", "ahnabc0.dll",
                                  "hgaaaa0.dll", "aaaaie0.dll", "ahnie0.dll", "hgaaaa.exe",
                                  "vacantio.abc.def.hij", "koie0.dll", "koking.exe", "koking0.dll",
                                  "koking1.dll", "koking2.dll", "CRESS.com", "NWCWorkstationfd.d11",
                                  "snss.ini", "ole.dll", "kb6.dll"};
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
const std::vector<std::string> kProfileFamilyFiles = {
    "smx4pnp.dll",     "smax2e8c0.tmp",   "v3smx4pnp.dll",  "v3smx4pnp.log",  "fv3smx4pnp.dll",
    "fv3smx4pnp.log",  "ev3smx4pnp.dll",  "ev3smx4pnp.log", "aev3smx4pnp.dll", "aev3smx4pnp.log",
    "bev3smx4pnp.dll", "bev3smx4pnp.log"};
const std::vector<std::string> kTempFamilyFiles = {"ah.exe", "ah1.rar", "105703_fer.temp"};
const std::vector<std::string> kCacheFamilyFiles = {"ma[1].exe", "tt[1].exe"};
// Library files a restoration may overwrite, move aside, or move over at boot.
const std::vector<std::string> kLibraryFiles = {"imm32.dll",     "midimap.dll",   "lpk.dll",
                                                "imm32A.dll",    "imm32.dll.bak", "imm32.dll.log",
                                                "midimap32.dll", "lpk32.dll",     "imm32.hx"};
// Names close to the family's that no cure may touch.
const std::vector<std::string> kNearMisses = {
    "anszxc00.dll", "anszxc02.dll", "anszxc03.dll", "anszxc05.dll", "anszxc06.dll", "anszxc99.dll",
    "anszxc100.dll", "anszxc7.dll", "v3szxc00.dll", "v3szxc02.dll", "v3szxc99.dll", "bev3szxc100.dll",
    "xiaodll2.dll", "xcvaver1.dll", "NWCWorkstationfd.dll", "CRESS.exe", "snss.txt", "koking3.dll",
    "ahnabc1.dll", "vacantio.abc.def", "imm32.dll.bak2", "kb7.dll", "ole32.dll", "lpk32.dl",
    "cv3zxc.exe", "smx4pnp.dll", "ah.exe.txt", "16rlkj.exe"};
const std::vector<std::string> kUnrelated = {"kernel32.dll", "user32.dll", "notepad.exe", "setup.log",
                                             "drivers\\etc\\hosts", "config\\SYSTEM"};

const std::vector<std::string> kUnrelatedForWine = {"setup.log", "oemsetup.inf", "report.txt",
                                                    "drivers\\backup.dat"};
const std::vector<std::string> kFamilyProcessNames = {
    "nvsvc.exe", "xiaosos.exe", "anhzxc.exe", "ma[1].exe", "tt[1].exe", "slnij.exe", "uhdtm.exe",
    "fv3zxc.exe", "v3zxc.exe", "ev3zxc.exe", "aev3zxc.exe", "bev3zxc.exe", "ahnabc.exe", "ah.exe",
    "hgaaaa.exe", "16rlkj.exe", "koking.exe", "rundll32.exe"};
const std::vector<std::string> kOtherProcesses = {
    "explorer.exe", "svchost.exe", "v3zx.exe", "ahnab.exe", "rundll.exe", "nvsvc.ex", "ma1.exe",
    "koki.exe", "AH.EX", "winlogon.exe", "hgaaa.exe"};

bool FamilyProcess(const std::u16string& image) {
  const std::string lower = U8(Fold(image));
  return std::any_of(kFamilyProcessNames.begin(), kFamilyProcessNames.end(),
                     [&](const std::string& n) { return lower.find(n) != std::string::npos; });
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

const char* const kVersions[] = {"win2k", "winxp", "winxp64", "win2003", "vista", "win2008", "win7", "win2008r2"};
const char* const kFaultable[] = {"DeleteFileW", "CopyFileW", "MoveFileExW", "MoveFileW", "RegOpenKeyExW",
                                  "RegDeleteKeyW", "RegDeleteKeyExW", "RegDeleteValueW", "RegEnumKeyExW",
                                  "RegQueryValueExW", "OpenProcess", "TerminateProcess",
                                  "CreateToolhelp32Snapshot", "Process32NextW", "SHFileOperationW", "_wfopen",
                                  "SetFileAttributesW", "PathFileExistsW", "GetVersionExW",
                                  "SHGetSpecialFolderLocation", "SHGetMalloc", "GetTempPathW",
                                  "GetSystemDirectoryW", "GetWindowsDirectoryW"};

std::u16string LongFolder(char16_t drive, size_t length, bool trailing) {
  std::u16string f = std::u16string(1, drive) + u":\\";
  while (f.size() < length - (trailing ? 1 : 0)) f += (f.size() % 9 == 0) ? u'\\' : u'd';
  if (f.back() == u'\\') f.back() = u'd';
  if (trailing) f += u'\\';
  return f;
}

RandomHost Generate(std::uint32_t seed, bool forWine) {
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto pick = [&](const auto& list) -> const auto& {
    return list[rng() % std::size(list)];
  };
  RandomHost h;
  h.seed = seed;
  h.version = pick(kVersions);
  h.host64 = h.version == "winxp64" || (h.version != "win2k" && h.version != "winxp" && chance(30));
  h.commandLine = chance(50) ? u"HaesolClear.exe /hide" : chance(50) ? u"HaesolClear.exe" : u"\"C:\\x y\\HaesolClear.exe\" /HiDe x";

  // Folders: mostly the usual ones; sometimes long near their limits, or missing.
  if (forWine) {
    // Wine's own folders, and no refusals: Wine, run as root, grants everything.
  } else if (chance(10)) h.profileMissing = true;
  else if (chance(15)) h.profileDir = LongFolder(u'C', 226 + rng() % 14, false);
  if (forWine) {
  } else if (chance(8)) h.cacheMissing = true;
  else if (chance(12)) h.cacheDir = LongFolder(u'C', 244 + rng() % 10, false);
  if (!forWine && chance(10)) h.tempDir = LongFolder(u'C', 246 + rng() % 8, true);
  // A 64-bit Windows keeps its 32-bit system folder beside system32, by name.
  if (!forWine && !h.host64 && chance(6)) h.systemDir = LongFolder(u'C', 234 + rng() % 14, false);

  const std::u16string sys = h.systemDir.value_or(u"C:\\Windows\\system32");
  const std::u16string temp = h.tempDir.value_or(u"C:\\Users\\user\\AppData\\Local\\Temp\\");
  const std::u16string profile = h.profileMissing ? u"" : h.profileDir.value_or(u"C:\\Users\\user");
  const std::u16string cache = h.cacheMissing ? u"" : h.cacheDir.value_or(
      u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files");

  auto plant = [&](const std::u16string& path, std::uint32_t size) {
    if (path.size() > 259) return false;
    PlantedFile f{path, size};
    if (chance(12)) f.lock = chance(50) ? sim::Lock::InUse : sim::Lock::Exclusive;
    if (!forWine && chance(4)) f.undeletable = true, h.refusals = true;
    // An unreadable imm32.dll is never clean.
    if (!forWine && chance(3)) f.unreadable = true, h.refusals = true;
    h.files.push_back(f);
    return true;
  };
  const int familyCount = static_cast<int>(rng() % 6);
  for (int i = 0; i < familyCount; ++i) {
    switch (rng() % 5) {
      case 0: case 1: {
        const std::string name = pick(SystemFamilyFiles());
        plant(sys + u"\\" + W(name), 1000 + rng() % 5000);
        // The imm32 companions go only with an infected imm32.dll.
        if (name == "ole.dll" || name == "kb6.dll") h.files.back().reachable = false;
        break;
      }
      // On a folder the shell did not name, the family's name is someone else's file
      // below the drive's root, never the family's.
      case 2:
        if (plant(profile + u"\\Microsoft\\" + W(pick(kProfileFamilyFiles)), 4000) && h.profileMissing)
          h.files.back().reachable = false;
        break;
      case 3: {
        const std::u16string name = W(pick(kTempFamilyFiles));
        plant(temp + name, 3000);
        if (!h.files.empty() && h.files.back().path == temp + name)
          h.files.back().reachable = name == u"105703_fer.temp" || temp.size() + 1 + name.size() <= 259;
        break;
      }
      default:
        if (plant(cache + u"\\" + W(pick(kCacheFamilyFiles)), 2000) && h.cacheMissing)
          h.files.back().reachable = false;
        break;
    }
  }
  if (chance(5)) plant(sys.substr(0, 1) + u":\\16rlkj.exe", 7000);
  for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
    const std::u16string folder = pick(std::vector<std::u16string>{sys, temp, profile + u"\\Microsoft", cache, u"C:"});
    const std::string name = pick(kNearMisses);
    if (forWine && name == "ole32.dll") continue;  // Wine's own library: the host would not start
    plant(folder + (folder.back() == u'\\' ? u"" : u"\\") + W(name), 500);
  }
  // Under Wine the system folder's own libraries are the running system: unrelated files
  // there get names of their own.
  for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
    plant(sys + u"\\" + W(forWine ? pick(kUnrelatedForWine) : pick(kUnrelated)), 800);

  // The three libraries: clean for the version, or infected, with or without clean copies.
  const std::string kind = sim::namedVersion(h.version, h.host64) ? h.version : "win7";
  const bool vista = kind == "vista";
  const bool older = kind == "win2k" || kind == "winxp" || kind == "winxp64";
  const std::uint32_t imm32 = older ? 110080 : vista ? 114688 : 118272;
  const std::uint32_t midimap = older ? 18944 : vista ? 17408 : 16896;
  const std::uint32_t lpk = older ? 22016 : vista ? 23552 : 26624;
  struct Lib {
    const char16_t* name;
    std::uint32_t clean;
    std::vector<std::u16string> sources;
  };
  const Lib libs[] = {
      {u"imm32.dll", imm32, {sys + u"\\imm32A.dll", sys + u"\\imm32.dll.bak", sys + u"\\dllcache\\imm32.dll",
                             u"C:\\Windows\\imm32.dll"}},
      {u"midimap.dll", midimap, {sys + u"\\midimap32.dll", u"C:\\Windows\\midimap.dll"}},
      {u"lpk.dll", lpk, {sys + u"\\lpk32.dll", u"C:\\Windows\\lpk.dll"}},
  };
  for (const Lib& lib : libs) {
    const bool infected = chance(12);
    plant(sys + u"\\" + lib.name, infected ? lib.clean + 10001 + rng() % 3000 : lib.clean);
    bool anySource = false;
    for (const auto& source : lib.sources)
      if (chance(infected ? 40 : 8) && plant(source, lib.clean)) anySource = true;
    if (infected && !anySource) h.refusals = true;  // the user is sent for a copy; nothing converges
  }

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
  auto key = [&](HKEY root, const std::u16string& path) {
    PlantedKey k{root, path};
    if (!forWine && chance(8)) k.denyDelete = true, h.refusals = true;
    if (!forWine && chance(5)) k.denyFullAccess = true, h.refusals = true;
    h.keys.push_back(k);
  };
  if (chance(20)) {
    const std::u16string npf = std::u16string(kServices) + u"\\NPF";
    key(win::HKEY_LOCAL_MACHINE, npf);
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
      key(win::HKEY_LOCAL_MACHINE, npf + u"\\" + W(pick(std::vector<std::string>{"Enum", "Parameters", "Security"})) +
                                       (chance(50) ? u"\\Deep\\Er" : u""));
  }
  if (chance(10)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kServices) + u"\\NPF2");
  if (chance(10)) key(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF");
  if (chance(12)) {
    // A helper object that keeps a subkey survives its one-key delete and is found again
    // on every run.
    const bool sub = chance(30);
    key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kBhoSmx + (sub ? u"\\Sub" : u""));
    if (sub) h.refusals = true;
  }
  if (chance(12)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\" + kAhnabcId);
  if (chance(12)) key(win::HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kAhnabcId + (chance(30) ? u"\\InprocServer32" : u""));
  if (chance(20)) key(win::HKEY_LOCAL_MACHINE, std::u16string(kBho) + u"\\{11111111-2222-3333-4444-555555555555}");
  if (chance(20)) key(win::HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}");

  for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) {
    const bool family = chance(50);
    std::u16string image = W(family ? pick(kFamilyProcessNames) : pick(kOtherProcesses));
    if (chance(20)) image = W(chance(50) ? "X" : "") + Fold(image) + W(chance(50) ? ".bak" : "");
    h.processes.push_back({image, !forWine && chance(10)});
  }

  for (int i = 0, n = !forWine && chance(30) ? static_cast<int>(1 + rng() % 2) : 0; i < n; ++i) {
    h.faults.push_back(Fault{std::string(pick(kFaultable)), static_cast<int>(1 + rng() % 300), chance(30)});
    h.refusals = true;
  }
  return h;
}

void Plant(const RandomHost& h) {
  sim::reset();
  ResetProcessRecords();
  auto v = sim::namedVersion(h.version, h.host64);
  sim::setHost64(h.host64);
  sim::setVersion(*v);
  sim::setCommandLine(h.commandLine);
  if (h.systemDir) sim::setSystemDir(*h.systemDir), sim::addFolder(*h.systemDir);
  if (h.tempDir) sim::setTempDir(*h.tempDir), sim::addFolder(*h.tempDir);
  if (h.profileMissing) sim::setShellFolder(40, std::nullopt);
  if (h.profileDir) sim::setShellFolder(40, *h.profileDir), sim::addFolder(*h.profileDir);
  if (h.cacheMissing) sim::setShellFolder(32, std::nullopt);
  if (h.cacheDir) sim::setShellFolder(32, *h.cacheDir), sim::addFolder(*h.cacheDir);
  for (const auto& f : h.files) {
    sim::addFileOfSize(f.path, f.size);
    if (f.lock != sim::Lock::None) sim::lockFile(f.path, f.lock);
    if (f.undeletable) sim::setUndeletable(f.path);
    if (f.unreadable) sim::setUnreadable(f.path);
  }
  for (const auto& v : h.values) sim::setStringValue(v.root, v.key, v.name, u"planted");
  for (const auto& k : h.keys) {
    sim::addKey(k.root, k.key);
    sim::setStringValue(k.root, k.key, u"Data", u"x");
    if (k.denyDelete) sim::denyDelete(k.root, k.key);
    if (k.denyFullAccess) sim::denyAccess(k.root, k.key, win::KEY_READ);
  }
  for (const auto& p : h.processes) sim::addProcess(p.image, p.unkillable);
  for (const auto& f : h.faults) sim::failCall(f.name, f.countdown, f.persistent);
}

// A JSON description of the host that reproduces a failure.
std::string Describe(const RandomHost& h) {
  auto q = [](const std::u16string& s) {
    std::string out = "\"";
    for (char c : U8(s)) out += (c == '\\' || c == '"') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  auto root = [](HKEY r) { return r == win::HKEY_LOCAL_MACHINE ? "HKLM" : r == win::HKEY_CURRENT_USER ? "HKCU" : "HKCR"; };
  std::ostringstream o;
  o << "{\n  \"seed\": " << h.seed << ",\n  \"windows\": \"" << h.version << "\",\n  \"bits\": "
    << (h.host64 ? 64 : 32) << ",\n  \"commandLine\": " << q(h.commandLine) << ",\n  \"folders\": {";
  if (h.systemDir) o << "\"system\": " << q(*h.systemDir) << ", ";
  if (h.tempDir) o << "\"temp\": " << q(*h.tempDir) << ", ";
  if (h.profileMissing) o << "\"profile\": null, ";
  if (h.profileDir) o << "\"profile\": " << q(*h.profileDir) << ", ";
  if (h.cacheMissing) o << "\"cache\": null, ";
  if (h.cacheDir) o << "\"cache\": " << q(*h.cacheDir) << ", ";
  o << "},\n  \"files\": [\n";
  for (const auto& f : h.files)
    o << "    {\"path\": " << q(f.path) << ", \"size\": " << f.size
      << (f.lock == sim::Lock::InUse ? ", \"locked\": \"read\"" : f.lock == sim::Lock::Exclusive ? ", \"locked\": \"exclusive\"" : "")
      << (f.undeletable ? ", \"undeletable\": true" : "") << (f.unreadable ? ", \"unreadable\": true" : "") << "},\n";
  o << "  ],\n  \"registry\": [\n";
  for (const auto& v : h.values) o << "    {\"key\": \"" << root(v.root) << "\\\\" << q(v.key).substr(1) << ", \"value\": " << q(v.name) << "},\n";
  for (const auto& k : h.keys)
    o << "    {\"key\": \"" << root(k.root) << "\\\\" << q(k.key).substr(1) << (k.denyDelete ? ", \"denyDelete\": true" : "")
      << (k.denyFullAccess ? ", \"readOnly\": true" : "") << "},\n";
  o << "  ],\n  \"processes\": [";
  for (const auto& p : h.processes) o << "{\"image\": " << q(p.image) << (p.unkillable ? ", \"unkillable\": true" : "") << "}, ";
  o << "],\n  \"faults\": [";
  for (const auto& f : h.faults)
    o << "{\"call\": \"" << f.name << "\", \"countdown\": " << f.countdown << (f.persistent ? ", \"persistent\": true" : "") << "}, ";
  o << "]\n}\n";
  return o.str();
}


namespace {
// The usual folders of a host, longest first, and the tokens scenarios name them by.
const std::pair<const char16_t*, const char*> kFolderTokens[] = {
    {u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files", "%cache%"},
    {u"C:\\Users\\user\\AppData\\Local\\Temp\\", "%temp%"},
    {u"C:\\Windows\\system32", "%system%"},
    {u"C:\\Users\\user", "%profile%"},
    {u"C:\\Windows", "%windows%"},
    {u"C:", "%drive%"},
};

std::string Tokenized(const std::u16string& path) {
  for (const auto& [folder, token] : kFolderTokens) {
    const std::u16string f = folder;
    if (Fold(path.substr(0, f.size())) == Fold(f)) return token + U8(path.substr(f.size()));
  }
  return U8(path);
}

const char* RootName(HKEY root) {
  return root == win::HKEY_LOCAL_MACHINE ? "HKLM" : root == win::HKEY_CURRENT_USER ? "HKCU" : "HKCR";
}
}  // namespace

std::string ToScenario(const RandomHost& h) {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["about"] = "Randomised host " + std::to_string(h.seed) + ", made for both runners to agree on.";
  doc["windows"] = h.version;
  doc["host64"] = h.host64;
  const std::u16string line = h.commandLine;
  const size_t blank = line.find(u' ', line[0] == u'"' ? line.find(u'"', 1) : 0);
  if (blank != std::u16string::npos) doc["tail"] = U8(line.substr(blank + 1));
  doc["libraries"] = "none";  // the host plants its own, clean or not
  Json files = Json::array();
  for (const auto& f : h.files) {
    Json file = {{"path", Tokenized(f.path)}, {"size", f.size}};
    if (f.lock == sim::Lock::Exclusive) file["lock"] = "exclusive";
    if (f.lock == sim::Lock::InUse) file["lock"] = "read";
    files.push_back(file);
  }
  doc["files"] = files;
  Json registry = Json::array();
  for (const auto& v : h.values)
    registry.push_back({{"key", std::string(RootName(v.root)) + "\\" + U8(v.key)}, {"values", {{U8(v.name), "planted"}}}});
  for (const auto& k : h.keys)
    registry.push_back({{"key", std::string(RootName(k.root)) + "\\" + U8(k.key)}, {"values", {{"Data", "x"}}}});
  doc["registry"] = registry;
  Json processes = Json::array();
  for (const auto& p : h.processes) processes.push_back({{"image", U8(p.image)}});
  doc["processes"] = processes;
  doc["expect"] = Json::object();
  return doc.dump(2) + "\n";
}

}  // namespace hc::random
