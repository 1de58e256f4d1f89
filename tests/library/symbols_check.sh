#!/bin/sh
# The shared library exports its C API and nothing else, and needs nothing that writes a
# stream, opens a file or ends the process: only memory functions and the C++ runtime's
# allocation and static-initialisation guards.
#   symbols_check.sh NM LIBRARY
set -eu
nm=$1 library=$2
exported=$("$nm" -D --defined-only "$library" | awk '$2 != "w" && $2 != "U" {print $3}')
[ -n "$exported" ] || { echo "$library exports nothing"; exit 1; }
stray=$(printf '%s\n' "$exported" | grep -v '^letterruns_' || true)
[ -z "$stray" ] || { echo "exported beyond the C API:"; echo "$stray"; exit 1; }
for name in letterruns_scanner_create letterruns_scanner_feed letterruns_scanner_finish \
    letterruns_scanner_free letterruns_scan_part letterruns_kernel letterruns_version \
    letterruns_scanner_stream_offsets letterruns_scanner_stream_end_offsets letterruns_count_part \
    letterruns_scanner_count letterruns_scanner_count_end letterruns_wide_runs \
    letterruns_wide_text_bound letterruns_wide_offsets_bound letterruns_wide_scanner_create \
    letterruns_wide_stream letterruns_wide_stream_end letterruns_wide_scanner_free; do
    printf '%s\n' "$exported" | grep -qx "$name" || { echo "$name is not exported"; exit 1; }
done
needed=$("$nm" -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//')
allowed='^(memcpy|memmove|memset|__cxa_guard_acquire|__cxa_guard_release|__cxa_finalize|__popcount[sd]i2|__gmon_start__|_ITM_.*|__stack_chk_fail|_Zn[wa].*|_Zd[la].*|_ZSt7nothrow|__tls_get_addr)$'
stray=$(printf '%s\n' "$needed" | grep -Ev "$allowed" || true)
[ -z "$stray" ] || { echo "the library needs more than memory functions:"; echo "$stray"; exit 1; }
echo "$library: exports $(printf '%s\n' "$exported" | wc -l) letterruns_ functions; needs only memory functions"
