// Turns fuzzer bytes into the UTF-16 text the cleaner handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hc::fuzz {

// Little-endian pairs of bytes; an odd last byte is dropped.
inline std::u16string Utf16(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return text;
}

inline char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace hc::fuzz
