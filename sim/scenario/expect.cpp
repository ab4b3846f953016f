// Reading a scenario's expectations: what the run must have done (routines, boxes,
// debugger lines, the boot-time list) and what must be gone or stay, before and after the
// reboot. The boxes and trace groups are named here, as the user and a debugger see them.
#include <map>

#include "app/run.h"
#include "sim/scenario/read.h"

namespace sim::scenario {

namespace {

using detail::Reader;

// Joins the named bits into one mask, so neither the order of the names nor a repeated one
// matters. An empty list gives 0, which the caller stores as a real expectation: none of these
// attributes.
std::uint32_t ReadAttributeList(const Reader& r, const Json& v, const std::string& where) {
  r.array(v, where);
  std::uint32_t bits = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string name = r.string(v[i], Reader::at(where, i));
    // 0 stands for a name not found, which works as long as no entry of kAttributes has 0 as its
    // bit.
    std::uint32_t bit = 0;
    for (const auto& a : kAttributes)
      if (name == a.name) bit = a.bit;
    if (!bit) r.fail(Reader::at(where, i), "\"readOnly\", \"hidden\" or \"system\"", &v[i]);
    bits |= bit;
  }
  return bits;
}

// Takes a short form, a plain string for a file or a whole key, and an object form for everything
// else. The object's fields decide the kind: "path" a file or folder, "key" a registry key, "key"
// with "value" a registry value.
Ref ReadRef(const Reader& r, const Json& v, const std::string& where) {
  Ref ref;
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    // Looks only at the first two characters, in capitals: a text starting with HKLM is split as a
    // key, one starting with %system% is read as a path. A file path that itself begins with HK
    // needs the object form.
    if (text.rfind("HK", 0) == 0) {
      ref.kind = Ref::Key;
      detail::SplitKey(r, v, where, ref.root, ref.path);
    } else {
      ref.path = r.hostPath(v, where);
    }
    return ref;
  }
  r.fields(v, where, {"path", "size", "content", "native", "key", "value", "data", "folder", "attributes", "link"});
  if (v.contains("native")) ref.native = r.boolean(v["native"], Reader::join(where, "native"));
  // The mere presence of "folder" brings these limits, even when it is false. They keep CheckStay
  // from asking a folder for a size or bytes.
  if (v.contains("folder")) {
    if (!v.contains("path") || v.contains("size") || v.contains("content") || v.contains("attributes"))
      r.fail(Reader::join(where, "folder"), "a folder only with \"path\", without size, content or attributes");
    ref.folder = r.boolean(v["folder"], Reader::join(where, "folder"));
  }
  // The two answers are equal when both fields are there and when neither is, so this one test
  // asks for exactly one of them.
  if (v.contains("path") == v.contains("key"))
    r.fail(where, "either \"path\" (a file) or \"key\" (a registry key or value)", &v);
  if (v.contains("path")) {
    ref.path = r.hostPath(v["path"], Reader::join(where, "path"));
    if (v.contains("value") || v.contains("data") || v.contains("link"))
      r.fail(where, "value, data and link only with \"key\"", &v);
    // The limit is the largest 32-bit number, 4294967295.
    if (v.contains("size")) ref.size = r.number(v["size"], Reader::join(where, "size"), 0xFFFFFFFFu);
    if (v.contains("content"))
      ref.content = r.string(v["content"], Reader::join(where, "content"));
    if (v.contains("attributes"))
      ref.attributes = ReadAttributeList(r, v["attributes"], Reader::join(where, "attributes"));
    return ref;
  }
  // From here on the reference is a registry one, since the "path" branch has returned.
  if (v.contains("size") || v.contains("content") || v.contains("attributes"))
    r.fail(where, "size, content and attributes only with \"path\"", &v);
  detail::SplitKey(r, v["key"], Reader::join(where, "key"), ref.root, ref.path);
  // Starts as a key and becomes a value only if "value" is given. The checks of data and link
  // below rely on the kind being settled by then.
  ref.kind = Ref::Key;
  // Presence decides, not the text, so an empty name still makes this a value and not a key.
  if (v.contains("value")) {
    ref.kind = Ref::Value;
    ref.value = r.string(v["value"], Reader::join(where, "value"));
  }
  if (v.contains("data")) {
    if (ref.kind != Ref::Value) r.fail(Reader::join(where, "data"), "data only with a value");
    ref.data = detail::ValueData(r, v["data"], Reader::join(where, "data"));
  }
  // Only true is accepted. Without the field CheckStay does not ask whether the key is a link, so
  // false could not be told apart from leaving it out.
  if (v.contains("link")) {
    if (ref.kind != Ref::Key) r.fail(Reader::join(where, "link"), "link only with a key, not a value");
    if (!r.boolean(v["link"], Reader::join(where, "link")))
      r.fail(Reader::join(where, "link"), "true (a plain key is written without it)", &v["link"]);
    ref.link = true;
  }
  return ref;
}

// Keeps the scenario's order, which is also the order the checks run in, and passes each entry's
// index along so that an error points at it.
std::vector<Ref> ReadRefs(const Reader& r, const Json& v, const std::string& where) {
  std::vector<Ref> out;
  r.array(v, where);
  for (size_t i = 0; i < v.size(); ++i) out.push_back(ReadRef(r, v[i], Reader::at(where, i)));
  return out;
}

// What must be gone has no bytes, attributes or data to check.
void CheckGone(const Reader& r, const std::vector<Ref>& refs, const std::string& where) {
  // The test is whether a detail was given, so a size of 0 is refused as well. The 64-bit view
  // stays allowed, because it is part of which item is meant.
  for (const auto& ref : refs)
    if (ref.size || ref.content || ref.data || ref.attributes || ref.link)
      r.fail(where, "no size, content, data, attributes or link for what must be gone (" + ref.id() + ")");
}

// The boxes of the system by name, as the user must see them.
const std::map<std::string, Box>& NamedBoxes() {
  // Must stand before the map, which copies it into each box. Both are built on the first call and
  // live until the program ends, so callers may keep references and iterators to them.
  static const std::string kTitle = "해솔 클리어 시스템";
  // FirstUnmet compares text, title and style exactly, so a changed space or line break here makes
  // every scenario that uses the name fail.
  static const std::map<std::string, Box> boxes = {
      {"cleared-reboot",
       {"발견된 바이러스를 클리어 했습니다.\n\n재부팅 후, 정밀 검사를 수행해주십시오.", kTitle, 0x40040}},
      {"cleared", {"발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.", kTitle, 0x40040}},
      {"nothing-found", {"치료할 바이러스가 발견되지 않았습니다.", kTitle, 0x40040}},
      {"not-cured",
       {"발견된 바이러스를 모두 치료하지 못했습니다.\n\n재부팅 후 다시 실행해 주십시오.", kTitle, 0x40030}},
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
  // The order within a group counts, because debugger lines are compared position by position. The
  // folder names in percent signs stay as they are here and are expanded only when the facts are
  // checked.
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

// The routines as the cleaner's chain names them, in its order: "smx4pnp, ahnabc, ...".
std::string ChainNames() {
  std::string names;
  // The separator goes before each name except the first, while names is still empty.
  for (const hc::ChainLink& link : hc::CureChain) names += (names.empty() ? "" : ", ") + std::string(link.name);
  return names;
}

// Each name must equal the chain's name at the same position, so only a beginning of the chain is
// accepted: smx4pnp, ahnabc passes, while ahnabc alone fails at index 0. An empty list is valid
// and means that no routine ran.
std::vector<std::string> ReadRan(const Reader& r, const Json& v) {
  const Json& ran = r.array(v, "expect.ran");
  std::vector<std::string> out;
  for (size_t i = 0; i < ran.size(); ++i) {
    std::string name = r.string(ran[i], Reader::at("expect.ran", i));
    // The length is tested first so that CureChain[i] is not read past its end; the message below
    // makes the same distinction.
    if (i >= hc::kChainLength || name != hc::CureChain[i].name)
      r.fail(Reader::at("expect.ran", i),
             i < hc::kChainLength ? "\"" + std::string(hc::CureChain[i].name) + "\" (the chain runs " +
                                        ChainNames() + " in this order)"
                                  : "at most the six routines of the chain",
             &ran[i]);
    out.push_back(name);
  }
  return out;
}

// An entry is either one of the names above or a box written out in full. The result keeps the
// scenario's order, in which the boxes must appear.
std::vector<Box> ReadBoxes(const Reader& r, const Json& v) {
  const Json& boxes = r.array(v, "expect.boxes");
  std::vector<Box> out;
  for (size_t i = 0; i < boxes.size(); ++i) {
    std::string where = Reader::at("expect.boxes", i);
    if (boxes[i].is_string()) {
      // The code below counts on r.fail not returning: for an unknown name the iterator is at the
      // end and has no box to copy.
      auto it = NamedBoxes().find(boxes[i].get<std::string>());
      if (it == NamedBoxes().end())
        r.fail(where,
               "a box name (cleared-reboot, cleared, nothing-found, not-cured, imm32-damaged, "
               "midimap-damaged, lpk-damaged) or {text, title, style}",
               &boxes[i]);
      out.push_back(it->second);
      continue;
    }
    r.fields(boxes[i], where, {"text", "title", "style"});
    Box b;
    // All three fields are required before any is read, because [] on a constant JSON object does
    // not check that the key exists.
    for (const char* field : {"text", "title", "style"})
      if (!boxes[i].contains(field)) r.fail(Reader::join(where, field), "the box's " + std::string(field));
    b.text = r.string(boxes[i]["text"], Reader::join(where, "text"));
    b.title = r.string(boxes[i]["title"], Reader::join(where, "title"));
    b.style = r.number(boxes[i]["style"], Reader::join(where, "style"), 0xFFFFFFFFu);
    out.push_back(b);
  }
  return out;
}

// Replaces a group's name with its lines in place: "trace:lpk" followed by one plain line becomes
// five lines. Plain lines are kept as written, since the folders to expand them with are known
// only from a run's facts.
std::vector<std::string> ReadDebug(const Reader& r, const Json& v) {
  const Json& debug = r.array(v, "expect.debug");
  std::vector<std::string> out;
  for (size_t i = 0; i < debug.size(); ++i) {
    std::string line = r.string(debug[i], Reader::at("expect.debug", i));
    // Known groups are found first, so the prefix test below meets only unknown names. A misspelt
    // "trace:lpx" is thus an error and not a line to wait for.
    auto group = TraceGroups().find(line);
    if (group != TraceGroups().end())
      out.insert(out.end(), group->second.begin(), group->second.end());
    else if (line.rfind("trace:", 0) == 0)
      r.fail(Reader::at("expect.debug", i),
             "a trace group (trace:smx4pnp, trace:imm32, trace:midimap, trace:lpk) or a line",
             &debug[i]);
    else
      out.push_back(line);
  }
  return out;
}

std::vector<Pending> ReadPending(const Reader& r, const Json& v) {
  const Json& pending = r.array(v, "expect.pending");
  std::vector<Pending> out;
  for (size_t i = 0; i < pending.size(); ++i) {
    std::string where = Reader::at("expect.pending", i);
    const Json& p = pending[i];
    r.fields(p, where, {"delete", "move", "to", "times"});
    Pending entry;
    // As in ReadRef, equal answers mean both fields or neither, and an entry needs exactly one.
    if (p.contains("delete") == p.contains("move"))
      r.fail(where, "{\"delete\": PATH} or {\"move\": PATH, \"to\": PATH}", &p);
    if (p.contains("delete")) {
      if (p.contains("to")) r.fail(Reader::join(where, "to"), "no target for a deletion");
      // entry.to stays unset for a deletion, and that is how FirstUnmet later tells it from a
      // move.
      entry.from = r.hostPath(p["delete"], Reader::join(where, "delete"));
    } else {
      entry.from = r.hostPath(p["move"], Reader::join(where, "move"));
      if (!p.contains("to")) r.fail(Reader::join(where, "to"), "the path the file moves onto");
      entry.to = r.hostPath(p["to"], Reader::join(where, "to"));
    }
    // Repeats the entry in a row: a deletion with times 3 becomes three equal entries, each
    // matched to its own place in the recorded list.
    std::uint32_t times = 1;
    if (p.contains("times")) times = r.number(p["times"], Reader::join(where, "times"), 1000);
    for (std::uint32_t k = 0; k < times; ++k) out.push_back(entry);
  }
  return out;
}

}  // namespace

// The way back from ReadAttributeList, in the order of kAttributes: "hidden" and "readOnly" give
// the same list whichever was written first. Bits the table does not have are left out, and 0
// gives an empty list.
std::vector<std::string> AttributeNames(std::uint32_t attributes) {
  std::vector<std::string> out;
  for (const auto& a : kAttributes)
    if (attributes & a.bit) out.push_back(a.name);
  return out;
}

// The key under which the checks look an item up in the facts, and its name in messages. The facts
// must use exactly this text, or the lookup throws. A value looks like HKLM\Software\Test [Name].
std::string Ref::id() const {
  // The prefix keeps the two views of one path apart, so a scenario can expect different things of
  // each.
  std::string view = native ? "64-bit view " : "";
  if (kind == File) return view + path;
  if (kind == Key) return view + root + "\\" + path;
  return view + root + "\\" + path + " [" + value + "]";
}

namespace detail {

// Fills s.expect. s.host64 must be set before the call, as the last check reads it. A field left
// out stays unset and is not checked, except the exit code, which FirstUnmet then takes as 0.
void ReadExpectations(const Reader& r, const Json& e, Scenario& s) {
  r.fields(e, "expect", {"ran", "boxes", "debug", "exitCode", "pending", "gone", "stay", "afterReboot"});
  Expectations& x = s.expect;
  if (e.contains("ran")) x.ran = ReadRan(r, e["ran"]);
  if (e.contains("boxes")) x.boxes = ReadBoxes(r, e["boxes"]);
  if (e.contains("debug")) x.debug = ReadDebug(r, e["debug"]);
  // Codes are written as unsigned 32-bit numbers and stored as int, so 4294967295 becomes -1.
  if (e.contains("exitCode")) x.exitCode = static_cast<int>(r.number(e["exitCode"], "expect.exitCode", 0xFFFFFFFFu));
  if (e.contains("pending")) x.pending = ReadPending(r, e["pending"]);
  if (e.contains("gone")) x.gone = ReadRefs(r, e["gone"], "expect.gone");
  if (e.contains("stay")) x.stay = ReadRefs(r, e["stay"], "expect.stay");
  // Presence alone asks for a reboot: with an empty object FirstUnmet still requires that the host
  // was rebooted and that its boot-time list is empty afterwards.
  if (e.contains("afterReboot")) {
    const Json& a = e["afterReboot"];
    r.fields(a, "expect.afterReboot", {"gone", "stay"});
    x.reboot = true;
    if (a.contains("gone")) x.rebootGone = ReadRefs(r, a["gone"], "expect.afterReboot.gone");
    if (a.contains("stay")) x.rebootStay = ReadRefs(r, a["stay"], "expect.afterReboot.stay");
  }
  CheckGone(r, x.gone, "expect.gone");
  CheckGone(r, x.rebootGone, "expect.afterReboot.gone");
  // Walks the four lists through pointers, without copying them. A list added to Expectations must
  // be added here too, or its 64-bit references would go unchecked on a 32-bit host.
  for (const auto* list : {&x.gone, &x.stay, &x.rebootGone, &x.rebootStay})
    for (const auto& ref : *list)
      if (ref.native && !s.host64)
        r.fail("expect", "the 64-bit view only on a 64-bit host (host64 true), not for " + ref.id());
}

}  // namespace detail

}  // namespace sim::scenario
