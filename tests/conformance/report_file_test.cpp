// The scanner's report file (platform.h's win::report): made anew or cut to nothing,
// shared with nobody while it is written, renamed over an earlier report, removed by an
// open that deletes on close. The simulated host must answer as the real binding does.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

using namespace win;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE MakeReport(const std::u16string& path) {
  return report::CreateFileW(path.c_str(), report::GENERIC_WRITE, 0, report::CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
}

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::SetUpHost();
    dir = conf::Scratch();
    conf::MakeFile(dir + u"\\old.jsonl", "an earlier report");
    conf::MakeFolder(dir + u"\\folder");
  }
  void TearDown() override {
    conf::ReleaseFiles();
    conf::TearDownHost();
  }
  // The file's size, or -1 when it is not there.
  long long Size(const std::u16string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return data.nFileSizeLow;
  }
  std::u16string dir;
};

TEST_F(ReportFile, IsMadeAnewWhereItsFolderIsAndNothingHoldsTheName) {
  struct Case {
    const char* about;
    std::u16string name;
    bool held;     // another program holds the name without sharing
    DWORD error;   // 0: made, empty
  } cases[] = {
      {"a new name", u"\\new.jsonl", false, 0},
      {"an earlier report, cut to nothing", u"\\old.jsonl", false, 0},
      {"a missing folder", u"\\missing\\new.jsonl", false, ERROR_PATH_NOT_FOUND},
      {"a folder's name", u"\\folder", false, ERROR_ACCESS_DENIED},
      {"a name another program holds", u"\\old.jsonl", true, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const std::u16string path = dir + c.name;
    if (c.held) conf::HoldFile(path, conf::Hold::Exclusive);
    SetLastError(0xdeadbeef);
    const HANDLE h = MakeReport(path);
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    EXPECT_EQ(error, c.error) << c.about << ": expected error " << c.error << ", got " << error;
    if (h == INVALID_HANDLE_VALUE) continue;
    EXPECT_EQ(Size(path), 0) << c.about;
    EXPECT_TRUE(report::CloseHandle(h)) << c.about;
  }
}

// Written whole, kept from every other open while it is written, then renamed over the
// earlier report; and removed through an open that deletes it on close.
TEST_F(ReportFile, IsWrittenAloneRenamedOverTheOldOneAndRemovedOnClose) {
  const std::u16string partial = dir + u"\\new.jsonl.partial", whole = dir + u"\\old.jsonl";
  const HANDLE h = MakeReport(partial);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "line\r\n", 6, &written));
  EXPECT_EQ(written, 6u);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(report::CreateFileW(partial.c_str(), DELETE, kShareAll, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "a second open while it is written";
  EXPECT_TRUE(report::CloseHandle(h));
  EXPECT_EQ(Size(partial), 6);

  EXPECT_TRUE(report::MoveFileExW(partial.c_str(), whole.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Size(whole), 6) << "the new report in the old one's place";
  EXPECT_EQ(report::GetFileAttributesW(partial.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(report::GetFileAttributesW(whole.c_str()), INVALID_FILE_ATTRIBUTES);

  const HANDLE gone = report::CreateFileW(whole.c_str(), DELETE, kShareAll, OPEN_EXISTING,
                                          report::FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(gone, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Size(whole), 6) << "there until the handle closes";
  EXPECT_TRUE(report::CloseHandle(gone));
  EXPECT_EQ(Size(whole), -1) << U8(whole) << " is gone";
  SetLastError(0xdeadbeef);
  EXPECT_EQ(report::CreateFileW(whole.c_str(), DELETE, kShareAll, OPEN_EXISTING, report::FILE_FLAG_DELETE_ON_CLOSE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
