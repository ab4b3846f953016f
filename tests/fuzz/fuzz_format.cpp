// The bounded formatter builds every path the cleaner probes and deletes: it must never
// write past its buffer, never cut, and agree with a plain reference formatter.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "text/wtext.h"

namespace {

// The reference: unbounded, written the obvious way.
bool Reference(const std::string& tmpl, const std::vector<hc::FormatArg>& args, std::u16string& out) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out += static_cast<char16_t>(static_cast<unsigned char>(tmpl[i]));
      continue;
    }
    if (++i >= tmpl.size()) return false;
    int width = 1;
    if (tmpl[i] == '0' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '9') {
      width = tmpl[i + 1] - '0';
      i += 2;
      if (i >= tmpl.size()) return false;
    }
    if (tmpl[i] == '%') {
      out += u'%';
      continue;
    }
    if (next >= args.size()) return false;
    const hc::FormatArg& a = args[next++];
    if (tmpl[i] == 's' && a.kind == hc::FormatArg::String) {
      out += static_cast<const char16_t*>(a.text);
    } else if (tmpl[i] == 's' && a.kind == hc::FormatArg::AsciiString) {
      for (const char* c = static_cast<const char*>(a.text); *c; ++c)
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    } else if ((tmpl[i] == 'c' || tmpl[i] == 'C') && a.kind == hc::FormatArg::Char) {
      out += static_cast<char16_t>(a.number);  // a zero character ends the C string but still takes its place
    } else if (tmpl[i] == 'd' && a.kind == hc::FormatArg::Int) {
      std::string digits = std::to_string(a.number < 0 ? -static_cast<long long>(a.number) : a.number);
      while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
      if (a.number < 0) out += u'-';
      for (char d : digits) out += static_cast<char16_t>(d);
    } else {
      return false;
    }
  }
  return next == args.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t capacity = 1 + data[0] % 64 + (data[1] & 1) * 200;  // 1 to 264
  // Layout: capacity bytes, then the argument kinds, then the template, then strings.
  const std::uint8_t kinds = data[2];
  const std::size_t argCount = data[3] % 4;
  std::u16string rest = hc::fuzz::Utf16(data + 4, size - 4);
  std::vector<std::u16string> pieces(1);
  for (char16_t c : rest) {
    if (c == 0 && pieces.size() < 5)
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  pieces.resize(5);
  // Templates are bytes: each unit's low byte, a zero one left out.
  std::string tmpl;
  for (char16_t c : pieces[0])
    if (c & 0xFF) tmpl += static_cast<char>(c & 0xFF);
  std::vector<hc::FormatArg> args;
  std::string narrow[4];
  for (std::size_t i = 0; i < argCount; ++i) {
    const std::u16string& piece = pieces[1 + i];
    switch ((kinds >> (2 * i)) & 3) {
      case 0: args.emplace_back(piece.c_str()); break;
      case 1: args.emplace_back(piece.empty() ? char16_t(0) : piece[0]); break;
      case 2: args.emplace_back(static_cast<long>(piece.size() * 977) - 5000); break;
      default:
        for (char16_t c : piece)
          if (c & 0xFF) narrow[i] += static_cast<char>(c & 0xFF);
        args.emplace_back(narrow[i].c_str());
        break;
    }
  }

  std::u16string want;
  const bool wantOk = Reference(tmpl, args, want);
  std::vector<char16_t> out(capacity, u'#');  // exact size: ASan catches any write past it
  bool ok;
  switch (args.size()) {
    case 0: ok = hc::FormatBounded(out.data(), capacity, tmpl.c_str(), {}); break;
    case 1: ok = hc::FormatBounded(out.data(), capacity, tmpl.c_str(), {args[0]}); break;
    case 2: ok = hc::FormatBounded(out.data(), capacity, tmpl.c_str(), {args[0], args[1]}); break;
    default: ok = hc::FormatBounded(out.data(), capacity, tmpl.c_str(), {args[0], args[1], args[2]}); break;
  }
  const std::u16string got(out.data());
  if (ok) {
    // Whatever fits is exactly the reference text, terminator inside the buffer.
    if (!wantOk || want.size() >= capacity || got != want.substr(0, want.find(u'\0'))) std::abort();
    if (out[want.size()] != 0) std::abort();
  } else {
    if (out[0] != 0) std::abort();  // a refusal leaves nothing that could be used as a path
    if (wantOk && want.size() < capacity) std::abort();
  }
  return 0;
}
