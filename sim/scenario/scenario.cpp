// Reading a scenario file. Every field is checked as it is read; anything unexpected is
// an Error naming the file, the field and what was expected, so that a typo in a
// scenario fails loudly instead of silently testing less. This file reads the host (its
// files, registry, processes and the moves of another program before the reboot);
// expect.cpp reads what the run must do to it.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "sim/scenario/read.h"

namespace sim::scenario {

// The path that %program% stands for in Expand, and the one Plan hands to the runner, so both
// hosts know the program by one path.
const char* const kProgramPath = "C:\\Program Files\\Haesol Clear\\HaesolClear.exe";

namespace {

using detail::FoldAscii;
using detail::Reader;
using detail::SameNoCase;

// Each UTF-16 unit is stored low byte first, as Windows keeps text in the registry: "A" with its
// terminator becomes 41 00 00 00. A character outside the basic plane takes two units, hence four
// bytes.
std::vector<std::uint8_t> Utf16Bytes(const std::string& text, bool terminator) {
  std::u16string wide = utf16(text);
  if (terminator) wide.push_back(0);
  std::vector<std::uint8_t> out;
  for (char16_t c : wide) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

// Spaces and commas are dropped before the digits are paired, so "01,02 0a" gives the bytes 01 02
// 0a. An empty string gives no bytes.
std::vector<std::uint8_t> HexBytes(const Reader& r, const Json& v, const std::string& where) {
  std::string hex = r.string(v, where);
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != ',') digits += c;
  std::vector<std::uint8_t> out;
  // An odd count is refused before the loop, which reads two digits at a time and would otherwise
  // run past the last one.
  if (digits.size() % 2 != 0) r.fail(where, "pairs of hexadecimal digits", &v);
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    for (int k = 0; k < 2; ++k) {
      char c = digits[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) r.fail(where, "pairs of hexadecimal digits", &v);
      // The first digit of a pair is the high half: "2f" gives 2, then 2 * 16 + 15 = 47.
      byte = byte * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

}  // namespace

namespace detail {

// Works without the locale, and only on A to Z. Bytes of a non-ASCII letter in UTF-8 stay as they
// are, so such letters match only when spelled alike.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool SameNoCase(const std::string& a, const std::string& b) {
  // Besides being quick, this keeps the loop within both strings.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The plain forms are settled first and return; what is left must be an object, or r.fields fails.
// All errors are thrown, so a caller never sees a half-filled value.
ValueSpec ValueData(const Reader& r, const Json& v, const std::string& where) {
  ValueSpec out;
  if (v.is_string()) {
    out.type = win::REG_SZ;
    out.data = Utf16Bytes(v.get<std::string>(), true);
    return out;
  }
  if (v.is_number()) {
    out.type = win::REG_DWORD;
    // Negative numbers, fractions and those above 4294967295 fail here.
    std::uint32_t n = r.number(v, where, 0xFFFFFFFFu);
    // Lowest byte first: 258 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return out;
  }
  r.fields(v, where, {"type", "data", "hex"});
  if (!v.contains("type")) r.fail(Reader::join(where, "type"), "a registry type (REG_SZ, ...)");
  std::string type = r.string(v["type"], Reader::join(where, "type"));
  std::string dataWhere = Reader::join(where, "data");
  // Raw bytes may go with any of the types, which allows data the plain form cannot express, such
  // as a REG_SZ without its terminator. The branches below then set the type and leave the bytes
  // alone.
  if (v.contains("hex")) {
    if (v.contains("data")) r.fail(dataWhere, "either data or hex, not both");
    out.data = HexBytes(r, v["hex"], Reader::join(where, "hex"));
  }
  const Json none;
  // A missing "data" is read as JSON null, so the reader of the type reports it as "expected a
  // string, got null" or the like. The test for the field is needed, as indexing a const object by
  // an absent key is undefined.
  const Json& data = v.contains("data") ? v["data"] : none;
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    out.type = type == "REG_SZ" ? win::REG_SZ : win::REG_EXPAND_SZ;
    if (!v.contains("hex")) out.data = Utf16Bytes(r.string(data, dataWhere), true);
  } else if (type == "REG_MULTI_SZ") {
    out.type = win::REG_MULTI_SZ;
    // Each string keeps its own terminator and one more zero unit closes the list: ["a", "b"]
    // becomes 61 00 00 00 62 00 00 00 00 00. An empty list is the closing unit alone.
    if (!v.contains("hex")) {
      r.array(data, dataWhere);
      for (size_t i = 0; i < data.size(); ++i) {
        auto part = Utf16Bytes(r.string(data[i], Reader::at(dataWhere, i)), true);
        out.data.insert(out.data.end(), part.begin(), part.end());
      }
      out.data.push_back(0);
      out.data.push_back(0);
    }
  } else if (type == "REG_DWORD") {
    out.type = win::REG_DWORD;
    if (!v.contains("hex")) {
      std::uint32_t n = r.number(data, dataWhere, 0xFFFFFFFFu);
      for (int i = 0; i < 4; ++i) out.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
  } else if (type == "REG_BINARY" || type == "REG_NONE") {
    // These types take their bytes from "hex" alone; with neither field the value is planted with
    // no data.
    out.type = type == "REG_BINARY" ? win::REG_BINARY : win::REG_NONE;
    if (v.contains("data")) r.fail(dataWhere, "hex for a " + type + " value");
  } else {
    r.fail(Reader::join(where, "type"),
           "REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE", &v["type"]);
  }
  return out;
}

void SplitKey(const Reader& r, const Json& v, const std::string& where, std::string& root,
              std::string& path) {
  // "HKLM\SOFTWARE\X" is cut at index 4 into "HKLM" and "SOFTWARE\X". Without a backslash the
  // whole text lands in root, and the check below refuses it even when it is a root's name, as it
  // does "HKLM\" with nothing after it. Root names must be in capitals. On success the path is
  // therefore never empty.
  std::string key = r.string(v, where);
  size_t cut = key.find('\\');
  root = key.substr(0, cut);
  if ((root != "HKCR" && root != "HKCU" && root != "HKLM" && root != "HKU") || cut == std::string::npos ||
      cut + 1 >= key.size())
    r.fail(where, "a key path starting with HKCR\\, HKCU\\, HKLM\\ or HKU\\", &v);
  path = key.substr(cut + 1);
}

}  // namespace detail


namespace {

// Sizes of healthy imm32.dll, midimap.dll and lpk.dll for each Windows generation.
struct CleanSizes {
  // CleanSizesFor fills these by position, so their order must match its rows.
  std::uint32_t imm32, midimap, lpk;
};
// A name without a row of its own, such as win2003 or win10, gets the last one. ReadHost has
// checked the name before Parse calls this.
CleanSizes CleanSizesFor(const std::string& windows) {
  if (windows == "win2k" || windows == "winxp" || windows == "winxp64") return {110080, 18944, 22016};
  if (windows == "vista") return {114688, 17408, 23552};
  if (windows == "win7") return {118272, 16896, 26624};
  // A server's libraries, and those of Windows 8 and later, are their own: sizes no table
  // of the cleaner holds, past every threshold, so that judging them would show.
  return {120320, 29696, 37376};
}

// Wine maps a file as an image only when it is a library: the runner plants files of
// this size and more as a loadable one padded to the size.
constexpr std::uint32_t kLoadableSize = 16384;

Lock ReadLock(const Reader& r, const Json& v, const std::string& where) {
  // The name must match an entry of kLocks exactly, case included; fail() throws, so there is no
  // way out without a lock.
  std::string name = r.string(v, where);
  for (const auto& l : kLocks)
    if (name == l.name) return l.lock;
  r.fail(where, "\"exclusive\", \"read\", \"image\" or \"sharesDelete\"", &v);
}

// A planted file (or a folder, junction, link or second name standing where a file could)
// that comes after `planted`.
FileSpec ReadFileSpec(const Reader& r, const Json& f, const std::string& where, const Scenario& s,
                      const std::vector<FileSpec>& planted) {
  // Comes first because it also proves that `f` is an object, which the look-ups below rely on.
  // The checks on host64 and onWine need ReadHost to have filled `s` already.
  r.fields(f, where, {"path", "size", "content", "lock", "native", "readOnly", "hidden", "system",
                      "folder", "junction", "link", "hardLink"});
  FileSpec spec;
  if (!f.contains("path")) r.fail(Reader::join(where, "path"), "the file's path");
  spec.path = r.hostPath(f["path"], Reader::join(where, "path"));
  if (f.contains("native")) spec.native = r.boolean(f["native"], Reader::join(where, "native"));
  if (spec.native && !s.host64)
    r.fail(Reader::join(where, "native"), "the 64-bit view only on a 64-bit host (host64 true)");
  // An attribute given as false is checked but sets no bit, so it counts as not given in the tests
  // below.
  for (const auto& a : kAttributes)
    if (f.contains(a.name) && r.boolean(f[a.name], Reader::join(where, a.name))) spec.attributes |= a.bit;
  // A folder, a junction or a link stands where a file could: it has no bytes. A hard
  // link is a second name of a planted file: it has the file's bytes, attributes and locks.
  if (f.contains("folder")) spec.folder = r.boolean(f["folder"], Reader::join(where, "folder"));
  for (const char* field : {"junction", "link", "hardLink"}) {
    // hostPath refuses an empty target, so an empty junction, link or hardLink in the spec means
    // that the field was absent. The tests here and in SetUpOnSim depend on that.
    if (!f.contains(field)) continue;
    std::string target = r.hostPath(f[field], Reader::join(where, field));
    // Under Wine a junction is made as a Unix link to the folder, which Wine 8 shows
    // as DIRECTORY | REPARSE_POINT; a Unix link to a file it shows as a plain file.
    if (s.onWine && std::string(field) == "link")
      r.fail(Reader::join(where, field), "only with simOnly (Wine 8 makes no file links)");
    (std::string(field) == "junction" ? spec.junction : std::string(field) == "link" ? spec.link : spec.hardLink) =
        target;
  }
  // Each kind adds 1, so the sum tells a plain file (0) from one special kind (1) and a
  // contradiction (2 or more). "folder": false adds nothing and leaves a plain file.
  const int kinds = (spec.folder ? 1 : 0) + !spec.junction.empty() + !spec.link.empty() + !spec.hardLink.empty();
  if (kinds > 1) r.fail(where, "one of folder, junction, link and hardLink", &f);
  if (kinds == 1 && (f.contains("size") || f.contains("content") || f.contains("lock") || spec.attributes))
    r.fail(where, "no size, content, lock or attributes with a folder, junction, link or hard link", &f);
  // The two are equal when both or neither are given, and both cases are errors. Presence is what
  // counts, so a size of 0 is accepted.
  if (kinds == 0 && f.contains("size") == f.contains("content"))
    r.fail(where, "either \"size\" or \"content\"", &f);
  if (!spec.hardLink.empty()) {
    // The search covers the clean libraries as well as earlier entries, so "%system%\lpk.dll" can
    // be given a second name when the host has it. Views must match, since one path may stand for
    // different files in each.
    auto target = std::find_if(planted.begin(), planted.end(), [&](const FileSpec& other) {
      return SameNoCase(other.path, spec.hardLink) && other.native == spec.native;
    });
    const bool file = target != planted.end() && !target->folder && target->junction.empty() && target->link.empty();
    // Naming itself is refused separately: an earlier file of that path may well be found, but
    // ReadFiles would drop it in favour of this entry and leave the link without a target.
    if (!file || SameNoCase(spec.path, spec.hardLink))
      r.fail(Reader::join(where, "hardLink"), "a file planted before this one, in the same view", &f["hardLink"]);
  }
  // The limit is 64 * 1048576 = 67108864 bytes.
  if (f.contains("size")) spec.size = r.number(f["size"], Reader::join(where, "size"), 64u << 20);
  if (f.contains("content")) {
    spec.content = r.string(f["content"], Reader::join(where, "content"));
    // Counted in bytes of UTF-8, not in letters, so "é" has size 2. It is filled in so that Plan
    // can give a size for each file.
    spec.size = static_cast<std::uint32_t>(spec.content->size());
  }
  if (f.contains("lock")) {
    spec.lock = ReadLock(r, f["lock"], Reader::join(where, "lock"));
    // The program that holds a file is a 32-bit one, as the cleaner is.
    if (spec.native) r.fail(Reader::join(where, "lock"), "a lock only on a file of the 32-bit view");
    // For a scenario that also runs on Wine, 16384 bytes pass and 16383 do not, and a file given
    // by content is refused at whatever length. With simOnly neither limit applies.
    if (spec.lock == Lock::Image && s.onWine && (spec.content || spec.size < kLoadableSize))
      r.fail(Reader::join(where, "lock"),
             "\"image\" only for a file given by a size of 16384 bytes or more (Wine maps a library padded to it)");
  }
  return spec;
}

std::vector<FileSpec> ReadFiles(const Reader& r, const Json& v, const Scenario& s) {
  // Starts from a copy because the result replaces s.files in Parse; starting empty would lose the
  // clean libraries as soon as a scenario lists one file.
  std::vector<FileSpec> files = s.files;  // the clean libraries, when the host has them
  r.array(v, "files");
  for (size_t i = 0; i < v.size(); ++i) {
    // Read before the erase below, against all files planted so far, so a hard link can find its
    // target and a bad entry fails before the list changes.
    FileSpec spec = ReadFileSpec(r, v[i], Reader::at("files", i), s, files);
    // A scenario's own library replaces the clean one of the same name.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const FileSpec& other) {
                                 return SameNoCase(other.path, spec.path) && other.native == spec.native;
                               }),
                files.end());
    // Added at the end even when it replaces another, so "%system%\IMM32.DLL" removes the clean
    // library and takes the last place. Of two entries with one path in one view, the later wins.
    files.push_back(spec);
  }
  return files;
}

// Whether `key` (root and path) is `link` or lies below it.
bool AtOrBelow(const KeySpec& key, const KeySpec& link) {
  // The character after the link's path must be a backslash: with a link at "A\B", the key "A\B\C"
  // is below it and "A\BC" is not. The length is compared first, so that character exists when it
  // is read.
  return key.root == link.root && key.native == link.native &&
         (SameNoCase(key.path, link.path) ||
          (key.path.size() > link.path.size() && key.path[link.path.size()] == '\\' &&
           SameNoCase(key.path.substr(0, link.path.size()), link.path)));
}

KeySpec ReadKeySpec(const Reader& r, const Json& k, const std::string& where, const Scenario& s) {
  r.fields(k, where, {"key", "values", "native", "link"});
  KeySpec spec;
  if (!k.contains("key")) r.fail(Reader::join(where, "key"), "the key's path");
  detail::SplitKey(r, k["key"], Reader::join(where, "key"), spec.root, spec.path);
  if (k.contains("native")) spec.native = r.boolean(k["native"], Reader::join(where, "native"));
  if (spec.native && !s.host64)
    r.fail(Reader::join(where, "native"), "the 64-bit view only on a 64-bit host (host64 true)");
  if (k.contains("values")) {
    const Json& values = k["values"];
    // Checked by hand instead of with r.fields, because value names are free and no list of
    // allowed ones could be given.
    if (!values.is_object()) r.fail(Reader::join(where, "values"), "an object of values", &values);
    for (auto it = values.begin(); it != values.end(); ++it) {
      ValueSpec value = detail::ValueData(r, it.value(), Reader::join(where, "values." + it.key()));
      value.name = it.key();
      spec.values.push_back(value);
    }
  }
  if (k.contains("link")) {
    // SplitKey does not accept an empty path, so a filled linkPath is what marks this spec as a
    // link for ReadRegistry, SetUpOnSim, Observed and Plan.
    detail::SplitKey(r, k["link"], Reader::join(where, "link"), spec.linkRoot, spec.linkPath);
    // Even an empty "values" object is refused, since presence is tested.
    if (k.contains("values")) r.fail(Reader::join(where, "values"), "no values in a registry link (give them to its target)");
    // The link names its target by the native path, which the two views of a 64-bit
    // host would read apart.
    if (s.host64) r.fail(Reader::join(where, "link"), "a registry link only on a 32-bit host");
  }
  return spec;
}

std::vector<KeySpec> ReadRegistry(const Reader& r, const Json& v, const Scenario& s) {
  std::vector<KeySpec> keys;
  r.array(v, "registry");
  for (size_t i = 0; i < v.size(); ++i) {
    std::string where = Reader::at("registry", i);
    KeySpec spec = ReadKeySpec(r, v[i], where, s);
    // A key planted at or below a link would be planted through it (or stand in its way).
    for (const auto& other : keys) {
      if (!other.linkPath.empty() && AtOrBelow(spec, other))
        r.fail(Reader::join(where, "key"), "no key at or below the registry link " + other.root + "\\" + other.path +
                                               " (plant it at the link's target)");
      if (!spec.linkPath.empty() && AtOrBelow(other, spec))
        r.fail(Reader::join(where, "key"), "a registry link where no key is planted at or below it");
    }
    keys.push_back(spec);
  }
  return keys;
}

std::vector<ProcessSpec> ReadProcesses(const Reader& r, const Json& procs, const Scenario& s) {
  r.array(procs, "processes");
  std::vector<ProcessSpec> out;
  // Two counts are needed: the first of several equal images must get a number too, and only a
  // full pass beforehand shows that more follow. The images a.exe, b.exe, a.exe are labelled
  // "a.exe#1", "b.exe", "a.exe#2".
  std::map<std::string, int> seen, total;
  // Entries that are not well formed are passed over here, as the loop below reports them with
  // their index and field.
  for (const auto& p : procs)
    if (p.is_object() && p.contains("image") && p["image"].is_string()) ++total[p["image"].get<std::string>()];
  for (size_t i = 0; i < procs.size(); ++i) {
    std::string where = Reader::at("processes", i);
    const Json& p = procs[i];
    r.fields(p, where, {"image", "fate", "native"});
    ProcessSpec spec;
    if (!p.contains("image")) r.fail(Reader::join(where, "image"), "the image name");
    spec.image = r.string(p["image"], Reader::join(where, "image"));
    // The characters \, / and : would make it a path or name a drive.
    if (spec.image.empty() || spec.image.find_first_of("\\/:") != std::string::npos)
      r.fail(Reader::join(where, "image"), "an image name without folder", &p["image"]);
    spec.label = spec.image;
    // Counts the images met so far, this one included, so numbering starts at 1. Images are told
    // apart by exact spelling.
    int n = ++seen[spec.image];
    if (total[spec.image] > 1) spec.label += "#" + std::to_string(n);
    if (p.contains("fate")) {
      spec.fate = r.string(p["fate"], Reader::join(where, "fate"));
      if (spec.fate != "ended" && spec.fate != "alive")
        r.fail(Reader::join(where, "fate"), "\"ended\" or \"alive\"", &p["fate"]);
    }
    if (p.contains("native")) spec.native = r.boolean(p["native"], Reader::join(where, "native"));
    if (spec.native && !s.host64)
      r.fail(Reader::join(where, "native"), "a 64-bit program only on a 64-bit host (host64 true)");
    out.push_back(spec);
  }
  return out;
}

std::vector<Swap> ReadBeforeReboot(const Reader& r, const Json& v) {
  r.array(v, "beforeReboot");
  std::vector<Swap> out;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string where = Reader::at("beforeReboot", i);
    r.fields(v[i], where, {"swap", "aside", "junction"});
    Swap swap;
    // Each field name is paired with the address of the string it fills in this `swap`, so one
    // loop body reads all three. None is optional, and the first missing one is named in the
    // error.
    for (auto [field, text] : {std::pair{"swap", &swap.folder}, std::pair{"aside", &swap.aside},
                               std::pair{"junction", &swap.junction}}) {
      if (!v[i].contains(field)) r.fail(Reader::join(where, field), "a folder path ({\"swap\", \"aside\", \"junction\"})");
      *text = r.hostPath(v[i][field], Reader::join(where, field));
    }
    out.push_back(swap);
  }
  return out;
}

// The Windows the host runs, and what only the simulated host can stand for.
void ReadHost(const Reader& r, const Json& doc, Scenario& s) {
  // Read before the version name, since namedVersion judges the two together: winxp64 is known
  // only on a 64-bit host.
  if (doc.contains("host64")) s.host64 = r.boolean(doc["host64"], "host64");
  if (!doc.contains("windows")) r.fail("windows", "a Windows version name such as \"win7\"");
  s.windows = r.string(doc["windows"], "windows");
  if (!namedVersion(s.windows, s.host64))
    r.fail("windows",
           "win2k, winxp, win2003, vista, win2008, win7, win2008r2, win8, win81 or win10 on a "
           "32-bit host; winxp64, win2003, vista, win2008, win7, win2008r2, win8, win81 or win10 "
           "on a 64-bit host",
           &doc["windows"]);
  if (doc.contains("simOnly")) {
    // The field is a reason in words, not a flag; it is added to the description, so "about" must
    // have been read before this. It also has to come before the checks of administrator and
    // windowsFolder, which look at onWine.
    r.string(doc["simOnly"], "simOnly");
    s.onWine = false;
    s.about += (s.about.empty() ? "" : " ") + std::string("(simulated host only: ") +
               doc["simOnly"].get<std::string>() + ")";
  }
  // What Wine cannot stand for: its token is always an administrator's, and its Windows
  // folder is always C:\windows.
  if (doc.contains("administrator")) {
    // A plain true is accepted on either host, as it asks for nothing Wine lacks.
    s.administrator = r.boolean(doc["administrator"], "administrator");
    if (!s.administrator && s.onWine)
      r.fail("administrator", "false only with simOnly (under Wine the token is an administrator's)");
  }
  if (doc.contains("bootList")) {
    const std::string list = r.string(doc["bootList"], "bootList");
    if (list != "takes" && list != "refused") r.fail("bootList", "\"takes\" or \"refused\"", &doc["bootList"]);
    // Not tied to simOnly: SetUpOnSim denies the access itself and Plan passes the flag on to the
    // Wine runner.
    s.bootListRefused = list == "refused";
  }
  if (doc.contains("windowsFolder")) {
    s.windowsFolder = r.string(doc["windowsFolder"], "windowsFolder");
    const std::string& w = s.windowsFolder;
    // The length is tested first, so the three characters looked at after it exist. "C:\" is too
    // short and "C:\W" is the shortest accepted. A closing backslash is refused because SimFolders
    // appends "\system32", which would double it.
    if (w.size() < 4 || !std::isalpha(static_cast<unsigned char>(w[0])) || w[1] != ':' || w[2] != '\\' ||
        w.back() == '\\')
      r.fail("windowsFolder", "a folder such as \"C:\\WINNT\"", &doc["windowsFolder"]);
    if (s.onWine) r.fail("windowsFolder", "only with simOnly (Wine's is always C:\\windows)");
  }
}

}  // namespace

// The order of the steps is part of the rules: the host comes before the items checked against it,
// the clean libraries before the files that may replace them, and the expectations last. The first
// error ends the reading, so no partly read scenario is returned.
Scenario Parse(const std::string& text, const std::string& file) {
  Reader r(file);
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {  // a syntax error, or a number too large to hold
    throw Error(file + ": not valid JSON: " + e.what());
  }
  r.fields(doc, "(top level)",
           {"name", "about", "windows", "host64", "commandLine", "tail", "libraries", "files",
            "registry", "processes", "beforeReboot", "expect", "simOnly", "administrator", "windowsFolder",
            "bootList"});

  Scenario s;
  s.file = file;
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is kept.
  // "a/b/fonts.json" gives the name "fonts"; a file without ".json" keeps its full name.
  std::string stem = file.substr(file.find_last_of('/') + 1);
  s.name = stem.substr(0, stem.rfind(".json"));
  if (doc.contains("name")) s.name = r.string(doc["name"], "name");
  if (doc.contains("about")) s.about = r.string(doc["about"], "about");
  ReadHost(r, doc, s);

  if (doc.contains("commandLine") && doc.contains("tail"))
    r.fail("tail", "either commandLine or tail, not both");
  // The quoted program alone is the default and the base for "tail": a tail of "/x" gives
  // "%program%" in quotes, a space and /x. The token is expanded when the host is set up.
  s.commandLine = "\"%program%\"";
  if (doc.contains("commandLine")) s.commandLine = r.string(doc["commandLine"], "commandLine");
  if (doc.contains("tail")) s.commandLine += " " + r.string(doc["tail"], "tail");

  if (doc.contains("libraries")) {
    std::string libs = r.string(doc["libraries"], "libraries");
    if (libs != "clean" && libs != "none")
      r.fail("libraries", "\"clean\" or \"none\"", &doc["libraries"]);
    s.cleanLibraries = libs == "clean";
  }
  // Planted as ordinary files with a size and no content, so ReadFiles can treat them like those
  // of the scenario.
  if (s.cleanLibraries) {
    CleanSizes sizes = CleanSizesFor(s.windows);
    for (auto [name, size] : {std::pair{"imm32.dll", sizes.imm32}, std::pair{"midimap.dll", sizes.midimap},
                              std::pair{"lpk.dll", sizes.lpk}}) {
      FileSpec lib;
      lib.path = std::string("%system%\\") + name;
      lib.size = size;
      s.files.push_back(lib);
    }
  }

  if (doc.contains("files")) s.files = ReadFiles(r, doc["files"], s);
  if (doc.contains("registry")) s.keys = ReadRegistry(r, doc["registry"], s);
  if (doc.contains("processes")) s.processes = ReadProcesses(r, doc["processes"], s);
  if (doc.contains("beforeReboot")) s.beforeReboot = ReadBeforeReboot(r, doc["beforeReboot"]);

  // Required even when empty, so that a scenario cannot leave out by oversight what it tests.
  if (!doc.contains("expect")) r.fail("expect", "what the run must do (an object, possibly empty)");
  detail::ReadExpectations(r, doc["expect"], s);
  // Can be judged only now, as ReadExpectations has just filled s.expect.
  if (!s.beforeReboot.empty() && !s.expect.reboot)
    r.fail("beforeReboot", "moves only with expect.afterReboot (they come before the reboot)");
  return s;
}

Scenario Load(const std::string& file) {
  // Binary mode keeps the bytes as they are, with no change of line ends on Windows.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(file + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), file);
}

// ---- Paths ----

namespace {
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // An empty prefix would match every text, and Tokenize reads the last character of a folder that
  // matched, so an empty folder must not match.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  return true;
}
}  // namespace

// Tokens are matched with their exact case, and one that is not known stays in the text.
// "%system%\lpk.dll" becomes "C:\Windows\system32\lpk.dll" with the usual folders.
std::string Expand(const std::string& path, const Folders& folders) {
  std::string out = path;
  auto replaceAll = [&out](const std::string& token, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contained its own token could
    // not keep the loop running for ever.
    for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + value.size()))
      out.replace(at, token.size(), value);
  };
  replaceAll("%program%", kProgramPath);
  for (const auto& [name, value] : folders) replaceAll("%" + name + "%", value);
  return out;
}

// Looks at the start of the text alone and leaves the rest as spelled. The longest folder wins:
// "C:\Windows\system32\lpk.dll" also starts with "C:" (2 characters) and "C:\Windows" (10), but
// system32 (19) makes it "%system%\lpk.dll". A text under no folder comes back unchanged.
std::string Tokenize(const std::string& path, const Folders& folders) {
  const std::string* best = nullptr;
  const std::string* bestName = nullptr;
  for (const auto& [name, value] : folders) {
    if (!StartsWithNoCase(path, value)) continue;
    // A folder matches only whole: C:\Windows is not the start of C:\WindowsApps.
    bool whole = path.size() == value.size() || value.back() == '\\' || path[value.size()] == '\\';
    if (whole && (!best || value.size() > best->size())) best = &value, bestName = &name;
  }
  if (!best) return path;
  return "%" + *bestName + "%" + path.substr(best->size());
}

std::string CanonicalPath(const std::string& path, const Folders& folders) {
  std::string p = path;
  if (p.compare(0, 4, "\\??\\") == 0) p = p.substr(4);
  std::string out;
  for (char c : p) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  // The folders have their doubled backslashes removed as well; otherwise one written with a pair
  // would no longer match the cleaned path.
  Folders canon;
  for (const auto& [name, value] : folders) {
    std::string v;
    for (char c : value)
      if (!(c == '\\' && !v.empty() && v.back() == '\\')) v += c;
    canon[name] = v;
  }
  // Names in a file system compare without regard to ASCII case.
  std::string tokenized = Tokenize(out, canon);
  // Folding starts after the token's closing percent sign, so the token keeps the folder's name as
  // spelled. If the text starts with a percent sign but has no second one, npos + 1 wraps to 0 and
  // all of it is folded. An empty text reads as a zero character here and skips the loop.
  size_t rest = tokenized[0] == '%' ? tokenized.find('%', 1) + 1 : 0;
  for (size_t i = rest; i < tokenized.size(); ++i) tokenized[i] = FoldAscii(tokenized[i]);
  return tokenized;
}

}  // namespace sim::scenario
