/*
 * Runs CureCressFamily on a simulated host and checks that a registry value alone decides its
 * result, while the family's files are removed whether or not the value exists. Each test plants
 * values, files or folders, calls the routine, and reads the host, the logged calls and RunState.
 * Result and flags are separate: a run can return 0 and still set cured or rebootNeeded, or return
 * 1 and have cured nothing.
 */
#include "cures/cures.h"
#include "fixture.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

const std::u16string kPolicyRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\Run";
const std::u16string kSys = u"C:\\Windows\\system32\\";
const std::u16string kTemp = u"C:\\Users\\user\\AppData\\Local\\Temp\\";

class CressTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A test that resets the host must repeat this after FreshProcess.
    LearnHost();
  }
};

TEST_F(CressTest, TheValueOfAnyTypeAndSizeDecides) {
  struct Case {
    const char* label;
    win::DWORD type;
    std::vector<win::BYTE> data;
  };
  // The data runs from none at all to 600 bytes of text without a terminating zero. The result is
  // 1 each time, so neither type, size nor content may matter.
  const Case cases[] = {
      {"short string", win::REG_SZ, {'a', 0, 0, 0}},
      {"261 bytes", win::REG_BINARY, std::vector<win::BYTE>(261, 7)},
      {"600 bytes of text", win::REG_SZ, std::vector<win::BYTE>(600, 'x')},
      {"a number", win::REG_DWORD, {1, 0, 0, 0}},
      {"no data", win::REG_NONE, {}},
  };
  for (const Case& c : cases) {
    sim::reset();
    test::FreshProcess();
    LearnHost();
    sim::setValue(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", c.type, c.data);
    // CRESSX starts with the family's name and must stay: the value is matched by its whole name.
    sim::setStringValue(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESSX", u"keep");
    EXPECT_EQ(CureCressFamily(), 1) << c.label;
    EXPECT_FALSE(sim::value(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS")) << c.label;
    EXPECT_TRUE(sim::value(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESSX")) << c.label;
    EXPECT_EQ(RunState.cured, 1);
    EXPECT_EQ(RunState.rebootNeeded, 0);
    EXPECT_EQ(sim::openHandles(), 0);
  }
}

// Its files never decide the routine's result, but each one removed is a cure of the
// family's: the run says "cleared".
TEST_F(CressTest, FilesAreRemovedOnEveryRunButDoNotDecide) {
  const std::u16string files[] = {kTemp + u"105703_fer.temp", kSys + u"CRESS.com",
                                  kSys + u"NWCWorkstationfd.d11", kSys + u"snss.ini"};
  for (const auto& f : files) sim::addFile(f, "x");
  // These two differ from family files only in the extension: .dll against .d11, written with
  // digits, and .exe against .com.
  sim::addFile(kSys + u"NWCWorkstationfd.dll", "a real library");
  sim::addFile(kSys + u"CRESS.exe", "not ours");
  EXPECT_EQ(CureCressFamily(), 0);
  for (const auto& f : files) EXPECT_FALSE(sim::fileExists(f)) << U8(f);
  EXPECT_TRUE(sim::fileExists(kSys + u"NWCWorkstationfd.dll"));
  EXPECT_TRUE(sim::fileExists(kSys + u"CRESS.exe"));
  EXPECT_EQ(RunState.cured, 1);
  // The doubled separator after the temporary folder is passed on as built.
  auto probes = argsSinceStart("PathFileExistsW");
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[0], "C:\\Users\\user\\AppData\\Local\\Temp\\\\105703_fer.temp");
  std::vector<std::string> normal;
  for (const auto& f : files) normal.push_back(U8(f) + "=0x80");
  // kTemp holds one backslash where the routine passes two, so the first entry is replaced. 0x80
  // is FILE_ATTRIBUTE_NORMAL, set on each file in the order of the list.
  normal[0] = "C:\\Users\\user\\AppData\\Local\\Temp\\\\105703_fer.temp=0x80";
  EXPECT_EQ(attributesSetSinceStart(), normal);
}

TEST_F(CressTest, FoldersOfTheFilesNamesAreLeftAlone) {
  const std::u16string names[] = {kTemp + u"105703_fer.temp", kSys + u"CRESS.com",
                                  kSys + u"NWCWorkstationfd.d11", kSys + u"snss.ini"};
  for (const auto& n : names) sim::addFolder(n);
  // With the value present the routine returns 1, so the checks below show that a find does not
  // make it touch the folders either.
  sim::setStringValue(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", u"x");
  EXPECT_EQ(CureCressFamily(), 1) << "the value alone decides";
  EXPECT_EQ(argsSinceStart("PathFileExistsW").size(), 4u);
  EXPECT_TRUE(argsSinceStart("DeleteFileW").empty());
  EXPECT_TRUE(sim::pendingRenames().empty());
  for (const auto& n : names) EXPECT_TRUE(sim::folderExists(n)) << U8(n);
  EXPECT_EQ(RunState.rebootNeeded, 0);
}

TEST_F(CressTest, ALockedFileRaisesTheRebootFlagEvenWithoutTheValue) {
  sim::addFile(kSys + u"CRESS.com", "x");
  sim::lockFile(kSys + u"CRESS.com", sim::Lock::InUse);
  EXPECT_EQ(CureCressFamily(), 0);
  EXPECT_EQ(RunState.cured, 1) << "scheduled for the boot";
  EXPECT_EQ(RunState.rebootNeeded, 1);
  ASSERT_EQ(sim::pendingRenames().size(), 1u);
  sim::reboot();
  EXPECT_FALSE(sim::fileExists(kSys + u"CRESS.com"));
}

// A value that could not be deleted is still the find, but nothing was cured: the run
// must say so, not "cleared".
TEST_F(CressTest, ARefusedDeleteStillCountsTheValueButCuresNothing) {
  sim::setStringValue(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", u"x");
  // The value can still be read and only its removal fails, which separates finding from curing.
  sim::failCall("RegDeleteValueW");
  EXPECT_EQ(CureCressFamily(), 1);
  EXPECT_EQ(RunState.cured, 0);
  EXPECT_EQ(RunState.notCured, 1);
  // The key that refuses full access is as good as absent.
  sim::reset();
  test::FreshProcess();
  LearnHost();
  // The value is planted again, so the 0 comes from the refused key and not from a missing value.
  sim::setStringValue(win::HKEY_LOCAL_MACHINE, kPolicyRun, u"CRESS", u"x");
  sim::denyAccess(win::HKEY_LOCAL_MACHINE, kPolicyRun, win::KEY_READ);
  EXPECT_EQ(CureCressFamily(), 0);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(CressTest, AVeryLongTemporaryFolderIsNotCut) {
  sim::reset();
  test::FreshProcess();
  // 3 + 246 + 1 = 250 characters. The routine adds a second backslash and a name of 15, which
  // gives a path of 266 that must reach the probe whole.
  std::u16string temp = u"C:\\" + std::u16string(246, u't') + u"\\";  // 250, the most GetTempPathW gives whole
  sim::setTempDir(temp);
  LearnHost();
  CureCressFamily();
  auto probes = argsSinceStart("PathFileExistsW");
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes[0], U8(temp) + "\\105703_fer.temp");
}

}  // namespace
}  // namespace hc
