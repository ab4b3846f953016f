// What the real binding's files share: the Windows headers, seen after platform.h, and
// the conversions at the boundary (char16_t and wchar_t strings, our opaque handles and
// the real ones).
//
// platform.h comes first: the Windows headers define many of its names (TRUE, MAX_PATH,
// HKEY_LOCAL_MACHINE, ERROR_SUCCESS, ...) as macros, and would clobber its constants if
// they were seen before it. Below the Windows headers these files therefore name none of
// those constants through win::.
//
// The entries of late_bound_entries.h must never reach the import table (most are absent
// from Windows 2000): nothing here names them; the cure code looks them up through
// GetModuleHandleW and GetProcAddress (actions/late_bound.cpp).
#pragma once

#include "platform/host.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

static_assert(sizeof(wchar_t) == sizeof(win::WCHAR), "Windows wide characters are UTF-16 units");
static_assert(sizeof(::DWORD) == sizeof(win::DWORD) && sizeof(::LONG) == sizeof(win::LONG),
              "scalar widths match");
static_assert(sizeof(::HKEY) == sizeof(win::HKEY) && sizeof(::HANDLE) == sizeof(win::HANDLE),
              "handles are pointers on both sides");

namespace win32 {

inline const wchar_t* W(const win::WCHAR* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* W(win::WCHAR* text) { return reinterpret_cast<wchar_t*>(text); }
inline win::WCHAR* U(wchar_t* text) { return reinterpret_cast<win::WCHAR*>(text); }
inline ::HKEY K(win::HKEY key) { return reinterpret_cast<::HKEY>(key); }
inline ::HANDLE H(win::HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }
inline win::HANDLE H(::HANDLE handle) { return reinterpret_cast<win::HANDLE>(handle); }
inline ::HWND Wnd(win::HWND window) { return reinterpret_cast<::HWND>(window); }
inline ::DWORD* D(win::DWORD* value) { return reinterpret_cast<::DWORD*>(value); }

}  // namespace win32
