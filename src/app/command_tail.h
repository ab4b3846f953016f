// Cutting the command tail from the full command line, and the one switch it knows.
#pragma once

#include "platform/platform.h"

namespace hc {

// Skips the program name (quotes switch the end-of-name rule) and the blanks after it.
// A null command line gives an empty tail.
const win::WCHAR* CommandTail(const win::WCHAR* commandLine);

// True exactly when the tail is "/hide" in any ASCII case, followed by nothing but blanks
// and tabs.
bool IsHideTail(const win::WCHAR* tail);

}  // namespace hc
