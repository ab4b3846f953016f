#include "actions/late_bound.h"
#include "env/environment.h"
#include "text/wtext.h"

namespace hc {

WCHAR OsDescription[win::MAX_PATH];
std::int16_t OsKind;
std::uint16_t OsVersion;

namespace {

using win::DWORD;
using win::WORD;

constexpr WORD kSuiteEnterprise = 0x0002;
constexpr WORD kSuiteDatacenter = 0x0080;
constexpr WORD kSuitePersonal = 0x0200;
constexpr WORD kSuiteBlade = 0x0400;
constexpr WORD kSuiteStorageServer = 0x2000;
constexpr WORD kSuiteComputeServer = 0x4000;
constexpr WORD kSuiteHomeServer = 0x8000;

// Edition texts by the product type GetProductInfo reports.
struct Edition {
  DWORD productType;
  const char* text;
};
constexpr Edition kEditions[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {6, "Business Edition"},
    {7, "Standard Edition"},
    {8, "Datacenter Edition"},
    {9, "Small Business Server"},
    {10, "Enterprise Edition"},
    {11, "Starter Edition"},
    {12, "Datacenter Edition(core installation)"},
    {13, "Standard Edition(core installation)"},
    {14, "Enterprise Edition(core installation)"},
    {15, "Enterprise Edition for Itanium-based Systems"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {25, "Small Business Server Premium Edition"},
};

// Appends a piece to OsDescription, `tmpl` naming the description first; the grammar
// stays far below the buffer, so a piece that would not fit is simply left out rather
// than cut.
void AppendFormatted(const char* tmpl, FormatArg piece) {
  WCHAR joined[win::MAX_PATH];
  if (FormatBounded(joined, tmpl, {OsDescription, piece})) CopyBounded(OsDescription, win::MAX_PATH, joined);
}

// The names and editions are ASCII: kept as bytes, half the room UTF-16 takes in the
// image, and widened as they are appended.
void Append(const char* piece) { AppendFormatted("%s%s", piece); }

WORD NativeArchitecture() {
  win::SYSTEM_INFO info{};
  const win::PFN_GetNativeSystemInfo native = GetNativeSystemInfoEntry();
  // Windows 2000 has no GetNativeSystemInfo; its own view is then the native one.
  if (native)
    native(&info);
  else
    win::GetSystemInfo(&info);
  return info.wProcessorArchitecture;
}

void AppendProductEdition(const win::OSVERSIONINFOEXW& v) {
  // GetProductInfo exists from Vista on only.
  const win::PFN_GetProductInfo productInfo = GetProductInfoEntry();
  if (!productInfo) return;
  DWORD type = 0;
  if (!productInfo(v.dwMajorVersion, v.dwMinorVersion, 0, 0, &type)) return;
  for (const Edition& e : kEditions)
    if (e.productType == type) return Append(e.text);
}

void AppendServer2003Edition(WORD suite, WORD arch) {
  if (arch == win::PROCESSOR_ARCHITECTURE_IA64) {
    if (suite & kSuiteDatacenter) return Append("Datacenter Edition for Itanium-based Systems");
    if (suite & kSuiteEnterprise) return Append("Enterprise Edition for Itanium-based Systems");
    return;
  }
  if (arch == win::PROCESSOR_ARCHITECTURE_AMD64) {
    if (suite & kSuiteDatacenter) return Append("Datacenter x64 Edition");
    if (suite & kSuiteEnterprise) return Append("Enterprise x64 Edition");
    return Append("Standard x64 Edition");
  }
  if (suite & kSuiteComputeServer) return Append("Compute Cluster Edition");
  if (suite & kSuiteDatacenter) return Append("Datacenter Edition");
  if (suite & kSuiteEnterprise) return Append("Enterprise Edition");
  if (suite & kSuiteBlade) return Append("Web Edition");
  Append("Standard Edition");
}

void AppendNameAndEdition(const win::OSVERSIONINFOEXW& v, WORD arch) {
  const bool workstation = v.wProductType == win::VER_NT_WORKSTATION;
  const WORD suite = v.wSuiteMask;
  if (v.dwMajorVersion == 6) {
    if (v.dwMinorVersion == 0) Append(workstation ? "Windows Vista " : "Windows Server 2008 ");
    if (v.dwMinorVersion == 1) Append(workstation ? "Windows 7 " : "Windows Server 2008 R2 ");
    AppendProductEdition(v);
  } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2) {
    if (win::GetSystemMetrics(win::SM_SERVERR2) != 0)
      Append("Windows Server 2003 R2, ");
    else if (suite == kSuiteStorageServer)  // the whole mask, not one bit of it
      Append("Windows Storage Server 2003");
    else if (suite == kSuiteHomeServer)
      Append("Windows Home Server");
    else if (workstation && arch == win::PROCESSOR_ARCHITECTURE_AMD64)
      Append("Windows XP Professional x64 Edition");
    else
      Append("Windows Server 2003, ");
    if (!workstation) AppendServer2003Edition(suite, arch);
  } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
    Append("Windows XP ");
    Append((suite & kSuitePersonal) ? "Home Edition" : "Professional");
  } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
    Append("Windows 2000 ");
    if (workstation)
      Append("Professional");
    else if (suite & kSuiteDatacenter)
      Append("Datacenter Server");
    else if (suite & kSuiteEnterprise)
      Append("Advanced Server");
    else
      Append("Server");
  }
}

}  // namespace

int BuildOsDescription() {
  win::OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!win::GetVersionExW(&v)) return 1;
  const WORD arch = NativeArchitecture();
  if (v.dwPlatformId != win::VER_PLATFORM_WIN32_NT || v.dwMajorVersion <= 4) {
    FormatBounded(OsDescription, "UNKNOWN", {});
    return 1;
  }
  const DWORD major = v.dwMajorVersion > 0xFF ? 0xFF : v.dwMajorVersion;
  const DWORD minor = v.dwMinorVersion > 0xFF ? 0xFF : v.dwMinorVersion;
  OsVersion = static_cast<std::uint16_t>((major << 8) | minor);
  FormatBounded(OsDescription, "%s", {"Microsoft "});
  AppendNameAndEdition(v, arch);
  v.szCSDVersion[127] = 0;  // at most 127 characters, even from a careless platform
  if (v.szCSDVersion[0] != 0) {
    Append(" ");
    AppendFormatted("%s%s", v.szCSDVersion);
  }
  AppendFormatted("%s(build %d)", static_cast<long>(static_cast<win::LONG>(v.dwBuildNumber)));
  if (v.dwMajorVersion >= 6) {
    if (arch == win::PROCESSOR_ARCHITECTURE_AMD64) Append(", 64-bit");
    if (arch == win::PROCESSOR_ARCHITECTURE_INTEL) Append(", 32-bit");
  }
  return 1;
}

void ClassifyOs() {
  WCHAR lowered[win::MAX_PATH];
  CopyBounded(lowered, win::MAX_PATH, OsDescription);
  AsciiLowerInPlace(lowered);
  // Server hosts stay Unset: the restorations then use the newest clean sizes.
  if (ContainsText(lowered, u"server")) return;
  if (ContainsText(lowered, u"windows 7"))
    OsKind = Win7;
  else if (ContainsText(lowered, u"vista"))
    OsKind = Vista;
  else
    OsKind = Other;
}

bool LibrarySizesDescribeHost() {
  return OsKind != Unset && OsVersion >= 0x500 && OsVersion < 0x602;
}

}  // namespace hc
