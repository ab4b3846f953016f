// The recording binding (recorder.h): the one state record (state.h), the
// records of the changes, the late-bound changes handed out as the recorder's own, the
// box nobody is shown, and Reset. The host's view as the recorded changes leave it lives
// by area: files.cpp, registry.cpp, processes.cpp.
#include <cstdint>

#include "platform/recorder/state.h"
#include "text/wtext.h"

namespace win::record {
namespace detail {

// Static storage zeroes every list, and Add hands the null items pointer to realloc, which then
// makes the first allocation.
State g;

// Zero bytes are asked for as one, so null means failure alone: RegSetValueExW takes a null copy
// as out of memory even for empty data.
void* Allocate(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) g.outOfMemory = true;
  return p;
}

// Copies exactly n characters without looking for a terminator, so s must hold that many. A null s
// gives null without marking memory as run out.
WCHAR* Join(const WCHAR* s, std::size_t n, const WCHAR* tail) {
  if (!s) return nullptr;
  const std::size_t m = hc::TextLength(tail);
  auto* out = static_cast<WCHAR*>(Allocate((n + m + 1) * sizeof(WCHAR)));
  if (!out) return nullptr;
  std::memcpy(out, s, n * sizeof(WCHAR));
  if (m) std::memcpy(out + n, tail, m * sizeof(WCHAR));
  out[n + m] = 0;
  return out;
}

WCHAR* Copy(const WCHAR* s) { return Join(s, hc::TextLength(s)); }

// The match must end at a separator: HKLM\a\b is below HKLM\a with the position 6, while HKLM\ab
// is not. Equal texts give false, so KeyGone tests equality separately.
bool Below(const WCHAR* text, const WCHAR* prefix, std::size_t* at) {
  std::size_t i = 0;
  while (prefix[i] && text[i] == prefix[i]) ++i;
  if (prefix[i] || text[i] != u'\\') return false;
  if (at) *at = i;
  return true;
}

BOOL Fail(DWORD error) {
  win::SetLastError(error);
  return FALSE;
}

// The pointer is good until the next Record, whose Add may move the array. The op text is kept by
// pointer, so it must outlive the record.
Change* Record(Kind kind, const char* op, long result, bool effective) {
  Change* c = g.changes.Add();
  if (!c) return nullptr;
  c->kind = kind;
  c->op = op;
  c->routine = g.routine;
  c->result = result;
  c->effective = effective;
  return c;
}

// Takes a null record, so Record's result can be passed straight in.
void Texts(Change* c, const WCHAR* a, const WCHAR* b, const WCHAR* d) {
  if (!c) return;
  c->text[0] = Copy(a);
  c->text[1] = Copy(b);
  c->text[2] = Copy(d);
}

}  // namespace detail

using namespace detail;

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  FARPROC r = host::GetProcAddress(module, procName);
  // A value up to 0xFFFF is an ordinal and no string, so strcmp must not read it.
  const bool named = reinterpret_cast<std::uintptr_t>(procName) > 0xFFFF;
  if (!r || !named) return r;
#define HC_RECORDED_ENTRY(where, library, name, result, params) \
  if (std::strcmp(procName, #name) == 0) return reinterpret_cast<FARPROC>(&name);
  HC_LATE_BOUND_CHANGES(HC_RECORDED_ENTRY)
#undef HC_RECORDED_ENTRY
  return r;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Nobody is shown a box: it is answered with OK at once.
  Change* c = Record(Kind::ShowBox, "MessageBoxW", IDOK, true);
  Texts(c, text, caption);
  if (c) c->number[0] = type;
  return IDOK;
}

// The texts are taken by the lengths given, in bytes, as the session's box would show them.
BOOL HC_WINAPI WTSSendMessageW(HANDLE server, DWORD sessionId, LPWSTR title, DWORD titleLength,
                               LPWSTR message, DWORD messageLength, DWORD style, DWORD timeout,
                               DWORD* response, BOOL wait) {
  // A refused call leaves no record.
  if (server != nullptr || !title || !message || !response) return Fail(ERROR_INVALID_PARAMETER);
  Change* c = Record(Kind::ShowBox, "WTSSendMessageW", TRUE, true);
  if (c) {
    // The lengths count bytes: 10 bytes give 5 characters, and an odd last byte is dropped.
    c->text[0] = Join(message, messageLength / sizeof(WCHAR));
    c->text[1] = Join(title, titleLength / sizeof(WCHAR));
    c->number[0] = style;
    c->number[1] = sessionId;
    c->number[2] = timeout;
    c->extended = wait != FALSE;
  }
  *response = wait ? IDOK : IDASYNC;
  return TRUE;
}

// ---- The records ----

std::size_t ChangeCount() { return g.changes.count; }
// The index is not checked and must be below ChangeCount.
const Change& ChangeAt(std::size_t index) { return g.changes.items[index]; }
void SetRoutine(int routine) { g.routine = routine; }
bool Complete() { return !g.outOfMemory; }

// The texts and data go first, since List's Free releases just the array that points to them.
void Reset() {
  for (std::size_t i = 0; i < g.files.count; ++i) {
    std::free(g.files.items[i].key);
    std::free(g.files.items[i].backing);
  }
  for (std::size_t i = 0; i < g.keys.count; ++i) {
    std::free(g.keys.items[i].id);
    std::free(g.keys.items[i].shown);
  }
  for (std::size_t i = 0; i < g.deletedKeys.count; ++i) std::free(g.deletedKeys.items[i]);
  for (std::size_t i = 0; i < g.values.count; ++i) {
    std::free(g.values.items[i].keyId);
    std::free(g.values.items[i].name);
    std::free(g.values.items[i].data);
  }
  for (std::size_t i = 0; i < g.changes.count; ++i) {
    for (WCHAR* t : g.changes.items[i].text) std::free(t);
    std::free(g.changes.items[i].data);
  }
  ForgetFileHandles();
  g.files.Free();
  g.keys.Free();
  g.deletedKeys.Free();
  g.values.Free();
  g.ended.Free();
  // Process handles are forgotten here, not closed; CloseHandle still passes them to the host
  // afterwards.
  g.processes.Free();
  g.seen.Free();
  g.changes.Free();
  std::memset(g.written, 0, sizeof g.written);
  g.routine = 0;
  g.outOfMemory = false;
}

}  // namespace win::record
