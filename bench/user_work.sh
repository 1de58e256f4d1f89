#!/usr/bin/env bash
# The program's own work on one CPU against its floor. For each FILE, ROUNDS rounds in which
# cat, the program and the floor program (user_work_floor.cpp: reads as the program reads,
# classifies every byte and copies as many bytes as the program's lines take) take turns, their
# order turning each round, all under `taskset -c 0` (so one thread reads), with standard
# output and standard error on /dev/null. Each one's CPU time is the operating system's count,
# user and system together (this virtual machine splits the two by whole 4 ms ticks). The
# program's own work is its CPU time less cat's in the same round, cat's being the reading both
# do; the floor is the floor program's less cat's. Prints one Markdown table of medians, in
# milliseconds a GiB, and the spread of the rounds' ratios.
#
#   bench/user_work.sh BUILD_DIR ROUNDS FILE...
set -euo pipefail
usage="usage: bench/user_work.sh BUILD_DIR ROUNDS FILE..."
build=${1:?$usage}
rounds=${2:?$usage}
shift 2
program=$(realpath "$build/letterruns")
cpu_time=$build/bench/cpu_time
floor=$(realpath "$build/bench/user_work_floor")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
per_gib() { awk -v g="$1" '{ printf "%.1f\n", $1 / 1000 / g }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| file | cat ms/GiB | letterruns ms/GiB | own work ms/GiB | floor ms/GiB | own work / floor | rounds' ratios |"
echo "|---|---:|---:|---:|---:|---:|---|"
for file in "$@"; do
    gib=$(stat -c %s "$file" | awk '{ print $1 / 1073741824 }')
    lines_bytes=$("$program" <"$file" 2>/dev/null | wc -c)
    cats="" programs="" owns="" floors="" ratios=""
    for ((round = 0; round < rounds; round++)); do
        cat "$file" >/dev/null
        c="" p="" f=""
        for ((turn = 0; turn < 3; turn++)); do
            case $(((round + turn) % 3)) in
            0) c=$(taskset -c 0 "$cpu_time" "$file" /dev/null cat | per_gib "$gib") ;;
            1) p=$(taskset -c 0 "$cpu_time" "$file" /dev/null "$program" | per_gib "$gib") ;;
            2) f=$(taskset -c 0 "$cpu_time" "$file" /dev/null "$floor" "$lines_bytes" | per_gib "$gib") ;;
            esac
        done
        cats+="$c"$'\n' programs+="$p"$'\n'
        owns+=$(awk -v p="$p" -v c="$c" 'BEGIN { print p - c }')$'\n'
        floors+=$(awk -v f="$f" -v c="$c" 'BEGIN { print f - c }')$'\n'
        ratios+=$(awk -v p="$p" -v f="$f" -v c="$c" 'BEGIN { printf "%.2f", (f > c) ? (p - c) / (f - c) : 0 }')$'\n'
    done
    c=$(printf '%s' "$cats" | median)
    p=$(printf '%s' "$programs" | median)
    o=$(printf '%s' "$owns" | median)
    f=$(printf '%s' "$floors" | median)
    spread=$(printf '%s' "$ratios" | sort -g | awk 'NR == 1 { low = $1 } { v[NR] = $1 } END { printf "%.2f to %.2f, median %.2f", low, $1, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    awk -v n="$(basename "$file")" -v c="$c" -v p="$p" -v o="$o" -v f="$f" -v s="$spread" \
        'BEGIN { printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %s |\n", n, c, p, o, f, o / f, s }'
done
echo
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
