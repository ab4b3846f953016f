#include <algorithm>
#include <functional>

#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;
using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

const std::string kSys = "C:\\Windows\\system32";
const std::string kProfile = "C:\\Users\\user";
const std::string kCache = "C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
const std::u16string kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::u16string kBho = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const std::u16string kBhoId = u"{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";
const std::u16string kHooks = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks";

std::string Two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// The single files handled after the sweeps, in order.
std::vector<std::string> SinglesOn(const std::string& sys, const std::string& profile) {
  return {profile + "\\Microsoft\\smx4pnp.dll", profile + "\\Microsoft\\smax2e8c0.tmp",
          sys + "\\xcvaver0.dll",                sys + "\\xiaosos.exe",
          sys + "\\xiaodll0.dll",                sys + "\\xiaodll1.dll"};
}

// Every path the routine probes on a host, in order, written out from the family's
// known names.
std::vector<std::string> ExpectedProbes(const std::string& sys, const std::string& profile,
                                        const std::string& cache) {
  std::vector<std::string> p;
  for (int i = 0; i < 99; ++i) {
    switch (i) {
      case 0: p.push_back(sys + "\\anhzxc.exe"); break;
      case 2: p.push_back(sys + "\\slnij.exe"); break;
      case 3: p.push_back(sys + "\\uhdtm.exe"); break;
      case 5: p.push_back(cache + "\\ma[1].exe"); break;
      case 6: p.push_back(cache + "\\tt[1].exe"); break;
      default: p.push_back(sys + "\\anszxc" + Two(i) + ".dll");
    }
  }
  for (std::string v : {"v3", "fv3", "ev3", "aev3", "bev3"}) {
    p.push_back(sys + "\\" + v + "zxc.exe");
    p.push_back(profile + "\\Microsoft\\" + v + "smx4pnp.dll");
    p.push_back(profile + "\\Microsoft\\" + v + "smx4pnp.log");
    for (int i = 3; i < 99; ++i) p.push_back(sys + "\\" + v + "szxc" + Two(i) + ".dll");
  }
  for (const std::string& single : SinglesOn(sys, profile)) p.push_back(single);
  return p;
}

class Smx4pnpTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    LearnHost();
  }
  // Snapshots taken since the start: the kill lists share one until a kill ends something.
  size_t Snapshots() const { return argsSinceStart("CreateToolhelp32Snapshot").size(); }
};

TEST_F(Smx4pnpTest, CleanHostProbesEverySlotAndEndsNothing) {
  const win::DWORD unrelated = sim::addProcess(u"rundll32.exe");
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  EXPECT_EQ(argsSinceStart("PathFileExistsW"), ExpectedProbes(kSys, kProfile, kCache));
  EXPECT_EQ(Snapshots(), 1u) << "nothing ended: one snapshot serves every kill list";
  EXPECT_TRUE(sim::processRunning(unrelated));
  EXPECT_TRUE(argsSinceStart("DeleteFileW").empty());
  EXPECT_TRUE(sim::pendingRenames().empty());
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_EQ(RunState.rebootNeeded, 0);
  // One trace line per single file handled, whether or not it exists.
  std::vector<std::string> traced;
  for (const auto& line : sim::debugLines()) traced.push_back(U8(line));
  EXPECT_EQ(traced, SinglesOn(kSys, kProfile));
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(Smx4pnpTest, NeverTouchesNearMissNames) {
  const std::u16string sys = u"C:\\Windows\\system32\\";
  const std::u16string nearMisses[] = {
      u"anszxc00.dll", u"anszxc02.dll", u"anszxc03.dll", u"anszxc05.dll", u"anszxc06.dll",
      u"anszxc99.dll", u"anszxc100.dll", u"anszxc7.dll", u"v3szxc00.dll", u"v3szxc02.dll",
      u"v3szxc99.dll", u"xiaodll2.dll", u"xcvaver1.dll", u"cv3zxc.exe", u"smx4pnp.dll",
  };
  for (const auto& name : nearMisses) sim::addFile(sys + name, "keep");
  sim::addFile(u"C:\\Users\\user\\Microsoft\\v3smx4pnp.txt", "keep");
  sim::addFile(u"C:\\Users\\user\\smx4pnp.dll", "keep");
  const auto before = sim::allFiles();
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  EXPECT_EQ(sim::allFiles(), before);
  EXPECT_TRUE(sim::pendingRenames().empty());
}

// A folder named like any family file is someone else's: not found, not touched, and
// the chain goes on.
TEST_F(Smx4pnpTest, AFolderAtEveryProbedNameIsNoFile) {
  const auto probes = ExpectedProbes(kSys, kProfile, kCache);
  for (const auto& p : probes) sim::addFolder(sim::utf16(p));
  sim::addFile(sim::utf16(kSys + "\\xiaosos.exe\\inside.txt"), "someone's");
  const win::DWORD host = sim::addProcess(u"rundll32.exe");
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  EXPECT_EQ(argsSinceStart("PathFileExistsW"), probes) << "each name is still asked about";
  EXPECT_TRUE(argsSinceStart("SetFileAttributesW").empty());
  EXPECT_TRUE(argsSinceStart("DeleteFileW").empty());
  EXPECT_TRUE(sim::pendingRenames().empty());
  for (const auto& p : probes) EXPECT_TRUE(sim::folderExists(sim::utf16(p))) << p;
  EXPECT_TRUE(sim::fileExists(sim::utf16(kSys + "\\xiaosos.exe\\inside.txt")));
  EXPECT_TRUE(sim::processRunning(host)) << "nothing found: no helper host is ended";
  EXPECT_EQ(RunState.cured, 0);
}

TEST_F(Smx4pnpTest, EveryProbedNameAsAFileIsRemoved) {
  const auto probes = ExpectedProbes(kSys, kProfile, kCache);
  for (const auto& p : probes) sim::addFile(sim::utf16(p), "MZ");
  EXPECT_EQ(CureSmx4pnpFamily(), 1);
  for (const auto& p : probes) EXPECT_FALSE(sim::fileExists(sim::utf16(p))) << p;
  EXPECT_TRUE(sim::pendingRenames().empty());
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(RunState.rebootNeeded, 0);
}

struct Artefact {
  const char* label;
  std::function<void()> plant;
  std::u16string removed;  // a file that must be gone afterwards (may be empty)
  int result;
};

TEST_F(Smx4pnpTest, EachFileOfTheFamilyAloneIsFoundAndRemoved) {
  const std::u16string sys = u"C:\\Windows\\system32\\";
  const std::u16string msft = u"C:\\Users\\user\\Microsoft\\";
  const std::u16string cache =
      u"C:\\Users\\user\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\";
  const std::u16string files[] = {
      sys + u"anhzxc.exe",      sys + u"anszxc01.dll",  sys + u"anszxc04.dll",
      sys + u"anszxc07.dll",    sys + u"ANSZXC98.DLL",  sys + u"slnij.exe",
      sys + u"uhdtm.exe",       cache + u"ma[1].exe",   cache + u"tt[1].exe",
      sys + u"v3zxc.exe",       sys + u"v3szxc03.dll",  sys + u"fv3szxc98.dll",
      sys + u"ev3zxc.exe",      sys + u"aev3szxc50.dll", sys + u"bev3zxc.exe",
      msft + u"v3smx4pnp.dll",  msft + u"bev3smx4pnp.log", msft + u"smx4pnp.dll",
      msft + u"smax2e8c0.tmp",  sys + u"xcvaver0.dll",  sys + u"xiaosos.exe",
      sys + u"xiaodll0.dll",    sys + u"xiaodll1.dll",
  };
  for (const auto& file : files) {
    sim::reset();
    test::FreshProcess();
    LearnHost();
    sim::addFile(file, "MZ");
    const win::DWORD host1 = sim::addProcess(u"rundll32.exe");
    const win::DWORD other = sim::addProcess(u"explorer.exe");
    EXPECT_EQ(CureSmx4pnpFamily(), 1) << U8(file);
    EXPECT_FALSE(sim::fileExists(file)) << U8(file);
    EXPECT_EQ(RunState.cured, 1) << U8(file);
    EXPECT_EQ(RunState.rebootNeeded, 0) << U8(file);
    EXPECT_FALSE(sim::processRunning(host1)) << U8(file);
    EXPECT_TRUE(sim::processRunning(other)) << U8(file);
    EXPECT_EQ(Snapshots(), 1u) << U8(file) << ": the helper hosts are ended from the same snapshot";
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return text;
    };
    const auto attributes = attributesSetSinceStart();
    ASSERT_EQ(attributes.size(), 1u) << U8(file);
    EXPECT_EQ(lower(attributes[0]), lower(U8(file) + "=0x20"));
  }
}

TEST_F(Smx4pnpTest, RegistryEntriesAloneAreRemovedWithoutCountingAsFound) {
  const std::u16string values[][2] = {
      {u"HKCU", u"smx4pnp"},   {u"HKCU", u"anhxox"},     {u"HKLM", u"smx4pnp"}, {u"HKCU", u"nvsvc"},
      {u"HKLM", u"nvsvc"},     {u"HKCU", u"loopsos"},    {u"HKCU", u"V3smx4pnp"},
      {u"HKCU", u"FV3smx4pnp"}, {u"HKCU", u"V3sos"},     {u"HKCU", u"FV3sos"},  {u"HKCU", u"EV3sos"},
      {u"HKCU", u"AEV3sos"},   {u"HKCU", u"BEV3sos"},
  };
  auto root = [](const std::u16string& r) { return r == u"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; };
  for (const auto& v : values) sim::setStringValue(root(v[0]), kRun, v[1], u"rundll32.exe evil.dll");
  sim::setStringValue(HKEY_CURRENT_USER, kRun, u"Skype", u"skype.exe");
  sim::setStringValue(HKEY_LOCAL_MACHINE, kRun, u"V3sos", u"only per-user is the family's");
  sim::setStringValue(HKEY_LOCAL_MACHINE, kRun, u"nvsvcx", u"unrelated");
  sim::setStringValue(HKEY_LOCAL_MACHINE, kHooks, u"{C3D16072-2E1B-450B-B843-50EADDC8EB63}", u"");
  sim::setStringValue(HKEY_LOCAL_MACHINE, kHooks, u"{AEB6717E-7E19-11D0-97EE-00C04FD91972}", u"");
  const std::u16string services = u"SYSTEM\\ControlSet001\\Services";
  sim::addKey(HKEY_LOCAL_MACHINE, services + u"\\NPF\\Enum");
  sim::addKey(HKEY_LOCAL_MACHINE, services + u"\\NPFX");
  sim::addKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF");

  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  for (const auto& v : values)
    EXPECT_FALSE(sim::value(root(v[0]), kRun, v[1])) << U8(v[0]) << " " << U8(v[1]);
  EXPECT_TRUE(sim::value(HKEY_CURRENT_USER, kRun, u"Skype"));
  EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, kRun, u"V3sos"));
  EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, kRun, u"nvsvcx"));
  EXPECT_FALSE(sim::value(HKEY_LOCAL_MACHINE, kHooks, u"{C3D16072-2E1B-450B-B843-50EADDC8EB63}"));
  EXPECT_TRUE(sim::value(HKEY_LOCAL_MACHINE, kHooks, u"{AEB6717E-7E19-11D0-97EE-00C04FD91972}"));
  // Without the family on the host, NPF is a packet-capture driver's: it stays.
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, services + u"\\NPF\\Enum"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, services + u"\\NPFX"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet002\\Services\\NPF"));
  // No find, so the chain goes on; but the values were the family's: a cure.
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(Snapshots(), 1u);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(Smx4pnpTest, TheHelperObjectCountsAsFoundAndGoesWithItsSubkeys) {
  for (bool withSubkey : {false, true}) {
    sim::reset();
    test::FreshProcess();
    LearnHost();
    sim::addKey(HKEY_LOCAL_MACHINE, kBho + u"\\" + kBhoId + (withSubkey ? u"\\Sub" : u""));
    sim::addKey(HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER-HELPER}");
    EXPECT_EQ(CureSmx4pnpFamily(), 1);
    EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, kBho + u"\\" + kBhoId)) << withSubkey;
    EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kBho + u"\\{OTHER-HELPER}"));
    EXPECT_EQ(RunState.cured, 1);
    EXPECT_EQ(RunState.rebootNeeded, 0);
    EXPECT_EQ(Snapshots(), 1u);
  }
  // A helper-object key that refuses to be opened for its deletion is there still: found,
  // and not cured.
  sim::reset();
  test::FreshProcess();
  LearnHost();
  sim::addKey(HKEY_LOCAL_MACHINE, kBho + u"\\" + kBhoId);
  sim::denyAccess(HKEY_LOCAL_MACHINE, kBho + u"\\" + kBhoId, win::KEY_READ);
  EXPECT_EQ(CureSmx4pnpFamily(), 1);
  EXPECT_EQ(RunState.notCured, 1);
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, kBho + u"\\" + kBhoId));
}

TEST_F(Smx4pnpTest, ALockedFileIsDeletedAtTheNextBoot) {
  const std::u16string file = u"C:\\Windows\\system32\\v3szxc42.dll";
  sim::addFile(file, "MZ");
  sim::lockFile(file, sim::Lock::InUse);
  EXPECT_EQ(CureSmx4pnpFamily(), 1);
  EXPECT_EQ(RunState.cured, 1);
  EXPECT_EQ(RunState.rebootNeeded, 1);
  auto pending = sim::pendingRenames();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].from, file);
  EXPECT_TRUE(sim::fileExists(file));
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(file));
}

TEST_F(Smx4pnpTest, KillsFollowTheScript) {
  // Each name ends only the program of that whole name: v3zxc.exe does not reach
  // ev3zxc.exe, listed before it, and zxc.exe is no one's.
  const win::DWORD ev3 = sim::addProcess(u"ev3zxc.exe");
  const win::DWORD v3 = sim::addProcess(u"v3zxc.exe");
  const win::DWORD fv3 = sim::addProcess(u"fv3zxc.exe");
  const win::DWORD ma = sim::addProcess(u"MA[1].EXE");
  const win::DWORD bev3 = sim::addProcess(u"bev3zxc.exe");
  const win::DWORD keep = sim::addProcess(u"zxc.exe");
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  for (win::DWORD id : {ev3, v3, fv3, ma, bev3}) EXPECT_FALSE(sim::processRunning(id)) << id;
  EXPECT_TRUE(sim::processRunning(keep));
}

TEST_F(Smx4pnpTest, StepsComeInTheScriptsOrder) {
  EXPECT_EQ(CureSmx4pnpFamily(), 0);
  const auto ops = opsSinceStart();
  auto firstIndex = [&](const std::function<bool(const sim::Op&)>& pred) {
    for (size_t i = 0; i < ops.size(); ++i)
      if (pred(ops[i])) return static_cast<long>(i);
    return -1L;
  };
  auto lastIndex = [&](const std::function<bool(const sim::Op&)>& pred) {
    for (size_t i = ops.size(); i-- > 0;)
      if (pred(ops[i])) return static_cast<long>(i);
    return -1L;
  };
  auto probeOf = [](const std::string& suffix) {
    return [suffix](const sim::Op& op) {
      return op.name == "PathFileExistsW" && op.args[0].size() >= suffix.size() &&
             op.args[0].compare(op.args[0].size() - suffix.size(), suffix.size(), suffix) == 0;
    };
  };
  auto named = [](const std::string& name, const std::string& arg1) {
    return [name, arg1](const sim::Op& op) {
      return op.name == name && op.args.size() > 1 && op.args[1].find(arg1) != std::string::npos;
    };
  };
  const long loopsos = firstIndex(named("RegDeleteValueW", "loopsos"));
  const long firstSnapshot = firstIndex([](const sim::Op& op) { return op.name == "CreateToolhelp32Snapshot"; });
  const long sweep1Start = firstIndex(probeOf("\\anhzxc.exe"));
  const long sweep1End = firstIndex(probeOf("\\anszxc98.dll"));
  const long bho = firstIndex([](const sim::Op& op) {
    return op.name == "RegOpenKeyExW" && op.args[1].find("{94AC7942") != std::string::npos;
  });
  const long firstRun = firstIndex(named("RegOpenKeyExW", "Run"));
  const long sweep2Start = firstIndex(probeOf("\\v3zxc.exe"));
  const long bevProbe = firstIndex(probeOf("\\bev3zxc.exe"));
  const long firstSingle = firstIndex(probeOf("\\Microsoft\\smx4pnp.dll"));
  const long lastSnapshot = lastIndex([](const sim::Op& op) { return op.name == "CreateToolhelp32Snapshot"; });

  EXPECT_GE(firstRun, 0);
  EXPECT_LT(firstRun, loopsos);
  EXPECT_LT(loopsos, firstSnapshot) << "the early Run values come before the first kill";
  EXPECT_LT(firstSnapshot, sweep1Start);
  EXPECT_LT(sweep1End, bho);
  EXPECT_LT(bho, sweep2Start);
  EXPECT_LT(bevProbe, firstSingle);
  EXPECT_LT(lastSnapshot, bevProbe) << "the bev3 kill precedes its sweep, and no kill follows";
  EXPECT_EQ(firstIndex([](const sim::Op& op) {
              return op.name == "RegOpenKeyExW" && op.args[1] == "SYSTEM\\ControlSet001\\Services\\NPF";
            }),
            -1)
      << "nothing found: the service key is not touched";
}

// The service key goes at the end of a routine that found its variant: after every
// removal, before the helper hosts are ended.
TEST_F(Smx4pnpTest, TheServiceKeyGoesOnlyWithTheFamily) {
  const std::u16string services = u"SYSTEM\\ControlSet001\\Services";
  sim::addKey(HKEY_LOCAL_MACHINE, services + u"\\NPF\\Parameters\\Adapters");
  sim::addFile(u"C:\\Windows\\system32\\xiaodll1.dll", "MZ");
  EXPECT_EQ(CureSmx4pnpFamily(), 1);
  EXPECT_FALSE(sim::keyExists(HKEY_LOCAL_MACHINE, services + u"\\NPF"));
  EXPECT_TRUE(sim::keyExists(HKEY_LOCAL_MACHINE, services));
  const auto ops = opsSinceStart();
  long lastProbe = -1, npf = -1, firstHostKill = -1;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].name == "PathFileExistsW") lastProbe = static_cast<long>(i);
    if (npf < 0 && ops[i].name == "RegOpenKeyExW" && ops[i].args[1] == test::U8(services + u"\\NPF"))
      npf = static_cast<long>(i);
    if (npf >= 0 && firstHostKill < 0 && ops[i].name == "Process32FirstW")
      firstHostKill = static_cast<long>(i);
  }
  EXPECT_LT(lastProbe, npf);
  EXPECT_LT(npf, firstHostKill);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(Smx4pnpTest, APathThatDoesNotFitIsNeverProbed) {
  // Longest suffixes: 26 on the profile, 15 on the system folder, 10 on the cache.
  struct Case {
    const char* label;
    size_t profile, system, cache;
    std::string missing;  // a probe that must not happen
    std::string present;  // a probe that must still happen
  };
  const Case cases[] = {
      {"profile 233 fits", 233, 20, 20, "", "aev3smx4pnp.log"},
      {"profile 234 does not", 234, 20, 20, "aev3smx4pnp.log", "v3smx4pnp.dll"},
      {"system 244 fits", 40, 244, 20, "", "bev3szxc98.dll"},
      {"system 245 does not", 40, 245, 20, "bev3szxc98.dll", "v3szxc98.dll"},
      {"cache 249 fits", 40, 20, 249, "", "ma[1].exe"},
      {"cache 250 does not", 40, 20, 250, "ma[1].exe", "anszxc98.dll"},
  };
  auto folder = [](char16_t drive, size_t length) {
    std::u16string f = std::u16string(1, drive) + u":\\";
    while (f.size() < length) f += u'x';
    return f;
  };
  for (const Case& c : cases) {
    sim::reset();
    test::FreshProcess();
    sim::setShellFolder(40, folder(u'P', c.profile));
    sim::setSystemDir(folder(u'S', c.system));
    sim::setShellFolder(32, folder(u'Q', c.cache));
    LearnHost();
    EXPECT_EQ(CureSmx4pnpFamily(), 0) << c.label;
    auto probes = argsSinceStart("PathFileExistsW");
    auto hasSuffix = [&](const std::string& suffix) {
      return std::any_of(probes.begin(), probes.end(), [&](const std::string& p) {
        return p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
      });
    };
    if (!c.missing.empty()) EXPECT_FALSE(hasSuffix(c.missing)) << c.label;
    EXPECT_TRUE(hasSuffix(c.present)) << c.label;
    for (const auto& p : probes) EXPECT_LE(p.size(), 259u) << c.label;
    for (const auto& p : probes) EXPECT_FALSE(p.empty()) << c.label;
  }
}

// A folder the shell did not deliver must not turn "%s\\Microsoft\\smx4pnp.dll" into a
// file below the current drive's root, which is someone else's.
TEST_F(Smx4pnpTest, AnEmptyFolderBuildsNoPath) {
  for (int csidl : {40, 32}) {
    sim::reset();
    test::FreshProcess();
    sim::setShellFolder(csidl, std::nullopt);
    LearnHost();
    sim::addFile(u"C:\\Microsoft\\smx4pnp.dll", "MZ");
    sim::addFile(u"C:\\ma[1].exe", "MZ");
    EXPECT_EQ(CureSmx4pnpFamily(), 0) << csidl;
    EXPECT_TRUE(sim::fileExists(u"C:\\Microsoft\\smx4pnp.dll")) << csidl;
    EXPECT_TRUE(sim::fileExists(u"C:\\ma[1].exe")) << csidl;
    auto probes = argsSinceStart("PathFileExistsW");
    for (const auto& p : probes) EXPECT_NE(p[0], '\\') << csidl << ": probed " << p;
    // Every other path is still probed: the 600 of a clean host, less the profile's two
    // slots in each of five sweeps and its two single files, or the cache's two slots.
    const size_t onMissing = csidl == 40 ? 5 * 2 + 2 : 2;
    EXPECT_EQ(probes.size(), 600 - onMissing) << csidl;
  }
}

}  // namespace
}  // namespace hc
