// What the readers of a scenario file share: the reader that names the file, the field
// and what was expected in every error, and the readers of values and key paths that
// both the host's sections and the expectations use.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace sim::scenario::detail {

inline constexpr const char* kTokens[] = {"windows", "system", "temp", "profile", "cache", "drive"};

char FoldAscii(char c);
bool SameNoCase(const std::string& a, const std::string& b);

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

// A registry value's data: a string is REG_SZ, a number REG_DWORD, an object names its
// type ({"type": "REG_BINARY", "hex": "0102"}, {"type": "REG_MULTI_SZ", "data": [..]}).
ValueSpec ValueData(const Reader& r, const Json& v, const std::string& where);
// "HKLM\\SOFTWARE\\..." split into its root and the path below it.
void SplitKey(const Reader& r, const Json& v, const std::string& where, std::string& root,
              std::string& path);

// The expectations of a scenario (its "expect" object) read into `s.expect`.
void ReadExpectations(const Reader& r, const Json& e, Scenario& s);

}  // namespace sim::scenario::detail
