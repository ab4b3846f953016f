// Reading a scenario file. Every field is checked as it is read; anything unexpected is
// an Error naming the file, the field and what was expected, so that a typo in a
// scenario fails loudly instead of silently testing less.
#include "sim/scenario.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::scenario {

const char* const kProgramPath = "C:\\Program Files\\Haesol Clear\\HaesolClear.exe";

namespace {

const char* const kTokens[] = {"windows", "system", "temp", "profile", "cache", "drive"};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// What a reader of the file needs to find the fault: file, field, expectation, value.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const std::string& where, const std::string& expected,
                         const Json* got = nullptr) const {
    std::string text = file_ + ": " + where + ": expected " + expected;
    if (got) text += ", got " + shorten(got->dump());
    throw Error(text);
  }

  void fields(const Json& obj, const std::string& where,
              std::initializer_list<const char*> allowed) const {
    if (!obj.is_object()) fail(where, "an object", &obj);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      bool known = false;
      for (const char* name : allowed) known = known || it.key() == name;
      if (known) continue;
      std::string list;
      for (const char* name : allowed) list += (list.empty() ? "" : ", ") + std::string(name);
      throw Error(file_ + ": " + join(where == "(top level)" ? "" : where, it.key()) +
                  ": unknown field; expected one of " + list);
    }
  }

  std::string string(const Json& v, const std::string& where) const {
    if (!v.is_string()) fail(where, "a string", &v);
    return v.get<std::string>();
  }

  bool boolean(const Json& v, const std::string& where) const {
    if (!v.is_boolean()) fail(where, "true or false", &v);
    return v.get<bool>();
  }

  std::uint32_t number(const Json& v, const std::string& where, std::uint64_t max) const {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
      fail(where, "a whole number from 0 to " + std::to_string(max), &v);
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) fail(where, "a whole number from 0 to " + std::to_string(max), &v);
    return static_cast<std::uint32_t>(n);
  }

  const Json& array(const Json& v, const std::string& where) const {
    if (!v.is_array()) fail(where, "a list", &v);
    return v;
  }

  // A path on the host: it must start with a folder token, so that it means the same
  // folder on every host the scenario runs on.
  std::string hostPath(const Json& v, const std::string& where) const {
    std::string path = string(v, where);
    for (const char* token : kTokens) {
      std::string t = std::string("%") + token + "%";
      if (path.compare(0, t.size(), t) == 0 && path.size() > t.size()) return path;
    }
    fail(where,
         "a path starting with a folder token (%windows%, %system%, %temp%, %profile%, "
         "%cache%, %drive%) followed by a name",
         &v);
  }

  static std::string join(const std::string& where, const std::string& field) {
    return where.empty() ? field : where + "." + field;
  }
  static std::string at(const std::string& where, size_t i) {
    return where + "[" + std::to_string(i) + "]";
  }

 private:
  static std::string shorten(std::string s) {
    if (s.size() > 80) s = s.substr(0, 77) + "...";
    return s;
  }
  std::string file_;
};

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

std::vector<std::uint8_t> HexBytes(const Reader& r, const Json& v, const std::string& where) {
  std::string hex = r.string(v, where);
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != ',') digits += c;
  std::vector<std::uint8_t> out;
  if (digits.size() % 2 != 0) r.fail(where, "pairs of hexadecimal digits", &v);
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned byte = 0;
    for (int k = 0; k < 2; ++k) {
      char c = digits[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) r.fail(where, "pairs of hexadecimal digits", &v);
      byte = byte * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return out;
}

// A registry value's data: a string is REG_SZ, a number REG_DWORD, an object names its
// type ({"type": "REG_BINARY", "hex": "0102"}, {"type": "REG_MULTI_SZ", "data": [..]}).
ValueSpec ValueData(const Reader& r, const Json& v, const std::string& where) {
  ValueSpec out;
  if (v.is_string()) {
    out.type = win::REG_SZ;
    out.data = Utf16Bytes(v.get<std::string>(), true);
    return out;
  }
  if (v.is_number()) {
    out.type = win::REG_DWORD;
    std::uint32_t n = r.number(v, where, 0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i) out.data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return out;
  }
  r.fields(v, where, {"type", "data", "hex"});
  if (!v.contains("type")) r.fail(Reader::join(where, "type"), "a registry type (REG_SZ, ...)");
  std::string type = r.string(v["type"], Reader::join(where, "type"));
  std::string dataWhere = Reader::join(where, "data");
  if (v.contains("hex")) {
    if (v.contains("data")) r.fail(dataWhere, "either data or hex, not both");
    out.data = HexBytes(r, v["hex"], Reader::join(where, "hex"));
  }
  const Json none;
  const Json& data = v.contains("data") ? v["data"] : none;
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    out.type = type == "REG_SZ" ? win::REG_SZ : win::REG_EXPAND_SZ;
    if (!v.contains("hex")) out.data = Utf16Bytes(r.string(data, dataWhere), true);
  } else if (type == "REG_MULTI_SZ") {
    out.type = win::REG_MULTI_SZ;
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
    out.type = type == "REG_BINARY" ? win::REG_BINARY : win::REG_NONE;
    if (v.contains("data")) r.fail(dataWhere, "hex for a " + type + " value");
  } else {
    r.fail(Reader::join(where, "type"),
           "REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE", &v["type"]);
  }
  return out;
}

// "HKLM\\SOFTWARE\\..." split into its root and the path below it.
void SplitKey(const Reader& r, const Json& v, const std::string& where, std::string& root,
              std::string& path) {
  std::string key = r.string(v, where);
  size_t cut = key.find('\\');
  root = key.substr(0, cut);
  if ((root != "HKCR" && root != "HKCU" && root != "HKLM") || cut == std::string::npos ||
      cut + 1 >= key.size())
    r.fail(where, "a key path starting with HKCR\\, HKCU\\ or HKLM\\", &v);
  path = key.substr(cut + 1);
}

Ref ReadRef(const Reader& r, const Json& v, const std::string& where) {
  Ref ref;
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    if (text.rfind("HK", 0) == 0) {
      ref.kind = Ref::Key;
      SplitKey(r, v, where, ref.root, ref.path);
    } else {
      ref.path = r.hostPath(v, where);
    }
    return ref;
  }
  r.fields(v, where, {"path", "size", "content", "native", "key", "value", "data", "folder"});
  if (v.contains("native")) ref.native = r.boolean(v["native"], Reader::join(where, "native"));
  if (v.contains("folder")) {
    if (!v.contains("path") || v.contains("size") || v.contains("content"))
      r.fail(Reader::join(where, "folder"), "a folder only with \"path\", without size or content");
    ref.folder = r.boolean(v["folder"], Reader::join(where, "folder"));
  }
  if (v.contains("path") == v.contains("key"))
    r.fail(where, "either \"path\" (a file) or \"key\" (a registry key or value)", &v);
  if (v.contains("path")) {
    ref.path = r.hostPath(v["path"], Reader::join(where, "path"));
    if (v.contains("value") || v.contains("data"))
      r.fail(where, "value and data only with \"key\"", &v);
    if (v.contains("size")) ref.size = r.number(v["size"], Reader::join(where, "size"), 0xFFFFFFFFu);
    if (v.contains("content"))
      ref.content = r.string(v["content"], Reader::join(where, "content"));
    return ref;
  }
  if (v.contains("size") || v.contains("content"))
    r.fail(where, "size and content only with \"path\"", &v);
  SplitKey(r, v["key"], Reader::join(where, "key"), ref.root, ref.path);
  ref.kind = Ref::Key;
  if (v.contains("value")) {
    ref.kind = Ref::Value;
    ref.value = r.string(v["value"], Reader::join(where, "value"));
  }
  if (v.contains("data")) {
    if (ref.kind != Ref::Value) r.fail(Reader::join(where, "data"), "data only with a value");
    ref.data = ValueData(r, v["data"], Reader::join(where, "data"));
  }
  return ref;
}

std::vector<Ref> ReadRefs(const Reader& r, const Json& v, const std::string& where) {
  std::vector<Ref> out;
  r.array(v, where);
  for (size_t i = 0; i < v.size(); ++i) out.push_back(ReadRef(r, v[i], Reader::at(where, i)));
  return out;
}

// The boxes of the system by name, as the user must see them.
const std::map<std::string, Box>& NamedBoxes() {
  static const std::string kTitle = "해솔 클리어 시스템";
  static const std::map<std::string, Box> boxes = {
      {"cleared-reboot",
       {"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.", kTitle, 0x40040}},
      {"cleared", {"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.", kTitle, 0x40040}},
      {"nothing-found", {"치료할 바이러스가 발견되지 않았습니다.", kTitle, 0x40040}},
      {"imm32-damaged",
       {"윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
        "정상 PC 에서 imm32.dll 파일을 복사해야 합니다.",
        kTitle, 0x40000}},
      {"midimap-damaged",
       {"윈도우 시스템 폴더의 midimap.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
        "정상 PC 에서 midimap.dll 파일을 복사해야 합니다.",
        kTitle, 0x40000}},
      {"lpk-damaged",
       {"윈도우 시스템 폴더의 lpk.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
        "정상 PC 에서 lpk.dll 파일을 복사해야 합니다.",
        kTitle, 0x40000}},
  };
  return boxes;
}

// The paths each tracing routine writes to the debugger, in its order.
const std::map<std::string, std::vector<std::string>>& TraceGroups() {
  static const std::map<std::string, std::vector<std::string>> groups = {
      {"trace:smx4pnp",
       {"%profile%\\Microsoft\\smx4pnp.dll", "%profile%\\Microsoft\\smax2e8c0.tmp",
        "%system%\\xcvaver0.dll", "%system%\\xiaosos.exe", "%system%\\xiaodll0.dll",
        "%system%\\xiaodll1.dll"}},
      {"trace:imm32",
       {"%system%\\imm32.dll", "%system%\\imm32.dll.bak", "%system%\\imm32.dll.log",
        "%system%\\dllcache\\imm32.dll", "%system%\\imm32.dll.new"}},
      {"trace:midimap",
       {"%system%\\midimap32.dll", "%system%\\midimap.dll", "%system%\\midimap.dll.hx"}},
      {"trace:lpk",
       {"%system%\\lpk32.dll", "%system%\\lpk.dll.hx", "%system%\\lpk.dll", "%windows%\\lpk.dll"}},
  };
  return groups;
}

const char* const kRoutines[] = {"smx4pnp", "ahnabc", "imm32", "cress", "midimap", "lpk"};

// Sizes of healthy imm32.dll, midimap.dll and lpk.dll for each Windows generation.
struct CleanSizes {
  std::uint32_t imm32, midimap, lpk;
};
CleanSizes CleanSizesFor(const std::string& windows) {
  if (windows == "win2k" || windows == "winxp" || windows == "winxp64") return {110080, 18944, 22016};
  if (windows == "vista") return {114688, 17408, 23552};
  if (windows == "win7") return {118272, 16896, 26624};
  // A server's libraries, and those of Windows 8 and later, are their own: sizes no table
  // of the cleaner holds, past every threshold, so that judging them would show.
  return {120320, 29696, 37376};
}

}  // namespace

std::string Ref::id() const {
  std::string view = native ? "64-bit view " : "";
  if (kind == File) return view + path;
  if (kind == Key) return view + root + "\\" + path;
  return view + root + "\\" + path + " [" + value + "]";
}

Scenario Parse(const std::string& text, const std::string& file) {
  Reader r(file);
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw Error(file + ": not valid JSON: " + e.what());
  }
  r.fields(doc, "(top level)",
           {"name", "about", "windows", "host64", "commandLine", "tail", "libraries", "files",
            "registry", "processes", "expect", "simOnly", "administrator", "windowsFolder"});

  Scenario s;
  s.file = file;
  std::string stem = file.substr(file.find_last_of('/') + 1);
  s.name = stem.substr(0, stem.rfind(".json"));
  if (doc.contains("name")) s.name = r.string(doc["name"], "name");
  if (doc.contains("about")) s.about = r.string(doc["about"], "about");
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
    r.string(doc["simOnly"], "simOnly");
    s.onWine = false;
    s.about += (s.about.empty() ? "" : " ") + std::string("(simulated host only: ") +
               doc["simOnly"].get<std::string>() + ")";
  }
  // What Wine cannot stand for: its token is always an administrator's, and its Windows
  // folder is always C:\windows.
  if (doc.contains("administrator")) {
    s.administrator = r.boolean(doc["administrator"], "administrator");
    if (!s.administrator && s.onWine)
      r.fail("administrator", "false only with simOnly (under Wine the token is an administrator's)");
  }
  if (doc.contains("windowsFolder")) {
    s.windowsFolder = r.string(doc["windowsFolder"], "windowsFolder");
    const std::string& w = s.windowsFolder;
    if (w.size() < 4 || !std::isalpha(static_cast<unsigned char>(w[0])) || w[1] != ':' || w[2] != '\\' ||
        w.back() == '\\')
      r.fail("windowsFolder", "a folder such as \"C:\\WINNT\"", &doc["windowsFolder"]);
    if (s.onWine) r.fail("windowsFolder", "only with simOnly (Wine's is always C:\\windows)");
  }

  if (doc.contains("commandLine") && doc.contains("tail"))
    r.fail("tail", "either commandLine or tail, not both");
  s.commandLine = "\"%program%\"";
  if (doc.contains("commandLine")) s.commandLine = r.string(doc["commandLine"], "commandLine");
  if (doc.contains("tail")) s.commandLine += " " + r.string(doc["tail"], "tail");

  if (doc.contains("libraries")) {
    std::string libs = r.string(doc["libraries"], "libraries");
    if (libs != "clean" && libs != "none")
      r.fail("libraries", "\"clean\" or \"none\"", &doc["libraries"]);
    s.cleanLibraries = libs == "clean";
  }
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

  if (doc.contains("files")) {
    const Json& files = r.array(doc["files"], "files");
    for (size_t i = 0; i < files.size(); ++i) {
      std::string where = Reader::at("files", i);
      const Json& f = files[i];
      r.fields(f, where, {"path", "size", "content", "lock", "native", "readOnly", "folder", "junction", "link"});
      FileSpec spec;
      if (!f.contains("path")) r.fail(Reader::join(where, "path"), "the file's path");
      spec.path = r.hostPath(f["path"], Reader::join(where, "path"));
      if (f.contains("native")) spec.native = r.boolean(f["native"], Reader::join(where, "native"));
      if (spec.native && !s.host64)
        r.fail(Reader::join(where, "native"), "the 64-bit view only on a 64-bit host (host64 true)");
      if (f.contains("readOnly"))
        spec.readOnly = r.boolean(f["readOnly"], Reader::join(where, "readOnly"));
      // A folder, a junction or a link stands where a file could: it has no bytes.
      if (f.contains("folder")) spec.folder = r.boolean(f["folder"], Reader::join(where, "folder"));
      for (const char* field : {"junction", "link"}) {
        if (!f.contains(field)) continue;
        std::string target = r.hostPath(f[field], Reader::join(where, field));
        // Under Wine a junction is made as a Unix link to the folder, which Wine 8 shows
        // as DIRECTORY | REPARSE_POINT; a Unix link to a file it shows as a plain file.
        if (s.onWine && std::string(field) == "link")
          r.fail(Reader::join(where, field), "only with simOnly (Wine 8 makes no file links)");
        (std::string(field) == "junction" ? spec.junction : spec.link) = target;
      }
      const int kinds = (spec.folder ? 1 : 0) + !spec.junction.empty() + !spec.link.empty();
      if (kinds > 1) r.fail(where, "one of folder, junction and link", &f);
      if (kinds == 1 && (f.contains("size") || f.contains("content") || f.contains("lock") || spec.readOnly))
        r.fail(where, "no size, content, lock or readOnly with a folder, junction or link", &f);
      if (kinds == 0 && f.contains("size") == f.contains("content"))
        r.fail(where, "either \"size\" or \"content\"", &f);
      if (f.contains("size")) spec.size = r.number(f["size"], Reader::join(where, "size"), 64u << 20);
      if (f.contains("content")) {
        spec.content = r.string(f["content"], Reader::join(where, "content"));
        spec.size = static_cast<std::uint32_t>(spec.content->size());
      }
      if (f.contains("lock")) {
        std::string lock = r.string(f["lock"], Reader::join(where, "lock"));
        if (lock == "exclusive") spec.lock = Lock::Exclusive;
        else if (lock == "read") spec.lock = Lock::SharedRead;
        else r.fail(Reader::join(where, "lock"), "\"exclusive\" or \"read\"", &f["lock"]);
        // The program that holds a file is a 32-bit one, as the cleaner is.
        if (spec.native) r.fail(Reader::join(where, "lock"), "a lock only on a file of the 32-bit view");
      }
      // A scenario's own library replaces the clean one of the same name.
      s.files.erase(std::remove_if(s.files.begin(), s.files.end(),
                                   [&](const FileSpec& other) {
                                     return SameNoCase(other.path, spec.path) && other.native == spec.native;
                                   }),
                    s.files.end());
      s.files.push_back(spec);
    }
  }

  if (doc.contains("registry")) {
    const Json& keys = r.array(doc["registry"], "registry");
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string where = Reader::at("registry", i);
      const Json& k = keys[i];
      r.fields(k, where, {"key", "values", "native"});
      KeySpec spec;
      if (!k.contains("key")) r.fail(Reader::join(where, "key"), "the key's path");
      SplitKey(r, k["key"], Reader::join(where, "key"), spec.root, spec.path);
      if (k.contains("native")) spec.native = r.boolean(k["native"], Reader::join(where, "native"));
      if (spec.native && !s.host64)
        r.fail(Reader::join(where, "native"), "the 64-bit view only on a 64-bit host (host64 true)");
      if (k.contains("values")) {
        const Json& values = k["values"];
        if (!values.is_object()) r.fail(Reader::join(where, "values"), "an object of values", &values);
        for (auto it = values.begin(); it != values.end(); ++it) {
          ValueSpec value = ValueData(r, it.value(), Reader::join(where, "values." + it.key()));
          value.name = it.key();
          spec.values.push_back(value);
        }
      }
      s.keys.push_back(spec);
    }
  }

  if (doc.contains("processes")) {
    const Json& procs = r.array(doc["processes"], "processes");
    std::map<std::string, int> seen, total;
    for (const auto& p : procs)
      if (p.is_object() && p.contains("image") && p["image"].is_string()) ++total[p["image"].get<std::string>()];
    for (size_t i = 0; i < procs.size(); ++i) {
      std::string where = Reader::at("processes", i);
      const Json& p = procs[i];
      r.fields(p, where, {"image", "fate"});
      ProcessSpec spec;
      if (!p.contains("image")) r.fail(Reader::join(where, "image"), "the image name");
      spec.image = r.string(p["image"], Reader::join(where, "image"));
      if (spec.image.empty() || spec.image.find_first_of("\\/:") != std::string::npos)
        r.fail(Reader::join(where, "image"), "an image name without folder", &p["image"]);
      spec.label = spec.image;
      int n = ++seen[spec.image];
      if (total[spec.image] > 1) spec.label += "#" + std::to_string(n);
      if (p.contains("fate")) {
        spec.fate = r.string(p["fate"], Reader::join(where, "fate"));
        if (spec.fate != "ended" && spec.fate != "alive")
          r.fail(Reader::join(where, "fate"), "\"ended\" or \"alive\"", &p["fate"]);
      }
      s.processes.push_back(spec);
    }
  }

  if (!doc.contains("expect")) r.fail("expect", "what the run must do (an object, possibly empty)");
  const Json& e = doc["expect"];
  r.fields(e, "expect", {"ran", "boxes", "debug", "exitCode", "pending", "gone", "stay", "afterReboot"});
  Expectations& x = s.expect;
  if (e.contains("ran")) {
    const Json& ran = r.array(e["ran"], "expect.ran");
    x.ran.emplace();
    for (size_t i = 0; i < ran.size(); ++i) {
      std::string name = r.string(ran[i], Reader::at("expect.ran", i));
      if (i >= 6 || name != kRoutines[i])
        r.fail(Reader::at("expect.ran", i),
               i < 6 ? "\"" + std::string(kRoutines[i]) + "\" (the chain runs smx4pnp, ahnabc, "
                       "imm32, cress, midimap, lpk in this order)"
                     : "at most the six routines of the chain",
               &ran[i]);
      x.ran->push_back(name);
    }
  }
  if (e.contains("boxes")) {
    const Json& boxes = r.array(e["boxes"], "expect.boxes");
    x.boxes.emplace();
    for (size_t i = 0; i < boxes.size(); ++i) {
      std::string where = Reader::at("expect.boxes", i);
      if (boxes[i].is_string()) {
        auto it = NamedBoxes().find(boxes[i].get<std::string>());
        if (it == NamedBoxes().end())
          r.fail(where,
                 "a box name (cleared-reboot, cleared, nothing-found, imm32-damaged, "
                 "midimap-damaged, lpk-damaged) or {text, title, style}",
                 &boxes[i]);
        x.boxes->push_back(it->second);
        continue;
      }
      r.fields(boxes[i], where, {"text", "title", "style"});
      Box b;
      for (const char* field : {"text", "title", "style"})
        if (!boxes[i].contains(field)) r.fail(Reader::join(where, field), "the box's " + std::string(field));
      b.text = r.string(boxes[i]["text"], Reader::join(where, "text"));
      b.title = r.string(boxes[i]["title"], Reader::join(where, "title"));
      b.style = r.number(boxes[i]["style"], Reader::join(where, "style"), 0xFFFFFFFFu);
      x.boxes->push_back(b);
    }
  }
  if (e.contains("debug")) {
    const Json& debug = r.array(e["debug"], "expect.debug");
    x.debug.emplace();
    for (size_t i = 0; i < debug.size(); ++i) {
      std::string line = r.string(debug[i], Reader::at("expect.debug", i));
      auto group = TraceGroups().find(line);
      if (group != TraceGroups().end())
        x.debug->insert(x.debug->end(), group->second.begin(), group->second.end());
      else if (line.rfind("trace:", 0) == 0)
        r.fail(Reader::at("expect.debug", i),
               "a trace group (trace:smx4pnp, trace:imm32, trace:midimap, trace:lpk) or a line",
               &debug[i]);
      else
        x.debug->push_back(line);
    }
  }
  if (e.contains("exitCode")) x.exitCode = static_cast<int>(r.number(e["exitCode"], "expect.exitCode", 0xFFFFFFFFu));
  if (e.contains("pending")) {
    const Json& pending = r.array(e["pending"], "expect.pending");
    x.pending.emplace();
    for (size_t i = 0; i < pending.size(); ++i) {
      std::string where = Reader::at("expect.pending", i);
      const Json& p = pending[i];
      r.fields(p, where, {"delete", "move", "to", "times"});
      Pending entry;
      if (p.contains("delete") == p.contains("move"))
        r.fail(where, "{\"delete\": PATH} or {\"move\": PATH, \"to\": PATH}", &p);
      if (p.contains("delete")) {
        if (p.contains("to")) r.fail(Reader::join(where, "to"), "no target for a deletion");
        entry.from = r.hostPath(p["delete"], Reader::join(where, "delete"));
      } else {
        entry.from = r.hostPath(p["move"], Reader::join(where, "move"));
        if (!p.contains("to")) r.fail(Reader::join(where, "to"), "the path the file moves onto");
        entry.to = r.hostPath(p["to"], Reader::join(where, "to"));
      }
      std::uint32_t times = 1;
      if (p.contains("times")) times = r.number(p["times"], Reader::join(where, "times"), 1000);
      for (std::uint32_t k = 0; k < times; ++k) x.pending->push_back(entry);
    }
  }
  if (e.contains("gone")) x.gone = ReadRefs(r, e["gone"], "expect.gone");
  if (e.contains("stay")) x.stay = ReadRefs(r, e["stay"], "expect.stay");
  if (e.contains("afterReboot")) {
    const Json& a = e["afterReboot"];
    r.fields(a, "expect.afterReboot", {"gone", "stay"});
    x.reboot = true;
    if (a.contains("gone")) x.rebootGone = ReadRefs(r, a["gone"], "expect.afterReboot.gone");
    if (a.contains("stay")) x.rebootStay = ReadRefs(r, a["stay"], "expect.afterReboot.stay");
  }
  for (const auto& ref : x.gone)
    if (ref.size || ref.content || ref.data)
      r.fail("expect.gone", "no size, content or data for what must be gone (" + ref.id() + ")");
  for (const auto* list : {&x.gone, &x.stay, &x.rebootGone, &x.rebootStay})
    for (const auto& ref : *list)
      if (ref.native && !s.host64)
        r.fail("expect", "the 64-bit view only on a 64-bit host (host64 true), not for " + ref.id());
  return s;
}

Scenario Load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(file + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), file);
}

// ---- Paths ----

namespace {
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  return true;
}
}  // namespace

std::string Expand(const std::string& path, const Folders& folders) {
  std::string out = path;
  auto replaceAll = [&out](const std::string& token, const std::string& value) {
    for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + value.size()))
      out.replace(at, token.size(), value);
  };
  replaceAll("%program%", kProgramPath);
  for (const auto& [name, value] : folders) replaceAll("%" + name + "%", value);
  return out;
}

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
  Folders canon;
  for (const auto& [name, value] : folders) {
    std::string v;
    for (char c : value)
      if (!(c == '\\' && !v.empty() && v.back() == '\\')) v += c;
    canon[name] = v;
  }
  // Names in a file system compare without regard to ASCII case.
  std::string tokenized = Tokenize(out, canon);
  size_t rest = tokenized[0] == '%' ? tokenized.find('%', 1) + 1 : 0;
  for (size_t i = rest; i < tokenized.size(); ++i) tokenized[i] = FoldAscii(tokenized[i]);
  return tokenized;
}

}  // namespace sim::scenario
