// Win32 scalar types and the few constants the code base shares, with their Windows sizes on LP64.
#pragma once
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using HRESULT = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WCHAR = char16_t;
using HANDLE = void *;
using HMODULE = void *;
// Window handles are opaque values like kernel handles; a destroyed window's value is never reused.
using HWND = void *;

#ifndef TRUE
// BOOL is a 32-bit integer, so a value such as 2 is true in a condition yet differs from TRUE;
// compare with FALSE instead.
#define TRUE 1
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
// Wait results add the handle's index to a base: with at most 64 handles, signalled ones give
// 0..63 and abandoned ones 128..191, so the ranges never overlap.
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
// Same bits as INFINITE, but this one is a wait's result and the other a timeout argument.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The literal exceeds the Int32 maximum, hence the cast; the set top bit makes it negative
// (-2147467262), which FAILED relies on.
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The low 16 bits carry a Win32 code: 0x000E is 14, ERROR_OUTOFMEMORY.
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// Only the sign counts, so S_FALSE (1) passes too; comparing with S_OK is stricter.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Windows last-error codes the stand-ins report.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// These codes are not HRESULTs: SUCCEEDED would accept ERROR_ACCESS_DENIED (5), so compare with
// ERROR_SUCCESS.
DWORD GetLastError();
void SetLastError(DWORD AError);
