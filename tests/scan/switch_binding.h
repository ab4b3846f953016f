// The test binding of the host operations: on the simulated host, the cleaner's direct
// binding or the scanner's recording one, chosen per call, so that one test process can
// scan a host and then clean the very same host.
#pragma once

namespace scan_test {

// While one lives, the cure code runs over the recorder, as in HaesolScan.exe.
class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

}  // namespace scan_test
