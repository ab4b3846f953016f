// Randomised hosts: what the family leaves on a host, and where it lies.
#include "tests/random/random_host.h"

#include <algorithm>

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
const std::vector<std::string> kTempFamilyFiles = {"ah.exe", "ah1.rar", "105703_fer.temp"};
const std::vector<std::string>& SystemFamilyFiles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = SmxSystemFiles();
    for (const auto* list : {&kAhnabcSystemFiles, &kCressSystemFiles, &kImm32Companions})
      n.insert(n.end(), list->begin(), list->end());
    return n;
  }();
  return names;
}

const std::vector<std::string> kFamilyProgramNames = {
    "nvsvc.exe", "xiaosos.exe", "anhzxc.exe", "ma[1].exe", "tt[1].exe", "slnij.exe", "uhdtm.exe",
    "fv3zxc.exe", "v3zxc.exe", "ev3zxc.exe", "aev3zxc.exe", "bev3zxc.exe", "ahnabc.exe", "ah.exe",
    "hgaaaa.exe", "16rlkj.exe", "koking.exe"};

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


}  // namespace hc::random
