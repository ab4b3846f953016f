// The full cure chain on a clean simulated host: runs per second with the operation log
// on and off, measured in one run and reported as figures and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "actions/actions.h"
#include "app/run.h"
#include "env/environment.h"
#include "sim/host.h"

namespace {

void CleanHost() {
  sim::reset();
  const std::u16string sys = u"C:\\Windows\\system32\\";
  sim::addFileOfSize(sys + u"imm32.dll", 118272);
  sim::addFileOfSize(sys + u"midimap.dll", 16896);
  sim::addFileOfSize(sys + u"lpk.dll", 26624);
  sim::setCommandLine(u"HaesolClear.exe /hide");
}

constexpr int kBlock = 64;  // runs on one host between resets: the log stays small

// Runs the cleaner `runs` times on a fresh clean host; returns the seconds they took.
double Block(int runs, bool logging) {
  CleanHost();
  sim::setLogging(logging);
  double seconds = 0;
  for (int i = 0; i < runs; ++i) {
    hc::RunState = hc::RunStateRecord{};
    hc::ForgetLateBoundLookups();
    const auto start = std::chrono::steady_clock::now();
    hc::RunCleaner();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (hc::RunState.cured != 0) {
      std::fprintf(stderr, "the clean host was reported cured\n");
      std::exit(1);
    }
  }
  return seconds;
}

// Runs per second with the log on and off, `runs` each, in alternating blocks so that
// both see the machine in the same state.
void Measure(int runs, double& withLog, double& withoutLog) {
  double on = 0, off = 0;
  for (int done = 0, b = 0; done < runs; done += kBlock, ++b) {
    int n = runs - done < kBlock ? runs - done : kBlock;
    if (b % 2 == 0) {
      on += Block(n, true);
      off += Block(n, false);
    } else {
      off += Block(n, false);
      on += Block(n, true);
    }
  }
  withLog = runs / on;
  withoutLog = runs / off;
}

// The platform calls of one run: all of them, the file probes and the process snapshots.
void CountCalls(size_t& calls, size_t& probes, size_t& snapshots) {
  CleanHost();
  hc::RunState = hc::RunStateRecord{};
  hc::ForgetLateBoundLookups();
  hc::RunCleaner();
  calls = sim::ops().size();
  probes = sim::argsOf("PathFileExistsW").size();
  snapshots = sim::argsOf("CreateToolhelp32Snapshot").size();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20000;
  double withLog = 0, withoutLog = 0;
  Measure(runs / 10, withLog, withoutLog);  // warm up
  Measure(runs, withLog, withoutLog);
  size_t calls = 0, probes = 0, snapshots = 0;
  CountCalls(calls, probes, snapshots);
  const double usOn = 1e6 / withLog, usOff = 1e6 / withoutLog;
  std::printf("full chain on a clean simulated host, %d runs each (one core)\n", runs);
  std::printf("  one run: %zu platform calls, %zu of them PathFileExistsW, %zu process snapshots\n",
              calls, probes, snapshots);
  std::printf("  operation log on : %10.0f runs/s  %8.1f us/run  %6.0f ns/call\n", withLog, usOn,
              usOn * 1000 / calls);
  std::printf("  operation log off: %10.0f runs/s  %8.1f us/run  %6.0f ns/call\n", withoutLog,
              usOff, usOff * 1000 / calls);
  std::printf("  cost of the log  : %.2fx (off/on), %.1f us/run\n", withoutLog / withLog,
              usOn - usOff);
  return 0;
}
