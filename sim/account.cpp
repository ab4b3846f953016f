// The account the program runs as on the simulated host: the token it asks whether it is an
// administrator's and whose user it names, and whose report it is (the computer, the
// account, the time).
#include <algorithm>
#include <cstring>

#include "sim/state.h"

namespace sim {

using namespace detail;

void setAdministrator(bool member) { S().administrator = member; }
void setUserSid(const std::u16string& sid) { S().userSid = sid; }
void setComputerName(const std::optional<std::u16string>& name) { S().computerName = name; }
void setUserName(const std::optional<std::u16string>& name) { S().userName = name; }
void setSystemTime(const win::SYSTEMTIME& time) { S().systemTime = time; }

}  // namespace sim

namespace win {

using namespace sim::detail;

// ---- Security: the one question the cleaner asks of its token ----

// The SID is a handle of its own, so a test sees one that was never freed. Only the
// Administrators group (S-1-5-32-544) is modelled; any other SID is no member.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                              PSID* sid) {
  BOOL r = FALSE;
  if (injected("AllocateAndInitializeSid") || !authority || !sid || subAuthorityCount == 0 ||
      subAuthorityCount > 8) {
    S().lastError = ERROR_INVALID_PARAMETER;
    if (sid) *sid = nullptr;
  } else {
    const bool nt = std::memcmp(authority->Value, SECURITY_NT_AUTHORITY.Value, 6) == 0;
    HandleRec h{Kind::Sid};
    h.pid = nt && subAuthorityCount == 2 && sub0 == SECURITY_BUILTIN_DOMAIN_RID &&
            sub1 == DOMAIN_ALIAS_RID_ADMINS;  // 1: the Administrators group
    *sid = reinterpret_cast<PSID>(newHandle(std::move(h)));
    r = TRUE;
  }
  if (logging())
    record("AllocateAndInitializeSid", Args().dec(subAuthorityCount).hex(sub0).hex(sub1), r,
           r ? Args().handle(*sid) : Args());
  return r;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
  BOOL r = FALSE;
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(sid), Kind::Sid);
  if (injected("CheckTokenMembership") || token != nullptr || !h || !isMember) {
    S().lastError = ERROR_INVALID_PARAMETER;  // only the caller's own token is modelled
  } else {
    *isMember = h->pid == 1 && S().administrator ? TRUE : FALSE;
    r = TRUE;
  }
  if (logging())
    record("CheckTokenMembership", Args().handle(token).handle(sid), r,
           r ? Args().dec(*isMember) : Args());
  return r;
}

void* FreeSid(PSID sid) {
  const auto value = reinterpret_cast<std::uintptr_t>(sid);
  Args name;
  if (logging()) name.handle(value);  // the name it had before it was freed
  const bool known = findHandle(value, Kind::Sid) != nullptr;
  if (known) closeHandle(value);
  if (logging()) record("FreeSid", name, known ? 0 : 1);
  return known ? nullptr : sid;  // Windows returns NULL when it freed the SID
}

// ---- Security: whose token it is ----

// The process's pseudo-handle, as Windows gives it: (HANDLE)-1, no handle to close.
HANDLE GetCurrentProcess() {
  if (logging()) record("GetCurrentProcess", Args(), -1);
  return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  BOOL r = FALSE;
  if (injected("OpenProcessToken") || process != reinterpret_cast<HANDLE>(~std::uintptr_t{0}) || !token) {
    S().lastError = ERROR_ACCESS_DENIED;  // only the own process's token is modelled
    if (token) *token = nullptr;
  } else {
    HandleRec h{Kind::Token};
    h.access = access;
    *token = reinterpret_cast<HANDLE>(newHandle(std::move(h)));
    r = TRUE;
  }
  if (logging()) record("OpenProcessToken", Args().handle(process).hex(access), r, r ? Args().handle(*token) : Args());
  return r;
}

namespace {
// "S-1-5-21-1-2-3-1000" as Windows lays a SID out; empty for a text that is no SID.
std::vector<BYTE> sidBytes(const std::u16string& text) {
  std::vector<std::uint64_t> numbers;
  if (text.size() < 4 || text.compare(0, 2, u"S-") != 0) return {};
  std::uint64_t n = 0;
  bool digits = false;
  for (size_t i = 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'-') {
      if (!digits) return {};
      numbers.push_back(n);
      n = 0;
      digits = false;
    } else if (text[i] >= u'0' && text[i] <= u'9') {
      n = n * 10 + (text[i] - u'0');
      digits = true;
    } else {
      return {};
    }
  }
  if (numbers.size() < 2 || numbers.size() - 2 > SID_MAX_SUB_AUTHORITIES) return {};
  std::vector<BYTE> out{static_cast<BYTE>(numbers[0]), static_cast<BYTE>(numbers.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<BYTE>(numbers[1] >> shift));
  for (size_t i = 2; i < numbers.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(numbers[i] >> shift));
  return out;
}
}  // namespace

BOOL GetTokenInformation(HANDLE token, int infoClass, void* info, DWORD length, DWORD* returned) {
  BOOL r = FALSE;
  const std::vector<BYTE> sid = sidBytes(S().userSid);
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
  HandleRec* h = findHandle(reinterpret_cast<std::uintptr_t>(token), Kind::Token);
  if (injected("GetTokenInformation") || !h) {
    S().lastError = h ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE;
  } else if (infoClass != TokenUser || sid.empty() || !(h->access & TOKEN_QUERY) || !returned) {
    S().lastError = infoClass != TokenUser || sid.empty() ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED;
  } else if (length < needed || !info) {
    *returned = needed;
    S().lastError = ERROR_INSUFFICIENT_BUFFER;
  } else {
    auto* bytes = static_cast<BYTE*>(info);
    std::memcpy(bytes + sizeof(TOKEN_USER), sid.data(), sid.size());
    TOKEN_USER user{{reinterpret_cast<PSID>(bytes + sizeof(TOKEN_USER)), 0}};
    std::memcpy(bytes, &user, sizeof user);
    *returned = needed;
    r = TRUE;
  }
  if (logging())
    record("GetTokenInformation", Args().handle(token).dec(infoClass).dec(length), r,
           r ? Args().text(S().userSid) : Args());
  return r;
}

// ---- whose report it is: the computer, the account, the time ----

namespace {
// A name copied out as both queries hand it: false (ERROR_BUFFER_OVERFLOW or
// ERROR_INSUFFICIENT_BUFFER) when it does not fit, *size then the characters needed with
// the terminator.
BOOL copyName(const std::optional<std::u16string>& name, LPWSTR buffer, DWORD* size,
              LONG tooSmall, bool countTerminator) {
  State& s = S();
  if (!size) {
    s.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (!name) {
    s.lastError = ERROR_ACCESS_DENIED;
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(name->size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    s.lastError = static_cast<DWORD>(tooSmall);
    return FALSE;
  }
  std::copy(name->begin(), name->end(), buffer);
  buffer[name->size()] = 0;
  *size = countTerminator ? needed : needed - 1;
  return TRUE;
}
}  // namespace

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
  const DWORD given = size ? *size : 0;
  BOOL r = FALSE;
  if (injected("GetComputerNameW")) S().lastError = ERROR_ACCESS_DENIED;
  else r = copyName(S().computerName, buffer, size, ERROR_BUFFER_OVERFLOW, false);
  if (logging()) record("GetComputerNameW", Args().dec(given), r, r ? Args().text(buffer) : Args());
  return r;
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
  const DWORD given = size ? *size : 0;
  BOOL r = FALSE;
  if (injected("GetUserNameW")) S().lastError = ERROR_ACCESS_DENIED;
  else r = copyName(S().userName, buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
  if (logging()) record("GetUserNameW", Args().dec(given), r, r ? Args().text(buffer) : Args());
  return r;
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time) *time = S().systemTime;
  if (logging()) record("GetSystemTime", Args(), 0);
}

}  // namespace win
