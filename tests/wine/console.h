// What the harness's console helpers need in place of the C runtime's start-up and
// stdio: their arguments, and output written straight to a standard handle.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string.h>

// The program's arguments as the C runtime would have split them (argv[0] is the
// program); the array lives as long as the process.
inline wchar_t** Arguments(int& count) { return CommandLineToArgvW(GetCommandLineW(), &count); }

inline void WriteTo(DWORD standardHandle, const char* text, size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(standardHandle), text, static_cast<DWORD>(length), &written, nullptr);
}

inline void WriteTo(DWORD standardHandle, const char* text) {
  WriteTo(standardHandle, text, strlen(text));
}

// `value` in decimal at `out` (room for 11 characters); returns the number of digits.
inline size_t FormatUnsigned(char* out, unsigned long value) {
  char digits[11];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  return n;
}

// "WHAT argument N: error E" on standard output, for the program's argument N; returns
// the program's exit code.
inline int Fail(const char* what, int argument, unsigned long error) {
  char number[12];
  WriteTo(STD_OUTPUT_HANDLE, what);
  WriteTo(STD_OUTPUT_HANDLE, " argument ");
  WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, static_cast<unsigned long>(argument)));
  WriteTo(STD_OUTPUT_HANDLE, ": error ");
  WriteTo(STD_OUTPUT_HANDLE, number, FormatUnsigned(number, error));
  WriteTo(STD_OUTPUT_HANDLE, "\n");
  return 1;
}
