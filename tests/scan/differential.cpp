#include "tests/scan/differential.h"

#include <cstdio>
#include <set>

#include "app/run.h"
#include "tests/scan/switch_binding.h"

namespace scan_test {

using sim::utf8;

HostState Take() {
  HostState s;
  for (const auto& path : sim::allFiles())
    s.files[path] = {sim::fileContent(path, true).value_or(""), sim::fileAttributes(path, true)};
  s.keys = sim::allKeys();
  s.values = sim::allValues();
  for (const auto& p : sim::processes())
    s.processes.emplace_back(p.id, p.running, sim::exitCode(p.id) ? *sim::exitCode(p.id) : -1);
  for (const auto& p : sim::pendingRenames()) s.pending.emplace_back(p.from, p.to, p.replace);
  for (const auto& b : sim::boxes()) s.boxes.push_back(b.text);
  return s;
}

std::string FirstDifference(const HostState& a, const HostState& b) {
  for (const auto& [path, file] : a.files) {
    auto it = b.files.find(path);
    if (it == b.files.end()) return "file " + utf8(path) + " is gone";
    if (it->second.first != file.first) return "file " + utf8(path) + " has other content";
    if (it->second.second != file.second) return "file " + utf8(path) + " has other attributes";
  }
  for (const auto& [path, file] : b.files)
    if (!a.files.count(path)) return "file " + utf8(path) + " was made";
  if (a.keys != b.keys) {
    std::set<std::u16string> before(a.keys.begin(), a.keys.end()), after(b.keys.begin(), b.keys.end());
    for (const auto& k : before)
      if (!after.count(k)) return "key " + utf8(k) + " is gone";
    for (const auto& k : after)
      if (!before.count(k)) return "key " + utf8(k) + " was made";
  }
  if (a.values.size() != b.values.size()) return "a value was deleted or written";
  for (size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i].first != b.values[i].first || a.values[i].second.type != b.values[i].second.type ||
        a.values[i].second.data != b.values[i].second.data)
      return "value " + utf8(a.values[i].first) + " changed";
  if (a.processes != b.processes) return "a process ended";
  if (a.pending != b.pending) return "the boot-time list changed";
  if (a.boxes != b.boxes) return "a box was shown";
  return "";
}

std::string Show(const Call& call) {
  std::string line = call.name + "(";
  for (size_t i = 0; i < call.args.size(); ++i) line += (i ? ", " : "") + call.args[i];
  return line + ") = " + std::to_string(call.result);
}

namespace {

// Numbers as the simulated host's log writes them.
std::string Hex(std::uint64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(n));
  return buf;
}
std::string Dec(std::int64_t n) { return std::to_string(n); }
std::string Text(const char16_t* s) { return s ? utf8(s) : "NULL"; }

const std::set<std::string> kChangeNames = {
    "SetFileAttributesW", "DeleteFileW",     "CopyFileW",       "MoveFileW",
    "MoveFileExW",        "SHFileOperationW", "RegSetValueExW", "RegDeleteValueW",
    "TerminateProcess",   "MessageBoxW",
    "NtSetInformationFile", "NtDeleteKey", "WTSSendMessageW",
};

Call CallOf(const win::record::Change& c) {
  using win::record::Kind;
  Call call{c.op, {}, c.result};
  const std::string name = c.op;
  if (name == "SetFileAttributesW") {
    call.args = {Text(c.text[0]), Hex(c.number[0])};
  } else if (name == "DeleteFileW" || name == "MoveFileW") {
    call.args = {Text(c.text[0])};
    if (name == "MoveFileW") call.args.push_back(Text(c.text[1]));
  } else if (name == "CopyFileW") {
    call.args = {Text(c.text[0]), Text(c.text[1]), Dec(c.number[0])};
  } else if (name == "MoveFileExW") {
    call.args = {Text(c.text[0]), Text(c.text[1]), Hex(c.number[0])};
  } else if (name == "SHFileOperationW") {
    call.args = {Dec(c.number[0]), Text(c.text[0]), Text(c.text[1]), Hex(c.number[1])};
  } else if (name == "RegSetValueExW") {
    call.args = {Text(c.text[0]), Text(c.text[1]), Dec(c.number[1]), Dec(c.number[0])};
    if (c.number[0] == win::REG_DWORD && c.data && c.dataSize == 4)
      call.args.push_back(Hex(c.data[0] | c.data[1] << 8 | c.data[2] << 16 |
                              static_cast<win::DWORD>(c.data[3]) << 24));
    else
      call.args.push_back(std::to_string(c.dataSize) + " bytes");
  } else if (name == "RegDeleteValueW") {
    call.args = {Text(c.text[0]), Text(c.text[1])};
  } else if (name == "TerminateProcess") {
    call.args = {Dec(c.number[0]), Hex(c.number[1])};
  } else if (name == "MessageBoxW") {
    call.args = {"NULL", Text(c.text[0]), Text(c.text[1]), Hex(c.number[0])};
  } else if (name == "WTSSendMessageW") {
    call.args = {"NULL", Dec(c.number[1]), Text(c.text[1]), Text(c.text[0]), Hex(c.number[0]),
                 Dec(c.number[2]), Dec(c.extended)};
  } else if (name == "NtSetInformationFile") {
    // The handle by the path it was opened by, the class, then what the class sets.
    if (c.kind == Kind::SetAttributes)
      call.args = {Text(c.text[0]), Dec(win::FileBasicInformation), Hex(c.number[0])};
    else if (c.kind == Kind::DeleteFile)
      call.args = {Text(c.text[0]), Dec(win::FileDispositionInformation), Dec(c.number[0])};
    else if (c.kind == Kind::MoveFile)
      call.args = {Text(c.text[0]), Dec(win::FileRenameInformation), Text(c.text[2]), Dec(c.number[0])};
  } else if (name == "NtDeleteKey") {
    call.args = {c.text[1] ? Text(c.text[0]) + "\\" + Text(c.text[1]) : Text(c.text[0])};
  }
  return call;
}

}  // namespace

std::vector<Call> ScanNextRun(const hc::scan::Outcome& o) {
  std::vector<Call> out;
  for (size_t i = 0; i < win::record::ChangeCount(); ++i) {
    const auto& c = win::record::ChangeAt(i);
    if (hc::scan::InNextRun(o, c.routine)) out.push_back(CallOf(c));
  }
  return out;
}

std::vector<Call> CleanerChanges(const std::vector<sim::Op>& ops) {
  std::map<std::string, std::string> keys = {{"HKCR", "HKCR"}, {"HKCU", "HKCU"}, {"HKLM", "HKLM"}, {"HKU", "HKU"}};
  std::map<std::string, std::string> pids, files;
  auto key = [&](const std::string& handle) {
    auto it = keys.find(handle);
    return it == keys.end() ? "?" + handle : it->second;
  };
  std::vector<Call> out;
  for (const auto& op : ops) {
    if (op.name == "RegOpenKeyExW" && op.result == 0 && !op.out.empty()) {
      const std::string& sub = op.args[1];
      keys[op.out] = sub.empty() || sub == "NULL" ? key(op.args[0]) : key(op.args[0]) + "\\" + sub;
    } else if (op.name == "OpenProcess" && op.result && !op.out.empty()) {
      pids[op.out] = op.args[2];
    } else if (op.name == "CreateFileW" && op.result && !op.out.empty()) {
      files[op.out] = op.args[0];
    }
    if (!kChangeNames.count(op.name)) continue;
    Call call{op.name, op.args, op.result};
    if (op.name.rfind("Reg", 0) == 0 || op.name == "NtDeleteKey") call.args[0] = key(op.args[0]);
    if (op.name == "TerminateProcess") call.args[0] = pids.count(op.args[0]) ? pids[op.args[0]] : "?";
    if (op.name == "NtSetInformationFile") {
      const std::string handle = op.args[0];
      call.args[0] = files.count(handle) ? files[handle] : "?";
      // A rename through the handle: it names the new path from then on.
      if (op.result == 0 && op.args.size() > 2 && op.args[1] == Dec(win::FileRenameInformation) &&
          op.args[2].rfind("\\??\\", 0) == 0)
        files[handle] = op.args[2].substr(4);
    }
    out.push_back(call);
  }
  return out;
}

namespace {

// The box that ends the cleaner's run, as the scan foresees it for a cleaner started in
// this hide mode.
std::vector<Call> ReportBox(const hc::scan::Outcome& o, bool hideMode) {
  const hc::FinalBox box = hc::scan::NextRunBox(o, hideMode);
  const char16_t* text = hc::FinalBoxText(box);
  if (!text || o.boxes.place == hc::BoxPlace::None) return {};
  if (o.boxes.place == hc::BoxPlace::ConsoleSession)
    return {Call{"WTSSendMessageW",
                 {"NULL", Dec(o.boxes.session), utf8(hc::kMessageTitle), utf8(text),
                  Hex(hc::FinalBoxStyle(box)), "0", "0"},
                 1}};
  return {Call{"MessageBoxW", {"NULL", utf8(text), utf8(hc::kMessageTitle), Hex(hc::FinalBoxStyle(box))}, 1}};
}

}  // namespace

std::vector<std::string> ScanThenClean(hc::scan::Outcome& o) {
  std::vector<std::string> faults;
  hc::ResetProcessRecords();
  const HostState before = Take();
  const int handles = sim::openHandles();
  o = hc::scan::Outcome{};
  {
    // Only the cleaner's calls are compared: the scan's own are not logged.
    sim::setLogging(false);
    Recording recording;
    hc::scan::Scan(o);
    sim::setLogging(true);
  }
  std::vector<Call> expected = ScanNextRun(o);
  const int exitCode = hc::scan::ExitCodeOf(o);
  if (!o.complete) faults.push_back("the recorder ran out of memory");
  if (std::string d = FirstDifference(before, Take()); !d.empty())
    faults.push_back("the scan changed the host: " + d);
  if (sim::openHandles() != handles)
    faults.push_back("the scan left " + std::to_string(sim::openHandles() - handles) + " handles open");

  // The cleaner's next run on the same host: elevated, as it always runs (its manifest
  // asks for it, and it does nothing without it).
  sim::setAdministrator(true);
  hc::ResetProcessRecords();
  const size_t mark = sim::ops().size();
  hc::RunCleaner();
  const std::vector<sim::Op> all = sim::ops();
  const std::vector<Call> made = CleanerChanges({all.begin() + static_cast<long>(mark), all.end()});
  const std::vector<Call> reportBox = ReportBox(o, hc::RunState.hideMode == 1);
  for (const Call& box : reportBox) expected.push_back(box);
  for (size_t i = 0; i < std::max(made.size(), expected.size()); ++i) {
    const std::string want = i < expected.size() ? Show(expected[i]) : "nothing more";
    const std::string got = i < made.size() ? Show(made[i]) : "nothing more";
    if (want != got) {
      std::string after;
      for (size_t k = i >= 2 ? i - 2 : 0; k < i; ++k) after += "\n      after " + Show(made[k]);
      faults.push_back("change " + std::to_string(i + 1) + ": the scan listed " + want +
                       ", the cleaner made " + got + after);
      break;
    }
  }
  // The exit code follows the findings: 1 when the run finds, cures or changes anything.
  HostState after = Take();
  // The boxes the run showed besides the one that ends it, told apart by their texts.
  bool routineBoxes = false, notCured = false;
  for (size_t i = before.boxes.size(); i < after.boxes.size(); ++i) {
    bool final = false;
    for (hc::FinalBox box : {hc::FinalBox::NothingFound, hc::FinalBox::Cleared, hc::FinalBox::ClearedReboot,
                             hc::FinalBox::NotCured})
      final = final || after.boxes[i] == hc::FinalBoxText(box);
    routineBoxes = routineBoxes || !final;
    notCured = notCured || after.boxes[i] == hc::FinalBoxText(hc::FinalBox::NotCured);
  }
  // A person must act when a routine showed its box (a damaged library without a clean
  // copy) or the run ended "not cured"; where nobody could be shown a box, when the run
  // would have shown one.
  const bool unshown = hc::RunState.damagedShown == 1 || hc::RunState.notCured == 1;
  routineBoxes = routineBoxes || hc::RunState.damagedShown == 1;
  if (hc::scan::ManualAction(o) != (routineBoxes || notCured || unshown))
    faults.push_back(std::string("manual action ") + (hc::scan::ManualAction(o) ? "foreseen" : "not foreseen") +
                     ", but the cleaner's run " + (routineBoxes || notCured || unshown ? "showed" : "showed no") +
                     " box that asks a person to act");
  // The boot-time list only grows during a run.
  const size_t added = after.pending.size() - before.pending.size();
  if (hc::scan::BootTimeEntries(o) != added)
    faults.push_back("boot-time entries: the scan counted " + std::to_string(hc::scan::BootTimeEntries(o)) +
                     ", the cleaner's run added " + std::to_string(added));
  after.boxes = before.boxes;
  // A family file found and left in place is a find too: the fleet must hear of it.
  const int wanted = hc::RunState.cured == 1 || hc::RunState.notCured == 1 || routineBoxes ||
                     !FirstDifference(before, after).empty();
  if (exitCode != wanted)
    faults.push_back("exit code " + std::to_string(exitCode) + ", but the cleaner's run " +
                     (wanted ? "found or changed something" : "found and changed nothing"));
  return faults;
}

}  // namespace scan_test
