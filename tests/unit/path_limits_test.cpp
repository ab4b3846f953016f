// Every path the cleaner names, at the longest folder that lets it fit in 260 characters
// and one character more: a path that fits is named whole, one that does not is never
// probed, traced or acted on (the CRESS paths, which are built whole, excepted).
#include <algorithm>
#include <set>

#include "fixture.h"

namespace hc {
namespace {

using test::U8;

enum class In { System, Temp, Profile, Cache };

struct Template {
  In folder;
  std::string suffix;  // what the template adds to the folder's text
  bool growable;       // built whole, whatever its length
};

std::string Two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// Every template, written out from the family's names.
std::vector<Template> AllTemplates() {
  std::vector<Template> t;
  auto sys = [&](const std::string& s) { t.push_back({In::System, "\\" + s, false}); };
  for (const char* n : {"anhzxc.exe", "slnij.exe", "uhdtm.exe", "xcvaver0.dll", "xiaosos.exe", "xiaodll0.dll",
                        "xiaodll1.dll", "ahnabc.exe", "ahnabc0.dll", "hgaaaa0.dll", "aaaaie0.dll", "ahnie0.dll",
                        "hgaaaa.exe", "vacantio.abc.def.hij", "koie0.dll", "koking.exe", "koking0.dll",
                        "koking1.dll", "koking2.dll", "imm32.dll", "imm32.dll.bak", "imm32.dll.log", "imm32.dll.new",
                        "dllcache\\imm32.dll", "imm32A.dll", "midimap.dll", "midimap32.dll", "midimap.dll.hx",
                        "lpk.dll", "lpk32.dll", "lpk.dll.hx"})
    sys(n);
  for (int i : {1, 4, 7, 50, 98}) sys("anszxc" + Two(i) + ".dll");
  for (std::string v : {"v3", "fv3", "ev3", "aev3", "bev3"}) {
    sys(v + "zxc.exe");
    for (int i : {3, 42, 98}) sys(v + "szxc" + Two(i) + ".dll");
    t.push_back({In::Profile, "\\Microsoft\\" + v + "smx4pnp.dll", false});
    t.push_back({In::Profile, "\\Microsoft\\" + v + "smx4pnp.log", false});
  }
  for (const char* n : {"CRESS.com", "NWCWorkstationfd.d11", "snss.ini"}) t.push_back({In::System, std::string("\\") + n, true});
  t.push_back({In::Profile, "\\Microsoft\\smx4pnp.dll", false});
  t.push_back({In::Profile, "\\Microsoft\\smax2e8c0.tmp", false});
  t.push_back({In::Cache, "\\ma[1].exe", false});
  t.push_back({In::Cache, "\\tt[1].exe", false});
  // The temporary folder ends with its own backslash; the templates add another.
  t.push_back({In::Temp, "\\ah.exe", false});
  t.push_back({In::Temp, "\\ah1.rar", false});
  t.push_back({In::Temp, "\\105703_fer.temp", true});
  return t;
}

std::u16string FolderOfLength(char16_t drive, size_t length, bool trailingBackslash) {
  std::u16string f = std::u16string(1, drive) + u":\\";
  while (f.size() < length) f += (f.size() % 12 == 0) ? u'\\' : u'f';
  if (f.back() == u'\\') f.back() = u'f';
  if (trailingBackslash) f.back() = u'\\';
  return f;
}

// Runs the cleaner on the host four times, each with another library infected, and
// gathers every path it probed, opened or traced.
std::set<std::string> NamedPaths(const std::u16string& system, const std::u16string& temp,
                                 const std::u16string& profile, const std::u16string& cache) {
  std::set<std::string> named;
  for (int infected = 0; infected < 4; ++infected) {
    sim::reset();
    test::FreshProcess();
    sim::setSystemDir(system);
    sim::setTempDir(temp);
    sim::setShellFolder(40, profile);
    sim::setShellFolder(32, cache);
    sim::setCommandLine(u"HaesolClear.exe /hide");
    sim::addFolder(system);
    const char16_t* libs[3] = {u"\\imm32.dll", u"\\midimap.dll", u"\\lpk.dll"};
    const std::uint32_t clean[3] = {118272, 16896, 26624};
    for (int i = 0; i < 3; ++i) {
      const std::u16string path = system + libs[i];
      if (path.size() <= 259) sim::addFileOfSize(path, clean[i] + (infected == i + 1 ? 20000 : 0));
    }
    RunCleaner();
    for (const auto& op : sim::ops())
      if ((op.name == "PathFileExistsW" || op.name == "GetFileAttributesExW") && !op.args.empty()) named.insert(op.args[0]);
    for (const auto& line : sim::debugLines()) named.insert(U8(line));
  }
  return named;
}

TEST(PathLimits, EachTemplateAtItsLongestFolderAndOneMore) {
  const auto templates = AllTemplates();
  struct Folder {
    In in;
    size_t shortest, longest;  // folder lengths to try
  };
  // Around every boundary: 259 minus the longest and the shortest suffix of the folder.
  const Folder folders[] = {
      {In::System, 236, 252}, {In::Temp, 241, 253}, {In::Profile, 231, 238}, {In::Cache, 248, 251}};
  const std::u16string normalSys = u"C:\\Windows\\system32", normalTemp = u"C:\\Temp\\",
                       normalProfile = u"C:\\Users\\u", normalCache = u"C:\\Users\\u\\Cache";
  for (const Folder& f : folders) {
    for (size_t length = f.shortest; length <= f.longest; ++length) {
      std::u16string sys = normalSys, temp = normalTemp, profile = normalProfile, cache = normalCache;
      std::u16string* under = f.in == In::System ? &sys : f.in == In::Temp ? &temp : f.in == In::Profile ? &profile : &cache;
      *under = FolderOfLength(u'C', length, f.in == In::Temp);
      const auto named = NamedPaths(sys, temp, profile, cache);
      for (const Template& t : templates) {
        if (t.folder != f.in) continue;
        const std::string path = U8(*under) + t.suffix;
        const bool fits = path.size() <= 259;
        EXPECT_EQ(named.count(path) == 1, fits || t.growable)
            << "folder of " << length << " + " << t.suffix << " = " << path.size() << " characters";
      }
      for (const auto& path : named)
        EXPECT_TRUE(path.size() <= 259 || path.find("105703_fer.temp") != std::string::npos ||
                    path.find("CRESS.com") != std::string::npos || path.find("NWCWorkstation") != std::string::npos ||
                    path.find("snss.ini") != std::string::npos)
            << "named a path of " << path.size() << " characters: " << path;
    }
  }
}

}  // namespace
}  // namespace hc
