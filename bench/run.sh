#!/usr/bin/env bash
# Makes the benchmark corpora deterministically and prints one table: MB/s of letterruns, the
# step-by-step model, a one-pass tr transform and cat (the floor), best of RUNS runs each.
#
#   bench/run.sh BUILD_DIR [MIB] [RUNS]
#
# Text is the machine's manual pages and documentation, decompressed; binaries are /usr/bin
# and the shared libraries; both are cycled to MIB, and fall back to seeded synthetic data
# where the machine has none. Random bytes and letters only are seeded. The text corpus is
# also measured at four times MIB, to show that time grows linearly and memory does not.
set -eu
build=${1:?usage: bench/run.sh BUILD_DIR [MIB] [RUNS]}
mib=${2:-64}
runs=${3:-5}
bytes=$((mib * 1024 * 1024))
corpora=$build/bench-corpora
mkdir -p "$corpora"
gen=$build/bench/corpus_gen

# Repeats a file until it fills `size` bytes exactly; cat ends by SIGPIPE when head has enough.
cycle() {
    local size=$1 source=$2
    { while cat "$source"; do :; done; } 2>/dev/null | head -c "$size"
}
real_text() {
    find /usr/share/man /usr/share/doc -type f 2>/dev/null | LC_ALL=C sort | xargs -r zcat -f 2>/dev/null
}
real_binaries() {
    find /usr/bin /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 1 -type f 2>/dev/null |
        LC_ALL=C sort | xargs -r cat 2>/dev/null
}

make_corpus() {
    local name=$1 size=$2 fallback=$3 producer=$4
    local file=$corpora/$name
    [ -f "$file" ] && [ "$(stat -c %s "$file")" = "$size" ] && return
    { "$producer" || true; } | head -c "$size" >"$file.source"
    if [ "$(stat -c %s "$file.source")" -ge 4096 ]; then
        cycle "$size" "$file.source" >"$file"
    else
        "$gen" "$fallback" 1 "$size" >"$file"
    fi
    rm -f "$file.source"
}

make_corpus "text-${mib}MiB" "$bytes" text real_text
make_corpus "binaries-${mib}MiB" "$bytes" random_bytes real_binaries
"$gen" random_bytes 1 "$bytes" >"$corpora/random-${mib}MiB"
"$gen" letters_only 1 "$bytes" >"$corpora/letters-${mib}MiB"
cycle $((bytes * 4)) "$corpora/text-${mib}MiB" >"$corpora/text-$((mib * 4))MiB"

echo "letterruns kernel: $("$build/bench/kernel_name")"
"$build/bench/compare" "$runs" "$build/letterruns" "$build/tests/letterruns_model" \
    "$corpora/text-${mib}MiB" "$corpora/binaries-${mib}MiB" "$corpora/random-${mib}MiB" \
    "$corpora/letters-${mib}MiB" "$corpora/text-$((mib * 4))MiB"
