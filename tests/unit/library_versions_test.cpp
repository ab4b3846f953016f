// The library restorations over every Windows the cleaner may meet. Their clean sizes
// describe 2000, XP, Vista and 7 workstations only: on each of those a healthy host is
// left alone, and on a server or a host that reports 6.2 or later (all a program hears
// from Windows 8 on) the libraries are never judged, whatever their sizes.
#include <algorithm>
#include <map>

#include "fixture.h"

namespace hc {
namespace {

using test::U8;

struct Sizes {
  const char* what;
  std::uint32_t imm32, midimap, lpk;
};
const Sizes kOlder = {"the 2000 and XP sizes", 110080, 18944, 22016};
const Sizes kVista = {"the Vista sizes", 114688, 17408, 23552};
const Sizes kSeven = {"the Windows 7 sizes", 118272, 16896, 26624};
// Sizes no table holds, past every threshold: judged, they would all be "infected".
const Sizes kOthers = {"sizes of no table", 120320, 29696, 37376};
const Sizes kFarOff = {"sizes far off", 300000, 90000, 90000};

struct Host {
  const char* version;
  bool host64;
  const Sizes* ownSizes;  // the clean sizes of its generation; null: a host the tables do not describe
};
const Host kHosts[] = {
    {"win2k", false, &kOlder},     {"winxp", false, &kOlder},      {"winxp64", true, &kOlder},
    {"vista", false, &kVista},     {"vista", true, &kVista},       {"win7", false, &kSeven},
    {"win7", true, &kSeven},       {"win2003", false, nullptr},    {"win2003", true, nullptr},
    {"win2008", false, nullptr},   {"win2008", true, nullptr},     {"win2008r2", true, nullptr},
    {"win8", false, nullptr},      {"win8", true, nullptr},        {"win81", false, nullptr},
    {"win81", true, nullptr},      {"win10", false, nullptr},      {"win10", true, nullptr},
};

// Everything a run could change: every file with its bytes, every registry value.
std::map<std::u16string, std::string> Files() {
  std::map<std::u16string, std::string> out;
  for (const auto& path : sim::allFiles()) out[path] = *sim::fileContent(path, true);
  return out;
}
std::map<std::u16string, std::pair<win::DWORD, std::vector<win::BYTE>>> Values() {
  std::map<std::u16string, std::pair<win::DWORD, std::vector<win::BYTE>>> out;
  for (const auto& [name, v] : sim::allValues()) out[name] = {v.type, v.data};
  return out;
}

TEST(LibraryVersions, AHealthyHostIsLeftAloneAndAnUndescribedOneIsNeverJudged) {
  const std::u16string sys = u"C:\\Windows\\system32\\";
  const std::u16string libraries[] = {sys + u"imm32.dll", sys + u"midimap.dll", sys + u"lpk.dll"};
  for (const Host& h : kHosts) {
    std::vector<const Sizes*> sets = {h.ownSizes};
    if (!h.ownSizes) sets = {&kOlder, &kVista, &kSeven, &kOthers, &kFarOff};
    for (const Sizes* sizes : sets) {
      const std::string host = std::string(h.version) + (h.host64 ? " 64-bit" : " 32-bit") + " with " + sizes->what;
      sim::reset();
      test::FreshProcess();
      sim::setHost64(h.host64);
      sim::setVersion(*sim::namedVersion(h.version, h.host64));
      sim::setCommandLine(u"\"C:\\Program Files\\Haesol Clear\\HaesolClear.exe\" /hide");
      sim::addFileOfSize(libraries[0], sizes->imm32);
      sim::addFileOfSize(libraries[1], sizes->midimap);
      sim::addFileOfSize(libraries[2], sizes->lpk);
      // A clean copy of each lies ready: a judged library would be replaced at once.
      sim::addFile(sys + u"imm32A.dll", "clean imm32");
      sim::addFile(sys + u"midimap32.dll", "clean midimap");
      sim::addFile(sys + u"lpk32.dll", "clean lpk");
      const auto files = Files();
      const auto values = Values();

      EXPECT_EQ(RunCleaner(), 0) << host;
      EXPECT_TRUE(sim::boxes().empty()) << host << ": " << (sim::boxes().empty() ? "" : U8(sim::boxes()[0].text));
      EXPECT_TRUE(sim::pendingRenames().empty()) << host;
      EXPECT_EQ(RunState.cured, 0) << host;
      EXPECT_EQ(RunState.rebootNeeded, 0) << host;
      EXPECT_TRUE(Files() == files) << host << ": a file changed";
      EXPECT_TRUE(Values() == values) << host << ": a registry value changed";

      // The three restorations ran and traced their paths; only a described host had its
      // libraries' sizes probed.
      const auto traces = sim::debugLines();
      for (const char16_t* traced : {u"imm32.dll.bak", u"midimap32.dll", u"lpk32.dll"})
        EXPECT_TRUE(std::find(traces.begin(), traces.end(), sys + traced) != traces.end()) << host << ": " << U8(traced);
      const auto probed = sim::argsOf("GetFileAttributesExW");
      for (const auto& library : libraries) {
        const bool sized = std::find(probed.begin(), probed.end(), U8(library)) != probed.end();
        EXPECT_EQ(sized, h.ownSizes != nullptr) << host << ": the size probe of " << U8(library);
      }
    }
  }
}

}  // namespace
}  // namespace hc
