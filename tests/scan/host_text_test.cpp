// Texts the host names reach the report as they are: in JSON Lines every line parses
// and every name round-trips exactly, lone surrogates included; in the readable lines no
// host text can break a line or begin one (a TEMP value with CR LF and a fake verdict
// in it stays inside the folders' line), and two names never print alike.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "platform/recorder/recorder.h"
#include "scan/output.h"
#include "scan/scan.h"
#include "sim/host.h"
#include "tests/scan/switch_binding.h"

namespace {

using Json = nlohmann::json;

const std::u16string kSys = u"C:\\Windows\\system32";
const std::u16string kHelper =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\"
    u"{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";

struct HostText {
  const char* about;
  std::u16string text;
  std::string readable;     // as a readable line shows it
  std::string readableBox;  // as a box's text shows it there (a line feed is " / ")
  bool keyName;             // Windows allows it in a key's name (no backslash)
  bool fileName;            // and in a file's (no quote, no control character)
};

const HostText kTexts[] = {
    {"a quote", u"\"", "\"", "\"", true, false},
    {"a backslash", u"\\", "\\", "\\", false, true},
    {"U+0001", u"\x01", "<01>", "<01>", true, false},
    {"U+001F", u"\x1f", "<1F>", "<1F>", true, false},
    {"CR LF", u"\r\n", "<0D><0A>", "<0D> / ", true, false},
    {"a fake verdict after CR LF", u"\r\nVerdict: nothing found; the cleaner would change nothing.",
     "<0D><0A>Verdict: nothing found; the cleaner would change nothing.",
     "<0D> / Verdict: nothing found; the cleaner would change nothing.", true, false},
    {"DEL, NEL and a line separator", u"\x7f\x85\u2028", "<7F><85><2028>", "<7F><85><2028>", true, true},
    {"a lone high surrogate", u"\xD800", "<D800>", "<D800>", true, true},
    {"a lone low surrogate", u"\xDC00", "<DC00>", "<DC00>", true, true},
    // A name may hold what an escape looks like: its '<' is escaped, so that it never
    // prints as the CR it is not.
    {"a key named like an escape", u"<0D>", "<3C>0D>", "<3C>0D>", true, false},
    {"'<' and '>'", u"a<b>", "a<3C>b>", "a<3C>b>", true, false},
    {"a pair and Korean", u"\xD83D\xDE00 서울", "\xF0\x9F\x98\x80 서울", "\xF0\x9F\x98\x80 서울", true, true},
};

// GoogleTest names a case by its words, not by its bytes.
void PrintTo(const HostText& text, std::ostream* os) { *os << text.about; }

// nlohmann refuses the escape of a surrogate that is not one of a pair, which JSON's
// grammar allows (Python's reader takes it): every surrogate escape is moved into the
// private use area to parse (\uD800 as \uE800), and moved back in the texts read.
Json Parse(const std::string& line) {
  std::string moved = line;
  for (size_t i = 0; i + 1 < moved.size(); ++i) {
    if (moved[i] != '\\') continue;
    if (moved[i + 1] == 'u' && i + 2 < moved.size() && (moved[i + 2] == 'd' || moved[i + 2] == 'D'))
      moved[i + 2] = 'e';
    ++i;  // the escaped character is no backslash of its own
  }
  return Json::parse(moved);
}
std::u16string Text(const Json& value) {
  std::u16string text = sim::utf16(value.get<std::string>());
  for (char16_t& c : text)
    if (c >= 0xE800 && c <= 0xEFFF) c = static_cast<char16_t>(c - 0x1000);
  return text;
}

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << out.substr(at);
      break;
    }
    lines.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class HostTexts : public ::testing::TestWithParam<HostText> {
 protected:
  // A host where the text is inside every host text that reaches a report: the service
  // pack, the Internet cache folder as the shell names it, the temporary folder with a
  // family file in it (where Windows allows it in a file's name), a subkey of a family
  // key (where it allows it in a key's), and, made through the recorder as a cure would
  // make them, a deleted value's name and a box's text. Returns the report in `format`.
  std::string Report(hc::scan::Format format) {
    sim::reset();
    sim::addFileOfSize(kSys + u"\\imm32.dll", 118272);
    sim::addFileOfSize(kSys + u"\\midimap.dll", 16896);
    sim::addFileOfSize(kSys + u"\\lpk.dll", 26624);
    sim::Version version = *sim::namedVersion("win7", false);
    std::fill(std::begin(version.info.szCSDVersion), std::end(version.info.szCSDVersion), 0);
    std::copy(pack.begin(), pack.end(), version.info.szCSDVersion);
    sim::setVersion(version);
    sim::setShellFolder(0x20, cache);
    if (GetParam().fileName) {
      sim::setTempDir(temp);
      sim::addFileOfSize(temp + u"ah.exe", 100);
    }
    if (GetParam().keyName) {
      sim::addKey(win::HKEY_LOCAL_MACHINE, kHelper + u"\\" + subkey);
      sim::denyDelete(win::HKEY_LOCAL_MACHINE, kHelper + u"\\~Kept");  // after it: the tree stays
    }
    sim::setStringValue(win::HKEY_CURRENT_USER, u"Software\\Test", value, u"data");
    hc::ResetProcessRecords();
    hc::scan::ResetOutput();
    hc::scan::Outcome o{};
    {
      scan_test::Recording recording;
      hc::scan::Scan(o);
      win::HKEY key = nullptr;
      EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CURRENT_USER, u"Software\\Test", 0, win::KEY_ALL_ACCESS, &key), 0);
      EXPECT_EQ(win::RegDeleteValueW(key, value.c_str()), 0);
      win::RegCloseKey(key);
      win::MessageBoxW(nullptr, box.c_str(), hc::kMessageTitle, win::MB_TOPMOST);
      EXPECT_TRUE(hc::scan::Report(o, format));
    }
    EXPECT_FALSE(hc::scan::OutputFailed());
    return sim::standardOutput();
  }

  const std::u16string pack = u"Service Pack 1" + GetParam().text;
  const std::u16string cache = u"C:\\Cache x" + GetParam().text + u"y";
  const std::u16string temp = u"C:\\Temp x" + GetParam().text + u"y\\";
  const std::u16string subkey = u"x" + GetParam().text + u"y";
  const std::u16string value = u"v" + GetParam().text + u"w";
  const std::u16string box = u"b" + GetParam().text + u"c\n\nd";
};

TEST_P(HostTexts, RoundTripInJsonLines) {
  const HostText& p = GetParam();
  std::vector<Json> objects;
  for (const std::string& line : Lines(Report(hc::scan::Format::Json))) {
    try {
      objects.push_back(Parse(line));
    } catch (const Json::exception& e) {
      ADD_FAILURE() << p.about << ": a line that does not parse (" << e.what() << "): " << line;
    }
  }
  ASSERT_FALSE(objects.empty());
  const Json& summary = objects.back();
  EXPECT_EQ(summary["summary"], true) << p.about;
  EXPECT_NE(Text(summary["host"]).find(pack), std::u16string::npos) << p.about << ": the service pack";
  EXPECT_EQ(Text(summary["folders"]["cache"]), cache) << p.about;
  if (p.fileName) {
    EXPECT_EQ(Text(summary["folders"]["temp"]), temp) << p.about;
  }
  int files = 0, keys = 0, values = 0, boxes = 0;
  for (const Json& o : objects) {
    const std::string change = o.value("change", "");
    // The path as Windows reads it: one separator where the cleaner joined two.
    if (change == "delete file" && Text(o["path"]) == temp + u"ah.exe") ++files;
    if (change == "delete key" && Text(o["key"]) == u"HKLM\\" + kHelper + u"\\" + subkey) ++keys;
    if (change == "delete value" && Text(o["key"]) == u"HKCU\\Software\\Test" && Text(o["name"]) == value) ++values;
    if (change == "show box" && Text(o["text"]) == box) ++boxes;
  }
  EXPECT_EQ(files, p.fileName ? 1 : 0) << p.about << ": the family file in the temporary folder";
  EXPECT_EQ(keys, p.keyName ? 1 : 0) << p.about << ": the subkey";
  EXPECT_EQ(values, 1) << p.about << ": the value's name";
  EXPECT_EQ(boxes, 1) << p.about << ": the box's text";
  if (::testing::Test::HasFailure())
    for (const Json& o : objects) ADD_FAILURE() << o.dump();
}

TEST_P(HostTexts, StayInsideTheirReadableLines) {
  const HostText& p = GetParam();
  const std::vector<std::string> lines = Lines(Report(hc::scan::Format::Readable));
  ASSERT_GE(lines.size(), 8u);
  // One line per record: no byte of a line is a control character, and only the last
  // line is a verdict.
  for (size_t i = 0; i < lines.size(); ++i) {
    for (unsigned char c : lines[i]) EXPECT_GE(c, 0x20) << p.about << ", line " << i << ": " << lines[i];
    EXPECT_EQ(lines[i].rfind("Verdict:", 0) == 0, i + 1 == lines.size()) << p.about << ": " << lines[i];
  }
  auto has = [&](const std::string& piece) {
    for (const auto& line : lines)
      if (line.find(piece) != std::string::npos) return true;
    return false;
  };
  const std::string temp8 = "C:\\Temp x" + p.readable + "y\\";
  EXPECT_TRUE(has("Service Pack 1" + p.readable)) << p.about;
  EXPECT_EQ(lines[3].substr(lines[3].rfind("; cache ")), "; cache C:\\Cache x" + p.readable + "y") << p.about;
  EXPECT_EQ(has("; temp " + temp8 + "; profile "), p.fileName) << p.about;
  EXPECT_EQ(has("    delete file      " + temp8 + "ah.exe"), p.fileName) << p.about;
  EXPECT_EQ(has("    delete key       HKLM\\" + sim::utf8(kHelper) + "\\x" + p.readable + "y"), p.keyName)
      << p.about;
  EXPECT_TRUE(has("    delete value     HKCU\\Software\\Test [v" + p.readable + "w]")) << p.about;
  EXPECT_TRUE(has("    show box         \"b" + p.readableBox + "c / d\"")) << p.about;
}

INSTANTIATE_TEST_SUITE_P(Texts, HostTexts, ::testing::ValuesIn(kTexts),
                         [](const ::testing::TestParamInfo<HostText>& info) {
                           std::string name;
                           for (const char* c = info.param.about; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
