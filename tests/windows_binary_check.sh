#!/bin/sh
# Checks a Windows build's file: its format, that it is a console program, that it needs no DLL
# but KERNEL32.dll and msvcrt.dll, and that it imports no call of KERNEL32.dll that Windows XP
# lacks (those are looked up at run time: src/platform/windows_calls.hpp), so that the loader
# never refuses it there.
#   windows_binary_check.sh OBJDUMP EXE FORMAT
set -eu
objdump=$1 exe=$2 format=$3
headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q "file format $format" || { echo "$exe: not $format"; exit 1; }
echo "$headers" | grep -q "Subsystem.*(Windows CUI)" || { echo "$exe: not a console program"; exit 1; }
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$dlls" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "$exe imports: $dlls"
    exit 1
fi
# KERNEL32.dll's calls in Windows XP (x64: XP x64 and Server 2003 SP1, whose KERNEL32 has the
# Rtl unwinding calls too). A call not listed is one to check against the oldest Windows named
# in docs/platforms.md before it is added here, or to look up at run time instead.
xp_calls=" CloseHandle CreateSemaphoreW DeleteCriticalSection EnterCriticalSection FreeLibrary
 GetConsoleMode GetCurrentProcess GetCurrentThreadId GetFileInformationByHandle GetFileSizeEx
 GetFileType GetLastError GetModuleHandleA GetModuleHandleW GetProcAddress
 GetProcessAffinityMask GetStartupInfoA
 GetStdHandle GetSystemInfo InitializeCriticalSection IsDBCSLeadByteEx LeaveCriticalSection
 LoadLibraryA LoadLibraryW MultiByteToWideChar RaiseException ReadFile ReleaseSemaphore
 RtlAddFunctionTable RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind
 SetLastError SetUnhandledExceptionFilter Sleep TlsAlloc TlsFree TlsGetValue TlsSetValue
 VirtualAlloc VirtualFree VirtualProtect VirtualQuery WaitForSingleObject WideCharToMultiByte
 __C_specific_handler "
kernel32_calls=$(echo "$headers" | awk '
    /DLL Name:/ { in_kernel32 = ($3 == "KERNEL32.dll"); next }
    in_kernel32 && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ { print $3 }')
[ -n "$kernel32_calls" ] || { echo "$exe: no KERNEL32.dll calls found in the import table"; exit 1; }
newer=""
for call in $kernel32_calls; do
    echo "$xp_calls" | tr ' ' '\n' | grep -qx "$call" || newer="$newer $call"
done
if [ -n "$newer" ]; then
    echo "$exe imports KERNEL32.dll calls that Windows XP may lack:$newer"
    exit 1
fi
echo "$exe: $format console program importing $dlls, $(echo "$kernel32_calls" | wc -l) KERNEL32.dll calls, all in Windows XP"
