// Checking facts: against a scenario's expectations, and one runner's against the
// other's. Both stop at the first difference and name it.
#include <algorithm>

#include "app/run.h"
#include "cures/cures.h"
#include "sim/scenario/scenario.h"

namespace sim::scenario {

namespace {

// Both overloads go through JSON's dump, so text comes out quoted and escaped: an empty string
// shows as "" and a newline as \n, which keeps each message on one line.
std::string Show(const Json& v) { return v.dump(); }
std::string Show(const std::string& s) { return Json(s).dump(); }

// Two lowercase digits for each byte, the high half first, with nothing between: the bytes 0A FF
// give "0aff". CheckStay compares this as plain text with the facts, so the letter case and the
// lack of separators matter.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Two lists, element by element: the first place they part, or nothing.
std::optional<std::string> FirstListDifference(const std::string& what, const Json& want,
                                               const Json& got, const std::string& wantName,
                                               const std::string& gotName) {
  // Only the part both lists have is compared here, and before the lengths: for [a, b] against [a,
  // c, d] the message names [1], not the extra d.
  size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    if (want[i] != got[i])
      return what + "[" + std::to_string(i) + "]: " + wantName + " " + Show(want[i]) + ", " +
             gotName + " " + Show(got[i]);
  // n is the shorter length, so want[n] is the first element without a partner: with 3 wanted and
  // 2 got, the message gives both counts and shows want[2].
  if (want.size() > n)
    return what + ": " + wantName + " " + std::to_string(want.size()) + ", " + gotName + " " +
           std::to_string(got.size()) + "; first missing: " + Show(want[n]);
  if (got.size() > n)
    return what + ": " + wantName + " " + std::to_string(want.size()) + ", " + gotName + " " +
           std::to_string(got.size()) + "; first extra: " + Show(got[n]);
  return std::nullopt;
}

// Fixes the labels for a scenario check; FirstDisagreement uses the same comparison with the names
// of the two runners.
std::optional<std::string> Expected(const std::string& what, const Json& want, const Json& got) {
  return FirstListDifference(what, want, got, "expected", "got");
}

// The caller passes the wording for the moment in when: empty before the reboot, "after the
// reboot, " later. An id the facts do not list makes at() throw, so an item nobody looked up
// cannot pass as gone.
std::optional<std::string> CheckGone(const std::vector<Ref>& refs, const Json& items,
                                     const std::string& when) {
  for (const Ref& r : refs) {
    const Json& fact = items.at(r.id());
    if (fact.at("exists").get<bool>()) return when + r.id() + ": expected gone, but it is there";
  }
  return std::nullopt;
}

// Goes from the general to the particular: existence, file or folder, then size, content,
// attributes, link and data. An optional detail is compared only when the reference sets it, so a
// bare path asks only for a file that is still there.
std::optional<std::string> CheckStay(const std::vector<Ref>& refs, const Json& items,
                                     const std::string& when) {
  for (const Ref& r : refs) {
    const Json& fact = items.at(r.id());
    std::string what = when + r.id();
    if (!fact.at("exists").get<bool>()) return what + ": expected to stay, but it is gone";
    // A fact without "folder" counts as not being a folder.
    const bool folder = fact.value("folder", false);
    // Unlike the details below, this is checked for every file reference, so a path written
    // without "folder" fails when a folder stands there. Keys and values skip it.
    if (r.kind == Ref::File && folder != r.folder)
      return what + (r.folder ? ": expected a folder, got a file" : ": expected a file, got a folder");
    // The test asks whether a size was given, not whether it is nonzero, so an expected size of 0
    // is checked too. at() throws when the fact has no size, before the message reads it with the
    // unchecked [].
    if (r.size && fact.at("size") != *r.size)
      return what + ": expected " + std::to_string(*r.size) + " bytes, got " + Show(fact["size"]);
    if (r.content) {
      // The text is taken byte for byte, with no terminator and no change to line ends: "A" and a
      // newline become 410a.
      std::vector<std::uint8_t> bytes(r.content->begin(), r.content->end());
      // A fact without the bytes is a difference in its own right; the message then falls back on
      // the size.
      if (!fact.contains("content"))
        return what + ": expected the content " + Show(*r.content) + ", got a file of " +
               Show(fact["size"]) + " bytes";
      if (fact["content"] != HexOf(bytes))
        return what + ": expected the content " + Show(*r.content) + " (hex " + HexOf(bytes) +
               "), got hex " + Show(fact["content"]);
    }
    // A given value of 0 still counts: it asks for none of the named attributes. A fact without
    // "attributes" reads as an empty list, so it meets that demand and fails every other one.
    if (r.attributes) {
      // The names come in the order of kAttributes, and the two lists are compared with their
      // order, so the facts must list them the same way.
      const Json want = AttributeNames(*r.attributes);
      if (fact.value("attributes", Json::array()) != want)
        return what + ": expected the attributes " + Show(want) + ", got " + Show(fact.value("attributes", Json::array()));
    }
    // This works one way only: a reference without link accepts a link as well as a plain key.
    if (r.link && !fact.value("link", false)) return what + ": expected a registry link, got a plain key";
    // The type goes first, so a value whose type and bytes both differ is reported by its type.
    if (r.data) {
      if (fact.at("type") != r.data->type)
        return what + ": expected type " + std::to_string(r.data->type) + ", got " + Show(fact["type"]);
      if (fact.at("data") != HexOf(r.data->data))
        return what + ": expected data (hex) " + HexOf(r.data->data) + ", got " + Show(fact["data"]);
    }
  }
  return std::nullopt;
}

// What each routine always does when it runs, whatever the host holds: a probe or a
// trace line no other routine makes.
struct Signature {
  hc::CureRoutine routine;
  const char* list;  // "probes" or "debug"
  // Compared whole with a recorded line, ignoring only the case of A to Z.
  const char* path;
};
// Shows finds a routine through its row here. A routine in the chain without a row would count as
// not run, so a new link needs a signature too.
const Signature kSignatures[] = {
    {hc::CureSmx4pnpFamily, "probes", "%system%\\anhzxc.exe"},
    {hc::CureAhnabcFamily, "probes", "%system%\\ahnabc.exe"},
    {hc::RestoreImm32, "debug", "%system%\\imm32.dll"},
    {hc::CureCressFamily, "probes", "%temp%\\105703_fer.temp"},
    {hc::RestoreMidimap, "debug", "%system%\\midimap32.dll"},
    {hc::RestoreLpk, "debug", "%system%\\lpk32.dll"},
};

bool SameNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal takes its length from a alone and would read
  // past the end of a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97). Every other byte, such as
           // part of a Korean letter in UTF-8, must match exactly.
           auto f = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return f(x) == f(y);
         });
}

// Whether the facts show the routine's signature.
bool Shows(const Json& facts, hc::CureRoutine routine) {
  // Facts without the named list give an empty array, which means not run rather than an error.
  for (const auto& sig : kSignatures)
    if (sig.routine == routine)
      for (const auto& line : facts.value(sig.list, Json::array()))
        if (SameNoCase(line.get<std::string>(), sig.path)) return true;
  return false;
}

}  // namespace

// In the chain's order, by the chain's names.
std::vector<std::string> RoutinesRan(const Json& facts) {
  // The order comes from walking the chain, not from where the signatures stand in the facts.
  // Comparing this list therefore tells which routines ran, not in which order they left their
  // lines.
  std::vector<std::string> out;
  for (const hc::ChainLink& link : hc::CureChain)
    if (Shows(facts, link.routine)) out.push_back(link.name);
  return out;
}

// Returns the message for the first expectation that fails, or nothing when all hold. A part the
// scenario leaves out is skipped, while an empty list is a demand: no boxes expected and one shown
// is a failure.
std::optional<std::string> FirstUnmet(const Scenario& s, const Json& facts) {
  const Expectations& x = s.expect;
  // The folders come from the run itself, so the scenario's paths are expanded for the host that
  // produced these facts.
  Folders folders = facts.at("folders").get<Folders>();

  // The exit code is checked even when the scenario does not mention it; 0 is expected then.
  int wantExit = x.exitCode.value_or(0);
  if (facts.at("exitCode") != wantExit)
    return "exit code: expected " + std::to_string(wantExit) + ", got " + Show(facts["exitCode"]);

  if (x.ran) {
    Json want = *x.ran;
    if (auto d = Expected("routines that ran", want, Json(RoutinesRan(facts)))) return d;
  }
  if (x.boxes) {
    // Both sides are rebuilt with the same three fields, so anything else a box's facts hold does
    // not count as a difference.
    Json want = Json::array();
    for (const auto& b : *x.boxes) want.push_back({{"text", b.text}, {"title", b.title}, {"style", b.style}});
    Json got = Json::array();
    for (const auto& b : facts.at("boxes"))
      got.push_back({{"text", b.at("text")}, {"title", b.at("title")}, {"style", b.at("style")}});
    if (auto d = Expected("boxes", want, got)) return d;
  }
  if (x.debug) {
    Json want = Json::array();
    // Only the scenario's lines are converted; the recorded ones are compared as they stand, so
    // they must already be in the form Tokenize gives.
    for (const auto& line : *x.debug) want.push_back(Tokenize(Expand(line, folders), folders));
    if (auto d = Expected("debugger lines", want, facts.at("debug"))) return d;
  }
  for (const auto& p : s.processes) {
    // An empty fate means the scenario expects nothing of this process.
    if (p.fate.empty()) continue;
    const Json& got = facts.at("processes").at(p.label);
    if (got != p.fate) return "process " + p.label + ": expected " + p.fate + ", got " + got.get<std::string>();
  }
  if (auto d = CheckGone(x.gone, facts.at("items"), "")) return d;
  if (auto d = CheckStay(x.stay, facts.at("items"), "")) return d;
  if (x.pending) {
    Json want = Json::array();
    for (const auto& p : *x.pending) {
      // A deletion has only "from". For a move "to" and "replace" are added, and since whole
      // objects are compared, a recorded deletion carrying either field would differ.
      Json entry = {{"from", CanonicalPath(Expand(p.from, folders), folders)}};
      if (p.to) {
        entry["to"] = CanonicalPath(Expand(*p.to, folders), folders);
        entry["replace"] = true;
      }
      want.push_back(entry);
    }
    if (auto d = Expected("boot-time list", want, facts.at("pending"))) return d;
  }
  // Another program's moves are part of the host's story: one the host refused means a
  // handle was left open on the folder or below it.
  const Json& swaps = facts.at("beforeReboot");
  // Entries are matched by position and checked whether or not the scenario expects anything after
  // the reboot. If two swaps are planned and one is recorded, the second is reported as "not
  // tried".
  for (size_t i = 0; i < s.beforeReboot.size(); ++i)
    if (i >= swaps.size() || swaps[i] != "made")
      return "before the reboot, " + s.beforeReboot[i].folder + " could not be swapped for a junction: " +
             (i < swaps.size() ? swaps[i].get<std::string>() : std::string("not tried"));
  // The facts must hold a reboot before anything in them is read. The boot-time list must then be
  // empty, so an entry left on it fails even when every item is as expected.
  if (x.reboot) {
    if (!facts.contains("afterReboot")) return "after the reboot: the host was not rebooted";
    const Json& after = facts["afterReboot"];
    if (auto d = Expected("after the reboot, boot-time list", Json::array(), after.at("pending"))) return d;
    if (auto d = CheckGone(x.rebootGone, after.at("items"), "after the reboot, ")) return d;
    if (auto d = CheckStay(x.rebootStay, after.at("items"), "after the reboot, ")) return d;
  }
  return std::nullopt;
}

// Takes no scenario: the two sets of facts are compared directly, so a difference shows up even
// where no expectation was written.
std::optional<std::string> FirstDisagreement(const Json& sim, const Json& wine) {
  auto lists = [&](const std::string& what, const Json& a, const Json& b) {
    return FirstListDifference(what, a, b, "simulated host", "Wine");
  };
  if (sim.at("exitCode") != wine.at("exitCode"))
    return "exit code: simulated host " + Show(sim["exitCode"]) + ", Wine " + Show(wine["exitCode"]);
  Json simBoxes = Json::array(), wineBoxes = Json::array();
  for (const auto& b : sim.at("boxes")) simBoxes.push_back({{"text", b["text"]}, {"title", b["title"]}, {"style", b["style"]}});
  for (const auto& b : wine.at("boxes")) wineBoxes.push_back({{"text", b["text"]}, {"title", b["title"]}, {"style", b["style"]}});
  if (auto d = lists("boxes", simBoxes, wineBoxes)) return d;
  if (auto d = lists("debugger lines", sim.at("debug"), wine.at("debug"))) return d;
  if (auto d = lists("probes", sim.at("probes"), wine.at("probes"))) return d;
  for (const auto& [label, fate] : sim.at("processes").items()) {
    // A label Wine did not record reads as "not seen" instead of throwing, so the message can name
    // the process.
    const Json& other = wine.at("processes").value(label, Json("not seen"));
    if (fate != other) return "process " + label + ": simulated host " + Show(fate) + ", Wine " + Show(other);
  }
  // Shared by the states before and after the reboot. An id missing from b becomes null, which
  // differs from the recorded fact; whole facts are compared, so every field counts.
  auto items = [&](const std::string& when, const Json& a, const Json& b) -> std::optional<std::string> {
    for (const auto& [id, fact] : a.items()) {
      Json other = b.value(id, Json());
      if (fact != other) return when + id + ": simulated host " + Show(fact) + ", Wine " + Show(other);
    }
    return std::nullopt;
  };
  if (auto d = items("", sim.at("items"), wine.at("items"))) return d;
  if (auto d = lists("boot-time list", sim.at("pending"), wine.at("pending"))) return d;
  if (auto d = lists("swaps before the reboot", sim.at("beforeReboot"), wine.at("beforeReboot"))) return d;
  // Both must have rebooted or neither. Once this has passed, testing sim alone is enough to read
  // "afterReboot" from both.
  if (sim.contains("afterReboot") != wine.contains("afterReboot"))
    return std::string("reboot: made on ") + (sim.contains("afterReboot") ? "the simulated host only" : "Wine only");
  if (sim.contains("afterReboot")) {
    if (auto d = items("after the reboot, ", sim["afterReboot"].at("items"), wine["afterReboot"].at("items")))
      return d;
    if (auto d = lists("after the reboot, boot-time list", sim["afterReboot"].at("pending"),
                       wine["afterReboot"].at("pending")))
      return d;
  }
  return std::nullopt;
}

}  // namespace sim::scenario
