/*
 * Looks up KERNEL32.dll's lock, condition and ReOpenFile calls by name on the first request and
 * hands every later caller the same cached table. Any call not found stays null.
 * forget_windows_calls must run before that first request, since the flags are read only during
 * the lookup.
 */
#include "platform/windows_calls.hpp"

namespace letterruns {

namespace {

bool forget_threads = false;
bool forget_reopen_file = false;

// GetProcAddress gives a FARPROC; each call has its own type.
template <class Call>
void look_up(HMODULE kernel32, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

newer_windows_calls look_up_calls() {
    newer_windows_calls calls;
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    // Without kernel32 every pointer stays null, so has_threads() is false and workers share
    // standard input's handle.
    if (kernel32 == nullptr) {
        return calls;
    }
    if (!forget_threads) {
        look_up(kernel32, "AcquireSRWLockExclusive", calls.acquire_srw_lock_exclusive);
        look_up(kernel32, "ReleaseSRWLockExclusive", calls.release_srw_lock_exclusive);
        look_up(kernel32, "SleepConditionVariableSRW", calls.sleep_condition_variable_srw);
        look_up(kernel32, "WakeAllConditionVariable", calls.wake_all_condition_variable);
    }
    if (!forget_reopen_file) {
        look_up(kernel32, "ReOpenFile", calls.reopen_file);
    }
    return calls;
}

}  // namespace

// Looked up by the first caller, before any worker starts: no guard needed.
const newer_windows_calls& windows_calls() {
    static bool looked_up = false;
    static newer_windows_calls calls;
    // The table is filled once; later forget_windows_calls calls change nothing.
    if (!looked_up) {
        calls = look_up_calls();
        looked_up = true;
    }
    return calls;
}

void forget_windows_calls(bool threads, bool reopen_file) {
    forget_threads = threads;
    forget_reopen_file = reopen_file;
}

}  // namespace letterruns
