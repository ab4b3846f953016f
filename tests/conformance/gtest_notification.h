// GoogleTest's thread start signal, for the win32-thread MinGW that lacks std::mutex.
// Only GoogleTest's own thread helper waits on it, and these tests start no threads, so
// an atomic flag is enough. Force-included wherever GoogleTest's headers are.
#pragma once

#include <atomic>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify() { notified_ = true; }
  void WaitForNotification() {
    while (!notified_) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
