// HaesolScan.exe /out FILE on the simulated host: the report reaches FILE whole, through
// FILE.partial, or the run ends in exit 2 with one line on standard error, FILE as it was
// and no FILE.partial left; the host is otherwise left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "app/run.h"
#include "scan/scan.h"
#include "sim/host.h"
#include "tests/scan/differential.h"
#include "tests/scan/switch_binding.h"

namespace {

const std::u16string kSys = u"C:\\Windows\\system32";
const std::u16string kFolder = u"C:\\Reports";
const std::u16string kFile = kFolder + u"\\USER-PC.jsonl";
const std::u16string kPartial = kFile + u".partial";

// A smx4pnp variant whose library is held: the next run finds it and schedules its removal.
void SetUpHost() {
  sim::reset();
  sim::addFileOfSize(kSys + u"\\imm32.dll", 118272);
  sim::addFileOfSize(kSys + u"\\midimap.dll", 16896);
  sim::addFileOfSize(kSys + u"\\lpk.dll", 26624);
  sim::addFileOfSize(kSys + u"\\anszxc07.dll", 100);
  sim::lockFile(kSys + u"\\anszxc07.dll", sim::Lock::Exclusive);
  sim::addFileOfSize(kSys + u"\\anszxc08.dll", 100);
  sim::addFolder(kFolder);
}

struct FileRun {
  int exitCode;
  std::string out, err;  // standard output and error
  std::string changed;   // the first change to the host besides the two report names
};

// The scan with this tail, whose report file is `name` (and its partial one).
FileRun ScanWith(const std::u16string& tail, const std::u16string& name = kFile) {
  hc::ResetProcessRecords();
  sim::setCommandLine(u"\"C:\\Tools\\HaesolScan.exe\" " + tail);
  const scan_test::HostState before = scan_test::Take();
  FileRun run{};
  win::record::Reset();
  {
    scan_test::Recording recording;
    run.exitCode = hc::scan::RunScan();
  }
  scan_test::HostState after = scan_test::Take();
  for (const std::u16string& report : {name, name + u".partial"}) {
    const auto was = before.files.find(report);
    if (was == before.files.end()) after.files.erase(report);
    else after.files[report] = was->second;
  }
  run.changed = scan_test::FirstDifference(before, after);
  run.out = sim::standardOutput();
  run.err = sim::standardError();
  return run;
}

// Every way the report file can fail, and the one way it must succeed, in both forms.
TEST(ReportFile, ReachesItsNameWholeOrExitsTwoWithOneLineOnStandardError) {
  constexpr const char* kOld = "an earlier report\r\n";
  struct Case {
    const char* about;
    std::u16string file;                // FILE as the tail names it
    std::function<void()> setUp;
    int exitCode;
    std::optional<std::string> stays;  // FILE afterwards, when it is not the new report
    std::string err;                   // standard error
  } cases[] = {
      {"a writable folder", kFile, [] {}, 1, std::nullopt, ""},
      {"a report and a partial one of an earlier run",
       kFile, [] { sim::addFile(kFile, kOld); sim::addFile(kPartial, "cut sh"); }, 1, std::nullopt, ""},
      {"a name in quotes, with blanks", u"\"C:\\My Reports\\USER-PC.jsonl\"",
       [] { sim::addFolder(u"C:\\My Reports"); }, 1, std::nullopt, ""},
      {"a missing folder", u"C:\\Missing\\USER-PC.jsonl", [] {}, 2, std::nullopt,
       "HaesolScan: the report file cannot be made: C:\\Missing\\USER-PC.jsonl.partial (error 3).\r\n"},
      {"a partial name another program holds", kFile,
       [] { sim::addFile(kPartial, ""); sim::lockFile(kPartial, sim::Lock::Exclusive); }, 2, std::nullopt,
       "HaesolScan: the report file cannot be made: C:\\Reports\\USER-PC.jsonl.partial (error 32).\r\n"},
      {"a read-only report of an earlier run", kFile,
       [] { sim::addFile(kFile, kOld); sim::setAttributes(kFile, win::FILE_ATTRIBUTE_READONLY); }, 2, kOld,
       "HaesolScan: the report file cannot be renamed to C:\\Reports\\USER-PC.jsonl (error 5).\r\n"},
      {"an earlier report a reader holds open", kFile,
       [] { sim::addFile(kFile, kOld); sim::lockFile(kFile, sim::Lock::Exclusive); }, 2, kOld,
       "HaesolScan: the report file cannot be renamed to C:\\Reports\\USER-PC.jsonl (error 5).\r\n"},
      {"a drive that fills up", kFile, [] { sim::setFreeSpace(u"C:", 150); }, 2, std::nullopt,
       "HaesolScan: the report file cannot be written: C:\\Reports\\USER-PC.jsonl.partial (error 112).\r\n"},
      {"a full drive, an earlier report kept", kFile,
       [] { sim::addFile(kFile, kOld); sim::setFreeSpace(u"C:", 0); }, 2, kOld,
       "HaesolScan: the report file cannot be written: C:\\Reports\\USER-PC.jsonl.partial (error 112).\r\n"},
      {"a short write", kFile, [] { sim::shortenWrite(3); }, 2, std::nullopt,
       "HaesolScan: the report file cannot be written: C:\\Reports\\USER-PC.jsonl.partial (a write was "
       "cut short).\r\n"},
      {"a write refused", kFile, [] { sim::failCall("WriteFile", 2); }, 2, std::nullopt,
       "HaesolScan: the report file cannot be written: C:\\Reports\\USER-PC.jsonl.partial (error 5).\r\n"},
      {"a rename refused", kFile, [] { sim::failCall("MoveFileExW"); }, 2, std::nullopt,
       "HaesolScan: the report file cannot be renamed to C:\\Reports\\USER-PC.jsonl (error 5).\r\n"},
      {"a name with no room for its partial one", u"C:\\Reports\\" + std::u16string(245, u'r'), [] {}, 2,
       std::nullopt, "HaesolScan: the report file cannot be made: its name is too long.\r\n"},
  };
  for (const bool json : {true, false}) {
    // The report as standard output takes it, for the same host.
    SetUpHost();
    const FileRun piped = ScanWith(json ? u"/json" : u"");
    ASSERT_EQ(piped.exitCode, 1);
    ASSERT_FALSE(piped.out.empty());
    for (const Case& c : cases) {
      const std::string about = std::string(c.about) + (json ? ", JSON" : ", readable");
      SetUpHost();
      c.setUp();
      const std::optional<std::string> earlier = sim::fileContent(kFile);
      std::u16string name = c.file;
      if (name.front() == u'"') name = name.substr(1, name.size() - 2);
      const FileRun run = ScanWith(json ? u"/json /out " + c.file : u"/OUT " + c.file, name);
      EXPECT_EQ(run.exitCode, c.exitCode) << about;
      EXPECT_EQ(run.err, c.err) << about;
      EXPECT_EQ(run.out, "") << about << ": the report goes to the file alone";
      EXPECT_EQ(run.changed, "") << about << ": nothing but the report file changes";
      // Another program's file under the partial name is not the scanner's to remove.
      const bool othersPartial = c.err.find("(error 32)") != std::string::npos;
      EXPECT_EQ(sim::fileExists(name + u".partial"), othersPartial) << about;
      if (c.exitCode != 2) {
        EXPECT_EQ(sim::fileContent(name), piped.out) << about;
      } else {
        EXPECT_EQ(sim::fileContent(kFile), c.stays ? c.stays : earlier) << about;
        if (name != kFile) {
          EXPECT_FALSE(sim::fileExists(name)) << about;
        }
      }
      EXPECT_EQ(sim::openHandles(), 0) << about;
    }
  }
}

// The file is made before the scan, so that a report nobody could take costs no scan.
TEST(ReportFile, AFileThatCannotBeMadeEndsTheRunBeforeTheScan) {
  SetUpHost();
  const FileRun run = ScanWith(u"/json /out C:\\Missing\\USER-PC.jsonl");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(win::record::ChangeCount(), 0u) << "nothing was scanned";
  EXPECT_TRUE(sim::argsOf("RegOpenKeyExW").empty()) << "no routine ran";
}

}  // namespace
