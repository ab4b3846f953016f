// The simulated host's shell folders, version information, late-bound entries, and
// user and debugger operations.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/host.h"

namespace {

using namespace win;

// Drives the simulated host's global state through the Win32-style calls and checks what comes
// back. Tests set up a condition with the sim:: functions, such as a version, a shell folder or a
// failing allocator, and then make the calls that depend on it. Resetting in SetUp matters because
// these settings outlive a test body, and because the tests compare absolute figures, such as zero
// open handles or exactly one message box.
class SimSystem : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
};

// Every folder number the cleaner's token table can select.
constexpr int kTokenFolders[] = {0x1A, 0x3B, 0x23, 0x19, 0x2E, 0x17, 0x16, 0x18, 0x2D, 0x37,
                                 0x1F, 0x35, 0x36, 0x21, 0x10, 0x00, 0x06, 0x14, 0x20, 0x1C,
                                 0x05, 0x0D, 0x27, 0x0E, 0x28, 0x26, 0x2B, 0x02, 0x08, 0x38,
                                 0x09, 0x07, 0x0B, 0x25, 0x15, 0x24};

// Item lists and allocators share one counter, so the zero after the loop shows that each pass
// gave back both. The second half holds one of each to watch the count go 0, 1, 2.
TEST_F(SimSystem, ShellFoldersResolveAndMustBeGivenBack) {
  IMalloc* malloc = nullptr;
  for (int csidl : kTokenFolders) {
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, csidl, &list), S_OK) << "CSIDL " << csidl;
    // Zeroed so that a failed conversion leaves an empty string for the checks below instead of
    // stack garbage.
    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(SHGetPathFromIDListW(list, path), 1) << "CSIDL " << csidl;
    EXPECT_EQ(path[1], u':') << "CSIDL " << csidl << " gives a full path";
    EXPECT_TRUE(sim::folderExists(path)) << sim::utf8(path);
    ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
    // The list is freed through the allocator, so this has to come before the Release.
    malloc->Free(list);
    malloc->Release();
  }
  EXPECT_EQ(sim::openHandles(), 0);
  LPITEMIDLIST list = nullptr;
  SHGetSpecialFolderLocation(nullptr, 0x28, &list);
  WCHAR path[MAX_PATH];
  SHGetPathFromIDListW(list, path);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\user");
  EXPECT_EQ(sim::openHandles(), 1) << "an item list not freed is counted";
  SHGetMalloc(&malloc);
  EXPECT_EQ(sim::openHandles(), 2) << "so is an allocator not released";
  malloc->Free(list);
  malloc->Release();
  EXPECT_EQ(SHGetPathFromIDListW(list, path), 0) << "a freed list names nothing";
}

TEST_F(SimSystem, MissingFoldersAndAllocatorsFail) {
  sim::setShellFolder(0x20, std::nullopt);
  // Starts non-null so that the null check below proves the failed call cleared it; the allocator
  // pointer further down does the same.
  LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
  EXPECT_LT(SHGetSpecialFolderLocation(nullptr, 0x20, &list), 0);
  EXPECT_EQ(list, nullptr);
  // The overlong path is refused when the list is turned into text: 300 characters cannot fit a
  // MAX_PATH buffer of 260 with its terminator.
  sim::setShellFolder(0x28, std::u16string(300, u'x'));
  SHGetSpecialFolderLocation(nullptr, 0x28, &list);
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetPathFromIDListW(list, path), 0) << "a path over 259 characters does not fit";
  sim::setMallocFails(true);
  IMalloc* malloc = reinterpret_cast<IMalloc*>(1);
  EXPECT_LT(SHGetMalloc(&malloc), 0);
  EXPECT_EQ(malloc, nullptr);
}

TEST_F(SimSystem, NamedVersionsMatchWhatWineReports) {
  struct Case {
    const char* name;
    bool host64;
    DWORD major, minor, build;
    const char16_t* csd;
    BYTE productType;
    WORD nativeArch;
    // Whether GetProcAddress finds each entry: neither for win2k, only the first for winxp, both
    // from vista on. Where nativeInfo is false, nativeArch is not compared.
    bool nativeInfo, productInfo;
  } cases[] = {
      {"win2k", false, 5, 0, 2195, u"Service Pack 4", 1, 0, false, false},
      {"winxp", false, 5, 1, 2600, u"Service Pack 3", 1, 0, true, false},
      {"winxp64", true, 5, 2, 3790, u"Service Pack 2", 1, 9, true, false},
      {"win2003", false, 5, 2, 3790, u"Service Pack 2", 3, 0, true, false},
      {"vista", false, 6, 0, 6002, u"Service Pack 2", 1, 0, true, true},
      {"win2008", true, 6, 0, 6002, u"Service Pack 2", 3, 9, true, true},
      {"win7", true, 6, 1, 7601, u"Service Pack 1", 1, 9, true, true},
      {"win2008r2", true, 6, 1, 7601, u"Service Pack 1", 3, 9, true, true},
      // Windows 8 and later tell a program whose manifest does not name them 6.2.
      {"win8", false, 6, 2, 9200, u"", 1, 0, true, true},
      {"win10", true, 6, 2, 9200, u"", 1, 9, true, true},
  };
  for (const Case& c : cases) {
    auto v = sim::namedVersion(c.name, c.host64);
    ASSERT_TRUE(v) << c.name;
    // Must precede the queries and the GetProcAddress lookups, since both depend on the version;
    // the lookups are therefore repeated for each row.
    sim::setVersion(*v);
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(GetVersionExW(&info), 1) << c.name;
    EXPECT_EQ(info.dwMajorVersion, c.major) << c.name;
    EXPECT_EQ(info.dwMinorVersion, c.minor) << c.name;
    EXPECT_EQ(info.dwBuildNumber, c.build) << c.name;
    EXPECT_EQ(std::u16string(info.szCSDVersion), c.csd) << c.name;
    EXPECT_EQ(info.wProductType, c.productType) << c.name;
    EXPECT_EQ(info.wSuiteMask, 0) << c.name;
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    // Holds for the 64-bit rows too: winxp64 gives Intel here and 9 through the native call, which
    // overwrites the same record.
    EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL) << c.name;
    HMODULE kernel = GetModuleHandleW(u"KERNEL32.DLL");
    auto native = reinterpret_cast<PFN_GetNativeSystemInfo>(GetProcAddress(kernel, "GetNativeSystemInfo"));
    EXPECT_EQ(native != nullptr, c.nativeInfo) << c.name;
    if (native) {
      native(&si);
      EXPECT_EQ(si.wProcessorArchitecture, c.nativeArch) << c.name;
    }
    auto product = reinterpret_cast<PFN_GetProductInfo>(GetProcAddress(kernel, "GetProductInfo"));
    EXPECT_EQ(product != nullptr, c.productInfo) << c.name;
    if (product) {
      DWORD type = 0;
      EXPECT_EQ(product(c.major, c.minor, 0, 0, &type), 1);
      // For example, win7 has product type 1 and expects 0x1C, while win2008 has 3 and expects 7.
      EXPECT_EQ(type, c.productType == 1 ? 0x1Cu : 7u) << c.name;
    }
    EXPECT_EQ(GetSystemMetrics(SM_SERVERR2), 0) << c.name;
  }
  // An empty result covers both a known name without a 64-bit form and an unknown name.
  EXPECT_FALSE(sim::namedVersion("win2k", true));
  EXPECT_FALSE(sim::namedVersion("win95", false));
}

TEST_F(SimSystem, VersionRecordSizeIsChecked) {
  // 284 is the full record and 276 the short one without the service pack fields. 280 lies between
  // them and is refused, so the size must match exactly, not just be large enough.
  for (DWORD size : {284u, 276u, 280u, 0u, 100u}) {
    OSVERSIONINFOEXW info;
    // The fill exposes fields the call leaves alone: an untouched WORD reads 0xABAB. The size is
    // set afterwards, or the fill would overwrite it.
    std::memset(&info, 0xAB, sizeof info);
    info.dwOSVersionInfoSize = size;
    BOOL ok = GetVersionExW(&info);
    EXPECT_EQ(ok, size == 284 || size == 276) << "size " << size;
    if (size == 276) EXPECT_EQ(info.wServicePackMajor, 0xABAB) << "the short record ends earlier";
    if (size == 284) EXPECT_EQ(info.wServicePackMajor, 1);
  }
  // Changes one flag in a copy of the current version; the size passed below is valid, so the
  // failure can only come from that flag.
  sim::Version v = sim::version();
  v.versionFails = true;
  sim::setVersion(v);
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_EQ(GetVersionExW(&info), 0);
}

TEST_F(SimSystem, UserAndDebuggerAreRecorded) {
  EXPECT_EQ(MessageBoxW(nullptr, u"text", u"title", MB_ICONINFORMATION | MB_TOPMOST), 1);
  // Asserted, not expected, because the lines below index the first box.
  ASSERT_EQ(sim::boxes().size(), 1u);
  EXPECT_EQ(sim::boxes()[0].text, u"text");
  EXPECT_EQ(sim::boxes()[0].title, u"title");
  EXPECT_EQ(sim::boxes()[0].style, MB_ICONINFORMATION | MB_TOPMOST);
  OutputDebugStringW(u"quillvex");
  EXPECT_EQ(sim::debugLines(), std::vector<std::u16string>{u"quillvex"});
  sim::setCommandLine(u"x.exe /hide");
  EXPECT_EQ(std::u16string(GetCommandLineW()), u"x.exe /hide");
  sim::setCommandLine(std::nullopt);
  // Compares the pointer itself, as building a string from null would be undefined.
  EXPECT_EQ(GetCommandLineW(), nullptr);
}

}  // namespace
