// Folder tokens are matched as whole strings with ASCII-only folding, never expanded.
#include <cstdlib>

#include "env/environment.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string token = hc::fuzz::Utf16(data, size);
  const std::size_t end = token.find(u'\0');
  if (end != std::u16string::npos) token.resize(end);

  const int csidl = hc::FolderTokenCsidl(token.c_str());
  std::u16string folded = token;
  for (char16_t& c : folded) c = hc::fuzz::FoldAscii(c);
  int want = hc::kDefaultFolderCsidl;
  for (const hc::FolderToken& entry : hc::FolderTokenTable) {
    const std::string bytes = entry.token;
    std::u16string name(bytes.begin(), bytes.end());
    for (char16_t& c : name) c = hc::fuzz::FoldAscii(c);
    if (name == folded) want = entry.csidl;
  }
  if (csidl != want) std::abort();
  return 0;
}
