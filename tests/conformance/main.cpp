// The conformance test program. On Windows it doubles as the child process that the
// process tests start under a family-like image name: then it only waits to be ended.
#include <gtest/gtest.h>

#include <cstring>
#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc > 1 && std::strcmp(argv[1], "--conformance-child") == 0) {
    // Started: the loader is done with it, so its modules can be read.
    wchar_t name[64];
    wsprintfW(name, L"hc-conformance-child-%lu", GetCurrentProcessId());
    if (HANDLE started = CreateEventW(nullptr, TRUE, FALSE, name)) SetEvent(started);
    Sleep(60000);
    return 0;
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
