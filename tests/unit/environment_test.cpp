/*
 * Follows a folder token such as %PROFILE% to its shell folder number, then to a path, and ends
 * with the folders the program learns at startup. The token tests only compare the lookup with the
 * table and touch no host. The others first set folders on the simulated host, then call the code,
 * then read the buffer or KnownDirectories, so the sim calls must come before the call they are
 * meant to affect.
 */
#include "fixture.h"
#include "text/wtext.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

// Every token of the vocabulary, with the shell folder it names, written out from the
// folders' documented numbers: a token dropped or given another number shows here.
TEST(FolderTokens, EveryTokenSelectsItsShellFolder) {
  struct Case {
    const char16_t* token;
    int csidl;
  };
  // Numbers may repeat: %FONT% and %FONTS% are both 20, %MYDOCUMENTS% and %PERSONAL% both 5. As 5
  // is also the answer for an unknown token, the lookup alone can't show that one of those last
  // two is missing; the size comparison below does.
  const Case tokens[] = {
      {u"%APPDATA%", 26},          {u"%CDBURN_AREA%", 59},         {u"%COMMON_APPDATA%", 35},
      {u"%COMMON_DESKTOPDIRECTORY%", 25}, {u"%COMMON_DOCUMENTS%", 46}, {u"%COMMON_PROGRAMS%", 23},
      {u"%COMMON_STARTMENU%", 22}, {u"%COMMON_STARTUP%", 24},      {u"%COMMON_TEMPLATES%", 45},
      {u"%COMMON_VIDEO%", 55},     {u"%COMMON_FAVORITES%", 31},    {u"%COMMON_MUSIC%", 53},
      {u"%COMMON_PICTURES%", 54},  {u"%COOKIES%", 33},             {u"%DESKTOPDIRECTORY%", 16},
      {u"%DESKTOP%", 0},           {u"%FAVORITES%", 6},            {u"%FONTS%", 20},
      {u"%FONT%", 20},             {u"%INTERNET_CACHE%", 32},      {u"%LOCAL_APPDATA%", 28},
      {u"%MYDOCUMENTS%", 5},       {u"%MYMUSIC%", 13},             {u"%MYPICTURES%", 39},
      {u"%MYVIDEO%", 14},          {u"%PERSONAL%", 5},             {u"%PROFILE%", 40},
      {u"%PROGRAM_FILES%", 38},    {u"%PROGRAM_FILES_COMMON%", 43}, {u"%PROGRAMS%", 2},
      {u"%RECENT%", 8},            {u"%RESOURCES%", 56},           {u"%SENDTO%", 9},
      {u"%STARTUP%", 7},           {u"%STARTMENU%", 11},           {u"%SYSTEM%", 37},
      {u"%TEMPLATES%", 21},        {u"%WINDOWS%", 36},
  };
  for (const Case& c : tokens) {
    EXPECT_EQ(FolderTokenCsidl(c.token), c.csidl) << U8(c.token);
    // In small letters too: the comparison folds ASCII.
    std::u16string lower = c.token;
    for (char16_t& ch : lower)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 0x20);
    EXPECT_EQ(FolderTokenCsidl(lower.c_str()), c.csidl) << U8(lower);
  }
  // The table holds these and nothing else.
  for (const FolderToken& entry : FolderTokenTable) {
    // Token and number must match in the same row, and the token exactly, so the table itself has
    // to be in capitals.
    bool listed = false;
    for (const Case& c : tokens)
      if (std::u16string(entry.token) == c.token && entry.csidl == c.csidl) listed = true;
    EXPECT_TRUE(listed) << "unexpected entry " << U8(entry.token) << " -> " << entry.csidl;
  }
  EXPECT_EQ(sizeof FolderTokenTable / sizeof FolderTokenTable[0], sizeof tokens / sizeof tokens[0]);

  const Case others[] = {
      {u"%PrOfIlE%", 40},          {u"%internet_cache%", 32},
      // Not in the table: the user's documents.
      {u"PROFILE", 5},             {u"", 5},                    {u"%PROFILE% ", 5},
      {u"%PRO FILE%", 5},          {u"%TEMP%", 5},              {u"x%PROFILE%", 5},
      {u"%PROF\u0130LE%", 5},     {u"%FONTS", 5},              {u"%%", 5},
  };
  for (const Case& c : others) EXPECT_EQ(FolderTokenCsidl(c.token), c.csidl) << U8(c.token);
}

// Completes the size check above: a doubled entry could otherwise hide a missing one, with the
// count still right.
TEST(FolderTokens, TableHasNoTwoTokensEqualUnderFolding) {
  // 38 is the table's length, so this bound has to change with the table.
  for (size_t i = 0; i < 38; ++i)
    for (size_t j = i + 1; j < 38; ++j)
      EXPECT_FALSE(AsciiEqualNoCase(FolderTokenTable[i].token, FolderTokenTable[j].token))
          << U8(FolderTokenTable[i].token);
}

class ResolveTest : public HostTest {};

TEST_F(ResolveTest, ResolvesAndReleasesTheItemList) {
  sim::setShellFolder(40, u"D:\\Users\\kim");
  char16_t path[260] = {};
  EXPECT_EQ(ResolveFolderToken(u"%profile%", path), 1);
  EXPECT_EQ(std::u16string(path), u"D:\\Users\\kim");
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(ResolveTest, FailureRoads) {
  // The shell has no such folder: 0, buffer untouched.
  sim::setShellFolder(32, std::nullopt);
  // A known text in the buffer makes any write by the failing call visible.
  char16_t path[260] = u"untouched";
  EXPECT_EQ(ResolveFolderToken(u"%INTERNET_CACHE%", path), 0);
  EXPECT_EQ(std::u16string(path), u"untouched");
  EXPECT_EQ(sim::openHandles(), 0);

  // No allocator: 0, but the path was written already.
  sim::setShellFolder(40, u"C:\\Users\\lee");
  // The return value alone tells success: here the buffer changes from "untouched" to the new path
  // although the call gives 0.
  sim::setMallocFails(true);
  EXPECT_EQ(ResolveFolderToken(u"%PROFILE%", path), 0);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\lee");
}

TEST_F(ResolveTest, UnknownTokenGivesTheDocumentsFolder) {
  // %TEMP% is not in the table, so the lookup gives 5 and the call still succeeds.
  sim::setShellFolder(5, u"C:\\Users\\user\\Documents");
  char16_t path[260] = {};
  EXPECT_EQ(ResolveFolderToken(u"%TEMP%", path), 1);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\user\\Documents");
}

class InitEnvironmentTest : public HostTest {};

TEST_F(InitEnvironmentTest, LearnsTheFourFolders) {
  sim::setSystemDir(u"D:\\WINNT\\system32");
  sim::setTempDir(u"D:\\TEMP\\");
  sim::setShellFolder(40, u"D:\\Documents and Settings\\park");
  sim::setShellFolder(32, u"D:\\Documents and Settings\\park\\Local Settings\\Temporary Internet Files");
  InitEnvironment();
  EXPECT_EQ(std::u16string(KnownDirectories.systemDir), u"D:\\WINNT\\system32");
  EXPECT_EQ(std::u16string(KnownDirectories.tempDir), u"D:\\TEMP\\");
  EXPECT_EQ(std::u16string(KnownDirectories.profileDir), u"D:\\Documents and Settings\\park");
  EXPECT_EQ(std::u16string(KnownDirectories.internetCacheDir),
            u"D:\\Documents and Settings\\park\\Local Settings\\Temporary Internet Files");
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(InitEnvironmentTest, AFolderTheShellDoesNotNameStaysEmpty) {
  sim::setShellFolder(40, std::nullopt);
  sim::setShellFolder(32, std::nullopt);
  InitEnvironment();
  // An empty string marks a folder that was not delivered; one missing folder must not stop the
  // others from being learned.
  EXPECT_EQ(KnownDirectories.profileDir[0], 0);
  EXPECT_EQ(KnownDirectories.internetCacheDir[0], 0);
  EXPECT_NE(KnownDirectories.systemDir[0], 0);
}

TEST_F(InitEnvironmentTest, DefaultHostFoldersHaveTheirUsualForm) {
  InitEnvironment();
  const std::u16string temp = KnownDirectories.tempDir;
  const std::u16string sys = KnownDirectories.systemDir;
  // These must be ASSERTs: back() on an empty string is undefined, so the test has to stop here.
  ASSERT_FALSE(temp.empty());
  ASSERT_FALSE(sys.empty());
  // The temporary folder ends in a backslash and the system folder does not, so appending "\\name"
  // doubles the backslash only after the former.
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_NE(sys.back(), u'\\');
}

}  // namespace
}  // namespace hc
