#pragma once

#include <windows.h>

namespace letterruns {

// KERNEL32.dll's calls that Windows XP and Server 2003 lack, looked up when first asked for, so
// that the program still loads there: imported, any one of them would make the loader refuse
// the program. Each is null where the system lacks it.
struct newer_windows_calls {
    // Windows Vista: the parallel reader's lock and condition; without them one thread reads.
    void(WINAPI* acquire_srw_lock_exclusive)(PSRWLOCK) = nullptr;
    void(WINAPI* release_srw_lock_exclusive)(PSRWLOCK) = nullptr;
    BOOL(WINAPI* sleep_condition_variable_srw)
    (PCONDITION_VARIABLE, PSRWLOCK, DWORD, ULONG) = nullptr;
    void(WINAPI* wake_all_condition_variable)(PCONDITION_VARIABLE) = nullptr;
    // Windows Vista: a handle of its own on standard input's file for each worker; without it
    // the workers share standard input's handle.
    HANDLE(WINAPI* reopen_file)(HANDLE, DWORD, DWORD, DWORD) = nullptr;

    bool has_threads() const {
        return acquire_srw_lock_exclusive != nullptr && release_srw_lock_exclusive != nullptr &&
               sleep_condition_variable_srw != nullptr && wake_all_condition_variable != nullptr;
    }
};

const newer_windows_calls& windows_calls();

// Tests only, before anything asks for the calls: the lookup fails for these, as on Windows XP.
void forget_windows_calls(bool threads, bool reopen_file);

}  // namespace letterruns
