/*
 * Checks how folder tokens such as %PROFILE% become paths and how InitEnvironment fills
 * KnownDirectories. The tests give the simulated shell a path for each folder number, call the
 * code, and compare the text it wrote. ResolveFolderToken is tried with each known token, with
 * near misses, and with a shell or allocator that fails. Folders must be set on the host before
 * the call, since the call reads them from there.
 */
#include <algorithm>
#include <iterator>

#include "fixture.h"
#include "text/wtext.h"

namespace hc {
namespace {

using test::HostTest;
using test::U8;

// A token of the table (ASCII bytes) as the wide text a caller passes.
std::u16string Wide(const char* ascii) {
  // Each byte becomes one UTF-16 unit, which is right for ASCII only; a byte above 0x7F would come
  // out as a different character.
  const std::string text = ascii;
  return {text.begin(), text.end()};
}

// The shell folders of a Windows XP host, where no two of them share a place but the
// desktop (the shell's root shows the desktop folder), by the shell's own numbering.
void PlantXpShellFolders() {
  const std::u16string user = u"C:\\Documents and Settings\\kim";
  const std::u16string all = u"C:\\Documents and Settings\\All Users";
  const std::pair<int, std::u16string> folders[] = {
      {0x00, user + u"\\Desktop"},
      {0x02, user + u"\\Start Menu\\Programs"},
      {0x05, user + u"\\My Documents"},
      {0x06, user + u"\\Favorites"},
      {0x07, user + u"\\Start Menu\\Programs\\Startup"},
      {0x08, user + u"\\Recent"},
      {0x09, user + u"\\SendTo"},
      {0x0B, user + u"\\Start Menu"},
      {0x0D, user + u"\\My Documents\\My Music"},
      {0x0E, user + u"\\My Documents\\My Videos"},
      {0x10, user + u"\\Desktop"},
      {0x14, u"C:\\WINDOWS\\Fonts"},
      {0x15, user + u"\\Templates"},
      {0x16, all + u"\\Start Menu"},
      {0x17, all + u"\\Start Menu\\Programs"},
      {0x18, all + u"\\Start Menu\\Programs\\Startup"},
      {0x19, all + u"\\Desktop"},
      {0x1A, user + u"\\Application Data"},
      {0x1C, user + u"\\Local Settings\\Application Data"},
      {0x1F, all + u"\\Favorites"},
      {0x20, user + u"\\Local Settings\\Temporary Internet Files"},
      {0x21, user + u"\\Cookies"},
      {0x23, all + u"\\Application Data"},
      {0x24, u"C:\\WINDOWS"},
      {0x25, u"C:\\WINDOWS\\system32"},
      {0x26, u"C:\\Program Files"},
      {0x27, user + u"\\My Documents\\My Pictures"},
      {0x28, user},
      {0x2B, u"C:\\Program Files\\Common Files"},
      {0x2D, all + u"\\Templates"},
      {0x2E, all + u"\\Documents"},
      {0x35, all + u"\\Documents\\My Music"},
      {0x36, all + u"\\Documents\\My Pictures"},
      {0x37, all + u"\\Documents\\My Videos"},
      {0x38, u"C:\\WINDOWS\\resources"},
      {0x3B, user + u"\\Local Settings\\Application Data\\Microsoft\\CD Burning"},
  };
  for (const auto& [csidl, path] : folders) sim::setShellFolder(csidl, path);
}

class FolderTokensTest : public HostTest {
 protected:
  // The folder a token resolves to on the host as it is.
  static std::string Resolved(const std::u16string& token) {
    // The buffer starts zeroed and holds 260 units, terminator included. A result other than 1
    // gives a text that equals no folder, so a failure shows up as a mismatch in the caller's
    // comparison.
    char16_t path[260] = {};
    if (ResolveFolderToken(token.c_str(), path) != 1) return "(not resolved)";
    return U8(path);
  }
};

// Every token of the vocabulary reaches its own folder of the host, in small letters as
// well (the comparison folds ASCII); a token that is not in it, however close, reaches
// the user's documents. A token dropped from the table, or one that selects another
// folder, lands elsewhere on this host.
TEST_F(FolderTokensTest, EveryTokenResolvesToItsFolderOnAnXpHost) {
  PlantXpShellFolders();
  const std::string user = "C:\\Documents and Settings\\kim";
  const std::string all = "C:\\Documents and Settings\\All Users";
  const std::string documents = user + "\\My Documents";
  // Some tokens share a folder: %FONT% with %FONTS%, %DESKTOP% with %DESKTOPDIRECTORY%,
  // %MYDOCUMENTS% with %PERSONAL%. The last pair expects the same folder that unknown tokens fall
  // back to. A token added to the table needs a row here, or the reverse check below fails.
  const std::pair<const char16_t*, std::string> tokens[] = {
      {u"%APPDATA%", user + "\\Application Data"},
      {u"%CDBURN_AREA%", user + "\\Local Settings\\Application Data\\Microsoft\\CD Burning"},
      {u"%COMMON_APPDATA%", all + "\\Application Data"},
      {u"%COMMON_DESKTOPDIRECTORY%", all + "\\Desktop"},
      {u"%COMMON_DOCUMENTS%", all + "\\Documents"},
      {u"%COMMON_PROGRAMS%", all + "\\Start Menu\\Programs"},
      {u"%COMMON_STARTMENU%", all + "\\Start Menu"},
      {u"%COMMON_STARTUP%", all + "\\Start Menu\\Programs\\Startup"},
      {u"%COMMON_TEMPLATES%", all + "\\Templates"},
      {u"%COMMON_VIDEO%", all + "\\Documents\\My Videos"},
      {u"%COMMON_FAVORITES%", all + "\\Favorites"},
      {u"%COMMON_MUSIC%", all + "\\Documents\\My Music"},
      {u"%COMMON_PICTURES%", all + "\\Documents\\My Pictures"},
      {u"%COOKIES%", user + "\\Cookies"},
      {u"%DESKTOPDIRECTORY%", user + "\\Desktop"},
      {u"%DESKTOP%", user + "\\Desktop"},
      {u"%FAVORITES%", user + "\\Favorites"},
      {u"%FONTS%", "C:\\WINDOWS\\Fonts"},
      {u"%FONT%", "C:\\WINDOWS\\Fonts"},
      {u"%INTERNET_CACHE%", user + "\\Local Settings\\Temporary Internet Files"},
      {u"%LOCAL_APPDATA%", user + "\\Local Settings\\Application Data"},
      {u"%MYDOCUMENTS%", documents},
      {u"%MYMUSIC%", documents + "\\My Music"},
      {u"%MYPICTURES%", documents + "\\My Pictures"},
      {u"%MYVIDEO%", documents + "\\My Videos"},
      {u"%PERSONAL%", documents},
      {u"%PROFILE%", user},
      {u"%PROGRAM_FILES%", "C:\\Program Files"},
      {u"%PROGRAM_FILES_COMMON%", "C:\\Program Files\\Common Files"},
      {u"%PROGRAMS%", user + "\\Start Menu\\Programs"},
      {u"%RECENT%", user + "\\Recent"},
      {u"%RESOURCES%", "C:\\WINDOWS\\resources"},
      {u"%SENDTO%", user + "\\SendTo"},
      {u"%STARTUP%", user + "\\Start Menu\\Programs\\Startup"},
      {u"%STARTMENU%", user + "\\Start Menu"},
      {u"%SYSTEM%", "C:\\WINDOWS\\system32"},
      {u"%TEMPLATES%", user + "\\Templates"},
      {u"%WINDOWS%", "C:\\WINDOWS"},
  };
  for (const auto& [token, folder] : tokens) {
    EXPECT_EQ(Resolved(token), folder) << U8(token);
    std::u16string lower = token;
    // Only A to Z are shifted, for example 'A' 0x41 to 'a' 0x61; the percent signs and underscores
    // stay as they are.
    for (char16_t& ch : lower)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 0x20);
    EXPECT_EQ(Resolved(lower), folder) << U8(lower);
  }
  // The table knows these tokens and no other: each of its own reaches the folder above.
  for (const FolderToken& entry : FolderTokenTable) {
    // This comparison is exact, unlike the one in ResolveFolderToken, so the table's entries must
    // be spelt in capitals as in the list above.
    auto listed = std::find_if(std::begin(tokens), std::end(tokens),
                               [&](const auto& t) { return std::u16string(t.first) == Wide(entry.token); });
    EXPECT_NE(listed, std::end(tokens)) << "a token of no known folder: " << entry.token;
  }

  const char16_t* const unknown[] = {
      u"PROFILE", u"", u"%PROFILE% ", u"%PRO FILE%", u"%TEMP%", u"x%PROFILE%", u"%PROF\u0130LE%", u"%FONTS", u"%%",
  };
  for (const char16_t* token : unknown) EXPECT_EQ(Resolved(token), documents) << U8(token);
  EXPECT_EQ(Resolved(u"%PrOfIlE%"), user);
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST(FolderTokens, TableHasNoTwoTokensEqualUnderFolding) {
  // Starting j after i compares each pair once and no entry with itself: 38 * 37 / 2 = 703 pairs.
  // The 38 is written out, so it has to change with the length of the table. Two entries equal
  // under folding could not be told apart by a lookup that ignores case.
  for (size_t i = 0; i < 38; ++i)
    for (size_t j = i + 1; j < 38; ++j)
      EXPECT_FALSE(AsciiEqualNoCase(FolderTokenTable[i].token, Wide(FolderTokenTable[j].token).c_str()))
          << FolderTokenTable[i].token;
}

class ResolveTest : public HostTest {};

TEST_F(ResolveTest, ResolvesAndReleasesTheItemList) {
  // 40 is 0x28, the number listed for the profile folder above. The host's count of open handles
  // covers the item list, so 0 at the end means that it was given back.
  sim::setShellFolder(40, u"D:\\Users\\kim");
  char16_t path[260] = {};
  EXPECT_EQ(ResolveFolderToken(u"%profile%", path), 1);
  EXPECT_EQ(std::u16string(path), u"D:\\Users\\kim");
  EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(ResolveTest, FailureRoads) {
  // The shell has no such folder: 0, buffer untouched.
  sim::setShellFolder(32, std::nullopt);
  // The text put in beforehand shows whether a failed call wrote anything; a zeroed buffer could
  // not tell "not written" from "written empty".
  char16_t path[260] = u"untouched";
  EXPECT_EQ(ResolveFolderToken(u"%INTERNET_CACHE%", path), 0);
  EXPECT_EQ(std::u16string(path), u"untouched");
  EXPECT_EQ(sim::openHandles(), 0);

  // No allocator: 0, but the path was written already.
  sim::setShellFolder(40, u"C:\\Users\\lee");
  // The buffer still says "untouched" from the first part, so the new path in it proves that the
  // write comes before the allocator is asked for. A caller must therefore go by the return value
  // and not by what the buffer holds.
  sim::setMallocFails(true);
  EXPECT_EQ(ResolveFolderToken(u"%PROFILE%", path), 0);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\lee");
}

TEST_F(ResolveTest, UnknownTokenGivesTheDocumentsFolder) {
  sim::setShellFolder(5, u"C:\\Users\\user\\Documents");
  char16_t path[260] = {};
  // The result is 1 just as for a known token, so a caller cannot tell from it that the token was
  // not in the table. %TEMP% is such a token: the temporary folder is reached through
  // KnownDirectories instead.
  EXPECT_EQ(ResolveFolderToken(u"%TEMP%", path), 1);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\user\\Documents");
}

class InitEnvironmentTest : public HostTest {};

TEST_F(InitEnvironmentTest, LearnsTheFourFolders) {
  // The system folder is given without a closing backslash and the temporary folder with one. Both
  // must be stored exactly so, because code that builds paths from them depends on the difference.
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
  // A first unit of 0 means an empty string, which is how users of KnownDirectories can recognise
  // a folder that was not found. The system folder is still filled in, so one missing shell folder
  // does not spoil the others.
  EXPECT_EQ(KnownDirectories.profileDir[0], 0);
  EXPECT_EQ(KnownDirectories.internetCacheDir[0], 0);
  EXPECT_NE(KnownDirectories.systemDir[0], 0);
}

TEST_F(InitEnvironmentTest, DefaultHostFoldersHaveTheirUsualForm) {
  InitEnvironment();
  const std::u16string temp = KnownDirectories.tempDir;
  const std::u16string sys = KnownDirectories.systemDir;
  // These must be ASSERT and not EXPECT: back() on an empty string is undefined, so the test has
  // to stop here.
  ASSERT_FALSE(temp.empty());
  ASSERT_FALSE(sys.empty());
  // Code that puts its own separator after either folder gets one backslash after the system
  // folder and two after the temporary one, which is the form the cure tests expect in their
  // probes.
  EXPECT_EQ(temp.back(), u'\\');
  EXPECT_NE(sys.back(), u'\\');
}

}  // namespace
}  // namespace hc
