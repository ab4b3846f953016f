// simrun: the cleaner's own code on a simulated host described by a scenario file.
//
//   simrun SCENARIO.json               every operation of the run, then the outcome
//   simrun --check SCENARIO.json...    compares each run with its expectations
//   simrun --facts SCENARIO.json       what the run left, as JSON
//   simrun --plan SCENARIO.json        what the Wine runner must set up, as JSON
//   simrun --compare SCENARIO.json WINE_FACTS.json
//                                      checks a run under Wine against the expectations
//                                      and against the simulated host's run
//   simrun --indicators                every indicator the cleaner acts on, as JSON
//
// Exit status: 0 when all is as expected, 1 when a run differs (the message names the
// scenario and the first differing fact), 2 for a malformed scenario or wrong use.
#include <cstdio>
#include <fstream>

#include "sim/scenario/scenario.h"
#include "tools/simrun/indicators.h"

namespace {

using namespace sim::scenario;

void Usage() {
  std::fprintf(stderr,
               "usage: simrun SCENARIO.json\n"
               "       simrun --check SCENARIO.json...\n"
               "       simrun --facts SCENARIO.json\n"
               "       simrun --plan SCENARIO.json\n"
               "       simrun --compare SCENARIO.json WINE_FACTS.json\n"
               "       simrun --indicators\n");
}

std::string Quoted(const Json& text) { return text.dump(); }

void PrintItems(const Json& items) {
  for (const auto& [id, fact] : items.items()) {
    std::string state = fact["exists"].get<bool>() ? "present" : "absent";
    if (fact.contains("size")) state += ", " + fact["size"].dump() + " bytes";
    if (fact.contains("type")) state += ", type " + fact["type"].dump() + ", data " + fact["data"].get<std::string>();
    std::printf("  %-60s %s\n", id.c_str(), state.c_str());
  }
}

void PrintPending(const Json& pending) {
  if (pending.empty()) std::printf("  (empty)\n");
  for (const auto& p : pending) {
    if (p.contains("to"))
      std::printf("  move %s onto %s%s\n", p["from"].get<std::string>().c_str(),
                  p["to"].get<std::string>().c_str(), p["replace"].get<bool>() ? " (replacing)" : "");
    else
      std::printf("  delete %s\n", p["from"].get<std::string>().c_str());
  }
}

// The whole run, readably: setup, every operation, and what it left.
int Show(const Scenario& s) {
  std::vector<sim::Op> log, rebootLog;
  Json facts = RunOnSim(s, &log, &rebootLog);
  std::printf("== %s: %s, %s host\n", s.name.c_str(), s.windows.c_str(), s.host64 ? "64-bit" : "32-bit");
  if (!s.about.empty()) std::printf("   %s\n", s.about.c_str());
  std::printf("   command line: %s\n", Expand(s.commandLine, facts["folders"].get<Folders>()).c_str());
  std::printf("-- operations (%zu)\n", log.size());
  for (size_t i = 0; i < log.size(); ++i) std::printf("%5zu %s\n", i + 1, sim::formatOp(log[i]).c_str());
  std::printf("-- outcome\n");
  std::printf("exit code: %s\n", facts["exitCode"].dump().c_str());
  std::string ran;
  for (const auto& r : RoutinesRan(facts)) ran += (ran.empty() ? "" : ", ") + r;
  std::printf("routines that ran: %s\n", ran.c_str());
  std::printf("message boxes: %zu\n", facts["boxes"].size());
  for (const auto& b : facts["boxes"]) {
    char style[16];
    std::snprintf(style, sizeof style, "0x%X", b["style"].get<unsigned>());
    std::printf("  [%s] style %s: %s\n", b["title"].get<std::string>().c_str(), style,
                Quoted(b["text"]).c_str());
  }
  std::printf("debugger lines:\n");
  for (const auto& line : facts["debug"]) std::printf("  %s\n", line.get<std::string>().c_str());
  if (!facts["processes"].empty()) std::printf("processes:\n");
  for (const auto& [label, fate] : facts["processes"].items())
    std::printf("  %-20s %s\n", label.c_str(), fate.get<std::string>().c_str());
  std::printf("files and registry:\n");
  PrintItems(facts["items"]);
  std::printf("boot-time list:\n");
  PrintPending(facts["pending"]);
  if (facts.contains("afterReboot")) {
    std::printf("-- reboot (%zu operations)\n", rebootLog.size());
    PrintItems(facts["afterReboot"]["items"]);
    std::printf("boot-time list:\n");
    PrintPending(facts["afterReboot"]["pending"]);
  }
  auto unmet = FirstUnmet(s, facts);
  std::printf("-- %s\n", unmet ? ("NOT as expected: " + *unmet).c_str() : "as expected");
  return unmet ? 1 : 0;
}

int Check(const Scenario& s) {
  auto unmet = FirstUnmet(s, RunOnSim(s));
  if (unmet) {
    std::printf("%s: %s\n", s.name.c_str(), unmet->c_str());
    return 1;
  }
  std::printf("%s: as expected\n", s.name.c_str());
  return 0;
}

Json ReadJson(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(file + ": cannot be read");
  try {
    return Json::parse(in);
  } catch (const Json::exception& e) {
    throw Error(file + ": not valid JSON: " + e.what());
  }
}

// A run under Wine: first against what the scenario expects, then against the
// simulated host, so that a model that is wrong shows as a disagreement of its own.
int Compare(const Scenario& s, const std::string& wineFile) {
  Json wine;
  try {
    wine = NormalizeFacts(ReadJson(wineFile));
  } catch (const Json::exception& e) {
    throw Error(wineFile + ": not a facts document: " + e.what());
  }
  Json sim = RunOnSim(s);
  auto simUnmet = FirstUnmet(s, sim);
  auto wineUnmet = FirstUnmet(s, wine);
  auto disagreement = FirstDisagreement(sim, wine);
  if (wineUnmet) std::printf("%s: under Wine, %s\n", s.name.c_str(), wineUnmet->c_str());
  if (simUnmet) std::printf("%s: on the simulated host, %s\n", s.name.c_str(), simUnmet->c_str());
  if (disagreement)
    std::printf("%s: the simulated host and Wine disagree: %s\n", s.name.c_str(), disagreement->c_str());
  if (wineUnmet || simUnmet || disagreement) return 1;
  std::printf("%s: as expected under Wine, and as on the simulated host\n", s.name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "--indicators") {
      std::printf("%s\n", hc::tools::Indicators().dump(2).c_str());
      return 0;
    }
    if (args.size() == 1 && args[0][0] != '-') return Show(Load(args[0]));
    if (args.size() >= 2 && args[0] == "--check") {
      int status = 0;
      for (size_t i = 1; i < args.size(); ++i) status |= Check(Load(args[i]));
      return status;
    }
    if (args.size() == 2 && args[0] == "--facts") {
      std::printf("%s\n", RunOnSim(Load(args[1])).dump(2).c_str());
      return 0;
    }
    if (args.size() == 2 && args[0] == "--plan") {
      std::printf("%s\n", Plan(Load(args[1])).dump(2).c_str());
      return 0;
    }
    if (args.size() == 3 && args[0] == "--compare") return Compare(Load(args[1]), args[2]);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "simrun: %s\n", e.what());
    return 2;
  }
  Usage();
  return 2;
}
