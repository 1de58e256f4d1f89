#!/usr/bin/env bash
# The program's own work on one CPU against its floor. For each FILE, ROUNDS rounds in which
# cat, the program and the floor take turns, all under `taskset -c 0` (so one thread reads), with
# standard output on /dev/null. The CPU time of each (user and system together: this virtual
# machine splits the two by whole 4 ms ticks) is the operating system's count. The program's own
# work is its CPU time less cat's in the same round, cat's being the reading both do; the floor
# (user_work_floor.cpp) is a pass that classifies every byte and a copy of the output, timed
# inside its process. Prints one Markdown table of medians, in milliseconds a GiB.
#
#   bench/user_work.sh BUILD_DIR ROUNDS FILE...
set -eu
usage="usage: bench/user_work.sh BUILD_DIR ROUNDS FILE..."
build=${1:?$usage}
rounds=${2:?$usage}
shift 2
program=$(realpath "$build/letterruns")
cpu_time=$build/bench/cpu_time
floor=$build/bench/user_work_floor

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
per_gib() { awk -v g="$1" '{ printf "%.1f\n", $1 / 1000 / g }'; }

echo "| file | cat ms/GiB | letterruns ms/GiB | own work ms/GiB | floor ms/GiB | own work / floor |"
echo "|---|---:|---:|---:|---:|---:|"
for file in "$@"; do
    gib=$(stat -c %s "$file" | awk '{ print $1 / 1073741824 }')
    cats="" programs="" owns="" floors=""
    for ((round = 0; round < rounds; round++)); do
        cat "$file" >/dev/null
        c=$(taskset -c 0 "$cpu_time" "$file" /dev/null cat | per_gib "$gib")
        p=$(taskset -c 0 "$cpu_time" "$file" /dev/null "$program" | per_gib "$gib")
        f=$(taskset -c 0 "$floor" "$file")
        cats+="$c"$'\n' programs+="$p"$'\n' floors+="$f"$'\n'
        owns+=$(awk -v p="$p" -v c="$c" 'BEGIN { print p - c }')$'\n'
    done
    c=$(printf '%s' "$cats" | median)
    p=$(printf '%s' "$programs" | median)
    o=$(printf '%s' "$owns" | median)
    f=$(printf '%s' "$floors" | median)
    awk -v n="$(basename "$file")" -v c="$c" -v p="$p" -v o="$o" -v f="$f" \
        'BEGIN { printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f |\n", n, c, p, o, f, o / f }'
done
