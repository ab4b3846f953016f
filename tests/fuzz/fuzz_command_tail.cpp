// The command tail comes from whoever starts the cleaner: any length, any characters.
#include <cstdlib>

#include "app/command_tail.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line = hc::fuzz::Utf16(data, size);
  const std::size_t end = line.find(u'\0');
  if (end != std::u16string::npos) line.resize(end);
  // The line in a buffer of its exact size, so a read past its end is caught.
  char16_t* buffer = static_cast<char16_t*>(std::malloc((line.size() + 1) * sizeof(char16_t)));
  std::copy(line.begin(), line.end(), buffer);
  buffer[line.size()] = 0;

  const char16_t* tail = hc::CommandTail(buffer);
  if (tail < buffer || tail > buffer + line.size()) std::abort();
  if (*tail >= 1 && *tail <= 0x20) std::abort();  // leading blanks belong to no tail

  // Hide mode exactly when the tail, folded and without its trailing blanks and tabs, is
  // "/hide".
  std::u16string folded(tail);
  for (char16_t& c : folded) c = hc::fuzz::FoldAscii(c);
  while (!folded.empty() && (folded.back() == u' ' || folded.back() == u'\t')) folded.pop_back();
  if (hc::IsHideTail(tail) != (folded == u"/hide")) std::abort();
  std::free(buffer);
  return 0;
}
