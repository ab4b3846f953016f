#include <gtest/gtest.h>

#include <string>

#include "tests/u8.h"
#include "text/wtext.h"

namespace hc {
namespace {


TEST(FormatBounded, FillsTheTemplatesOfTheCures) {
  struct Case {
    const char* tmpl;
    std::initializer_list<FormatArg> args;
    std::u16string want;
  };
  const Case cases[] = {
      {"%s\\%s", {u"C:\\W\\system32", u"anhzxc.exe"}, u"C:\\W\\system32\\anhzxc.exe"},
      // The tables' names are ASCII bytes, widened as they are written.
      {"%s\\%s", {u"C:\\W\\system32", "anhzxc.exe"}, u"C:\\W\\system32\\anhzxc.exe"},
      {"%s\\%s", {"ab", u"\uD574\uC194"}, u"ab\\\uD574\uC194"},
      {"[%s]", {static_cast<const char*>(nullptr)}, u"[]"},
      {"%s\\anszxc%02d.dll", {u"S", 1}, u"S\\anszxc01.dll"},
      {"%s\\anszxc%02d.dll", {u"S", 98}, u"S\\anszxc98.dll"},
      {"%s\\anszxc%02d.dll", {u"S", 100}, u"S\\anszxc100.dll"},
      {"%C:\\16rlkj.exe", {char16_t(u'D')}, u"D:\\16rlkj.exe"},
      {"%c:\\Windows\\imm32.dll", {char16_t(u'C')}, u"C:\\Windows\\imm32.dll"},
      {"(build %d)", {7601}, u"(build 7601)"},
      {"(build %d)", {-5}, u"(build -5)"},
      {"%s", {u""}, u""},
      {"100%%", {}, u"100%"},
  };
  for (const Case& c : cases) {
    char16_t out[260];
    ASSERT_TRUE(FormatBounded(out, 260, c.tmpl, c.args)) << c.tmpl;
    EXPECT_EQ(std::u16string(out), c.want) << c.tmpl;
  }
}

TEST(FormatBounded, ReportsOverflowInsteadOfCutting) {
  // 259 characters and the terminator fill 260 exactly; one more does not fit.
  for (size_t length : {258u, 259u, 260u, 400u}) {
    std::u16string folder(length - 4, u'a');
    char16_t out[260];
    out[0] = u'x';
    const bool fits = FormatBounded(out, 260, "%s\\x.y", {folder.c_str()});
    const size_t total = folder.size() + 4;
    EXPECT_EQ(fits, total <= 259) << "length " << total;
    if (fits)
      EXPECT_EQ(std::u16string(out), folder + u"\\x.y");
    else
      EXPECT_EQ(out[0], 0) << "an overflowing path must come back empty, length " << total;
  }
}

TEST(FormatBounded, RefusesArgumentsThatDoNotMatch) {
  char16_t out[32] = u"old";
  EXPECT_FALSE(FormatBounded(out, 32, "%s\\%s", {u"one"}));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(FormatBounded(out, 32, "%d", {u"text"}));
  EXPECT_FALSE(FormatBounded(out, 32, "%s", {u"a", u"b"}));
  EXPECT_FALSE(FormatBounded(out, 32, "%x", {1}));
  EXPECT_FALSE(FormatBounded(out, 32, "ends with %", {}));
}

TEST(AsciiFolding, FoldsOnlyTheTwentySixLetters) {
  struct Case {
    std::u16string a, b;
    bool equal;
  };
  const Case cases[] = {
      {u"%PROFILE%", u"%profile%", true},
      {u"/HiDe", u"/hide", true},
      {u"[]@`{", u"[]@`{", true},
      {u"@", u"`", false},               // 0x40 and 0x60 are not a case pair
      {u"[", u"{", false},
      {u"\u00C4", u"\u00E4", false},     // A with diaeresis: not folded
      {u"/h\u0130de", u"/hide", false},  // dotted capital I
      {u"/h\uFF29de", u"/hide", false},  // fullwidth I
      {u"abc", u"abcd", false},
      {u"", u"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsciiEqualNoCase(c.a.c_str(), c.b.c_str()), c.equal) << U8(c.a) << " vs " << U8(c.b);

  std::u16string text = u"RUNDLL32.EXE \u00C4Z[";
  AsciiLowerInPlace(text.data());
  EXPECT_EQ(text, u"rundll32.exe \u00C4z[");
}

TEST(ContainsText, FindsAtStartMiddleEndAndWhole) {
  EXPECT_TRUE(ContainsText(u"v3zxc.exe", u"v3zxc.exe"));
  EXPECT_TRUE(ContainsText(u"fv3zxc.exe", u"v3zxc.exe"));
  EXPECT_TRUE(ContainsText(u"xah.exey", u"ah.exe"));
  EXPECT_TRUE(ContainsText(u"ma[1].exe", u"ma[1].exe"));
  EXPECT_FALSE(ContainsText(u"ma1.exe", u"ma[1].exe"));
  EXPECT_FALSE(ContainsText(u"v3zxc.ex", u"v3zxc.exe"));
  EXPECT_FALSE(ContainsText(u"", u"a"));
}

}  // namespace
}  // namespace hc
