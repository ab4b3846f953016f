/*
 * Feeds simulated Windows versions to the code that describes and classifies the host, then checks
 * the text and the kind it produces. A test writes a compact Host row, MakeVersion expands it into
 * the simulator's version record, and Identify installs that record and runs the two steps in
 * order. The results are read back from the shared OsDescription and OsKind, so Identify has to
 * run before either is checked. The last table also asks LibrarySizesDescribeHost about the same
 * host.
 */
#include <cstring>

#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

// The test tables fill this by position, so a new field belongs at the end, with a default. One
// put in the middle would shift the values of the existing rows. Trailing fields that a row leaves
// out take the defaults: a 32-bit XP row can stop after arch.
struct Host {
  win::DWORD major, minor;
  win::BYTE productType;  // VER_NT_WORKSTATION 1, server 3
  win::WORD suite;
  // Borrowed text that must outlive the call to MakeVersion. It must not be null, since a
  // std::u16string is built from it; a host without a service pack uses u"".
  const char16_t* servicePack;
  // The processor architecture as Windows numbers it: 0 is x86, 6 is Itanium and 9 is x64.
  win::WORD arch;
  win::DWORD product = 0;  // what GetProductInfo reports (0: not in the edition table)
  // Matters to the 5.2 rows, where 1 turns Server 2003 into Server 2003 R2. The 6.1 server rows
  // leave it 0 and still expect "2008 R2".
  int serverR2 = 0;
  // 2 is the NT platform; 1 is the Windows 95 family, which the rows use to expect "UNKNOWN" even
  // with version 5.1.
  win::DWORD platform = 2;
  win::DWORD build = 7601;
};

sim::Version MakeVersion(const Host& h) {
  sim::Version v{};
  v.info.dwOSVersionInfoSize = sizeof v.info;
  v.info.dwMajorVersion = h.major;
  v.info.dwMinorVersion = h.minor;
  v.info.dwBuildNumber = h.build;
  v.info.dwPlatformId = h.platform;
  std::u16string sp = h.servicePack;
  // Copies the terminator too, at two bytes per character. The field holds 128 characters, so a
  // service pack text may have at most 127; nothing here checks that.
  std::memcpy(v.info.szCSDVersion, sp.c_str(), (sp.size() + 1) * 2);
  v.info.wSuiteMask = h.suite;
  v.info.wProductType = h.productType;
  v.nativeArch = h.arch;
  // Gives the 32-bit view of the machine: x64 (9) shows up as x86 (0), while 0 and 6 pass through
  // unchanged. nativeArch keeps the real value, so a test can tell which of the two was used.
  v.arch = h.arch == 9 ? 0 : h.arch;
  v.hasNativeSystemInfo = true;
  // GetProductInfo first appeared with Windows Vista, so hosts below 6.0 are set up without it and
  // their product number has no way to be reported.
  v.hasProductInfo = h.major >= 6;
  v.productType = h.product;
  v.serverR2 = h.serverR2;
  return v;
}

class OsIdentityTest : public HostTest {
 protected:
  // FreshProcess comes first so that one test can run many hosts in a row, and the description is
  // built before the host is classified.
  void Identify(const sim::Version& v) {
    test::FreshProcess();
    sim::setVersion(v);
    BuildOsDescription();
    ClassifyOs();
  }
};

TEST_F(OsIdentityTest, DescribesAndClassifiesEveryRowOfTheGrammar) {
  struct Case {
    Host host;
    std::u16string description;
    int kind;
  };
  // Service pack and edition are followed directly by "(build", but a bare name keeps its space,
  // as in "Windows 7 (build 7601)". Bitness is expected from major 6 on, for x86 and x64. Where
  // suite bits combine, the rows fix which one wins: 0x4080 is Compute Cluster rather than
  // Datacenter, 0x0082 is Datacenter rather than Enterprise. A row expects Unset exactly when its
  // description contains the word "Server", which is why 6.2 with product 7 is Other and with
  // product 17 is Unset.
  const Case cases[] = {
      // The six examples.
      {{6, 1, 1, 0, u"Service Pack 1", 9, 1}, u"Microsoft Windows 7 Ultimate Edition Service Pack 1(build 7601), 64-bit", Win7},
      {{6, 1, 1, 0, u"", 0, 0}, u"Microsoft Windows 7 (build 7601), 32-bit", Win7},
      {{6, 0, 1, 0, u"Service Pack 2", 0, 6}, u"Microsoft Windows Vista Business Edition Service Pack 2(build 7601), 32-bit", Vista},
      {{5, 1, 1, 0, u"Service Pack 3", 0}, u"Microsoft Windows XP Professional Service Pack 3(build 7601)", Other},
      {{6, 1, 3, 0, u"", 9, 7}, u"Microsoft Windows Server 2008 R2 Standard Edition(build 7601), 64-bit", Unset},
      {{6, 2, 1, 0, u"", 9, 7}, u"Microsoft Standard Edition(build 7601), 64-bit", Other},
      // 6.2 is classified by its edition's words alone.
      {{6, 2, 1, 0, u"", 9, 17}, u"Microsoft Web Server Edition(build 7601), 64-bit", Unset},
      {{6, 0, 3, 0, u"", 0, 8}, u"Microsoft Windows Server 2008 Datacenter Edition(build 7601), 32-bit", Unset},
      {{6, 0, 1, 0, u"", 6, 2}, u"Microsoft Windows Vista Home Basic Edition(build 7601)", Vista},  // IA64: no bitness
      {{6, 1, 1, 0, u"", 0, 12}, u"Microsoft Windows 7 Datacenter Edition(core installation)(build 7601), 32-bit", Win7},
      // 5.2 rows.
      {{5, 2, 3, 0, u"", 0, 0, 1}, u"Microsoft Windows Server 2003 R2, Standard Edition(build 7601)", Unset},
      {{5, 2, 3, 0x2000, u"", 0}, u"Microsoft Windows Storage Server 2003Standard Edition(build 7601)", Unset},
      {{5, 2, 3, 0x2002, u"", 0}, u"Microsoft Windows Server 2003, Enterprise Edition(build 7601)", Unset},  // not the whole mask
      {{5, 2, 1, 0x8000, u"", 0}, u"Microsoft Windows Home Server(build 7601)", Unset},
      {{5, 2, 1, 0, u"Service Pack 2", 9}, u"Microsoft Windows XP Professional x64 Edition Service Pack 2(build 7601)", Other},
      {{5, 2, 3, 0x0080, u"", 6}, u"Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems(build 7601)", Unset},
      {{5, 2, 3, 0x0002, u"", 6}, u"Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems(build 7601)", Unset},
      {{5, 2, 3, 0, u"", 6}, u"Microsoft Windows Server 2003, (build 7601)", Unset},
      {{5, 2, 3, 0x0080, u"", 9}, u"Microsoft Windows Server 2003, Datacenter x64 Edition(build 7601)", Unset},
      {{5, 2, 3, 0x0002, u"", 9}, u"Microsoft Windows Server 2003, Enterprise x64 Edition(build 7601)", Unset},
      {{5, 2, 3, 0, u"", 9}, u"Microsoft Windows Server 2003, Standard x64 Edition(build 7601)", Unset},
      {{5, 2, 3, 0x4080, u"", 0}, u"Microsoft Windows Server 2003, Compute Cluster Edition(build 7601)", Unset},
      {{5, 2, 3, 0x0082, u"", 0}, u"Microsoft Windows Server 2003, Datacenter Edition(build 7601)", Unset},
      {{5, 2, 3, 0x0400, u"", 0}, u"Microsoft Windows Server 2003, Web Edition(build 7601)", Unset},
      // 5.1 and 5.0.
      {{5, 1, 1, 0x0200, u"", 0}, u"Microsoft Windows XP Home Edition(build 7601)", Other},
      {{5, 0, 1, 0, u"Service Pack 4", 0}, u"Microsoft Windows 2000 Professional Service Pack 4(build 7601)", Other},
      {{5, 0, 3, 0x0082, u"", 0}, u"Microsoft Windows 2000 Datacenter Server(build 7601)", Unset},
      {{5, 0, 3, 0x0002, u"", 0}, u"Microsoft Windows 2000 Advanced Server(build 7601)", Unset},
      {{5, 0, 3, 0, u"", 0}, u"Microsoft Windows 2000 Server(build 7601)", Unset},
      // No name: 5.3 and majors above 6.
      {{5, 3, 1, 0, u"", 0}, u"Microsoft (build 7601)", Other},
      {{7, 0, 1, 0, u"", 9}, u"Microsoft (build 7601), 64-bit", Other},
      // Not NT, or NT 4.
      {{4, 0, 1, 0, u"", 0, 0, 0, 2}, u"UNKNOWN", Other},
      {{5, 1, 1, 0, u"", 0, 0, 0, 1}, u"UNKNOWN", Other},
  };
  for (const Case& c : cases) {
    Identify(MakeVersion(c.host));
    EXPECT_EQ(std::u16string(OsDescription), c.description);
    EXPECT_EQ(OsKind, c.kind) << U8(c.description);
  }
}

TEST_F(OsIdentityTest, LateBoundEntriesAndTheirFallbacks) {
  // No GetProductInfo: no edition. No GetNativeSystemInfo: the 32-bit view's
  // architecture serves.
  sim::Version v = MakeVersion({6, 1, 1, 0, u"", 9, 1});
  // The entry is missing here, while the next case has the entry but its call fails. Both must
  // drop "Ultimate Edition" and keep the rest of the text.
  v.hasProductInfo = false;
  Identify(v);
  EXPECT_EQ(std::u16string(OsDescription), u"Microsoft Windows 7 (build 7601), 64-bit");

  v = MakeVersion({6, 1, 1, 0, u"", 9, 1});
  v.productInfoFails = true;
  Identify(v);
  EXPECT_EQ(std::u16string(OsDescription), u"Microsoft Windows 7 (build 7601), 64-bit");

  v = MakeVersion({6, 0, 1, 0, u"", 9, 4});
  // The host is x64, yet MakeVersion stored 0 in arch for it, so the fallback leads to "32-bit".
  v.hasNativeSystemInfo = false;  // GetSystemInfo then says x86
  Identify(v);
  EXPECT_EQ(std::u16string(OsDescription), u"Microsoft Windows Vista Enterprise Edition(build 7601), 32-bit");

  v = MakeVersion({6, 1, 1, 0, u"", 0, 1});
  // A failed version query leaves the description empty, unlike an NT 4 host, which is described
  // as "UNKNOWN".
  v.versionFails = true;
  Identify(v);
  EXPECT_EQ(std::u16string(OsDescription), u"");
  EXPECT_EQ(OsKind, Other);
}

TEST_F(OsIdentityTest, TheLongestDescriptionFits) {
  // With its terminator this fills the 128 characters of szCSDVersion exactly.
  std::u16string sp(127, u'S');
  // Host keeps just the pointer, so sp has to stay alive and unchanged until MakeVersion has run.
  Host h{6, 0, 1, 0, sp.c_str(), 9, 25};
  // Read as a signed 32-bit number this is -2147483648, 11 characters against 10 for the largest
  // positive value.
  h.build = 0x80000000u;  // the longest signed decimal
  Identify(MakeVersion(h));
  const std::u16string want = u"Microsoft Windows Vista Small Business Server Premium Edition " + sp +
                              u"(build -2147483648), 64-bit";
  EXPECT_EQ(std::u16string(OsDescription), want);
  // The text is 62 characters up to the service pack, 127 for the pack and 27 for the build and
  // bitness: 216 in all. A longer edition name or suffix has to stay within this limit.
  EXPECT_LT(want.size(), 240u);
}

TEST_F(OsIdentityTest, ServerHostsStayUnset) {
  Identify(MakeVersion({6, 0, 3, 0, u"", 0, 7}));
  EXPECT_EQ(OsKind, Unset);
}

TEST_F(OsIdentityTest, NamedWineVersionsClassifyAsTheirGeneration) {
  const std::pair<const char*, int> names[] = {
      {"win2k", Other}, {"winxp", Other},   {"winxp64", Other},  {"win2003", Unset},
      {"vista", Vista}, {"win2008", Unset}, {"win7", Win7},      {"win2008r2", Unset},
      {"win8", Other},  {"win81", Other},   {"win10", Other},
  };
  for (const auto& [name, kind] : names) {
    // The name is wrapped in a std::string so that its characters are compared, not its address.
    // The second argument is true for winxp64 alone.
    auto v = sim::namedVersion(name, std::string(name) == "winxp64");
    // Stops the test at an unknown name, because the next line dereferences the optional.
    ASSERT_TRUE(v.has_value()) << name;
    Identify(*v);
    EXPECT_EQ(OsKind, kind) << name << ": " << U8(OsDescription);
  }
}

// The library sizes describe the 2000, XP, Vista and 7 workstations alone. A server, a host
// that reports 6.2 or later and one whose version could not be read are not judged, while
// the generation code keeps what the description says.
TEST_F(OsIdentityTest, OnlyTheHostsTheSizeTablesDescribeAreJudged) {
  struct Case {
    const char* what;
    Host host;
    bool versionFails;
    int kind;
    bool judged;
  };
  // Kind and judged are separate answers: XP and 10.0 are both Other, yet just XP is judged, so
  // OsKind alone can't decide it. The failing row is otherwise a Windows 7 workstation, which
  // makes the failed query the reason it is not judged.
  const Case cases[] = {
      {"2000 Professional", {5, 0, 1, 0, u"Service Pack 4", 0}, false, Other, true},
      {"2000 Server", {5, 0, 3, 0, u"Service Pack 4", 0}, false, Unset, false},
      {"XP", {5, 1, 1, 0, u"Service Pack 3", 0}, false, Other, true},
      {"XP x64", {5, 2, 1, 0, u"Service Pack 2", 9}, false, Other, true},
      {"Server 2003", {5, 2, 3, 0, u"Service Pack 2", 0}, false, Unset, false},
      {"Vista", {6, 0, 1, 0, u"Service Pack 2", 0, 6}, false, Vista, true},
      {"Server 2008", {6, 0, 3, 0, u"Service Pack 2", 0, 7}, false, Unset, false},
      {"7", {6, 1, 1, 0, u"Service Pack 1", 9, 1}, false, Win7, true},
      {"Server 2008 R2", {6, 1, 3, 0, u"", 9, 7}, false, Unset, false},
      {"6.2 workstation", {6, 2, 1, 0, u"", 9, 48}, false, Other, false},
      {"6.2 Standard Edition", {6, 2, 3, 0, u"", 9, 7}, false, Other, false},
      {"6.2 Web Server Edition", {6, 2, 3, 0, u"", 9, 17}, false, Unset, false},
      {"6.3", {6, 3, 1, 0, u"", 9, 1}, false, Other, false},
      {"10.0", {10, 0, 1, 0, u"", 9, 1}, false, Other, false},
      {"a version query that fails", {6, 1, 1, 0, u"", 0, 1}, true, Other, false},
      {"NT 4.0", {4, 0, 1, 0, u"Service Pack 6", 0}, false, Other, false},
      {"not of the NT family", {4, 10, 1, 0, u"", 0, 0, 0, 1}, false, Other, false},
  };
  for (const Case& c : cases) {
    sim::Version v = MakeVersion(c.host);
    // Host has no field for a failing query, so the flag is set on the finished record, before
    // Identify installs it.
    v.versionFails = c.versionFails;
    Identify(v);
    EXPECT_EQ(OsKind, c.kind) << c.what << ": " << U8(OsDescription);
    // Takes no host argument, so it answers for the one Identify has just set up.
    EXPECT_EQ(LibrarySizesDescribeHost(), c.judged) << c.what << ": " << U8(OsDescription);
  }
}

}  // namespace
}  // namespace hc
