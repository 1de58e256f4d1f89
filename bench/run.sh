#!/usr/bin/env bash
# Makes the benchmark corpora deterministically and times whole programs on them with hyperfine
# (Debian package hyperfine): cat (the floor: a read and a write of every byte), letterruns,
# the step-by-step model, and a one-pass tr transform. Prints two Markdown tables, standard
# output on /dev/null and through a pipe into cat, and draws the ratios to cat as an SVG bar
# chart with gnuplot (Debian package gnuplot-nox) where it is installed.
#
#   bench/run.sh BUILD_DIR [MIB] [RUNS] [CHART] [FILE_MIBS]
#
# A third table times files of each size in FILE_MIBS (default "64 256 1024") for the parallel
# reader (none when FILE_MIBS is ""), with all CPUs and with one (taskset -c 0), and draws its
# own chart beside CHART. A last table times the Windows x64 program under Wine the same way on
# 1 GiB, where it is built.
#
# Text is the machine's manual pages and documentation, decompressed; binaries are /usr/bin
# and the shared libraries; both are cycled to MIB, and fall back to seeded synthetic data
# where the machine has none. Random bytes and letters only are seeded. The text corpus is
# also measured at four times MIB, to show that time grows linearly and memory does not.
# Times are medians of RUNS rounds in which the commands of one corpus take turns (see
# time_commands); peak memory is the kernel's count for one run.
set -eu
build=${1:?usage: bench/run.sh BUILD_DIR [MIB] [RUNS] [CHART]}
mib=${2:-64}
runs=${3:-7}
chart=${4:-$(dirname "$0")/results.svg}
file_mibs=${5-64 256 1024}
files_chart=${chart%.svg}-files.svg
bytes=$((mib * 1024 * 1024))
corpora=$build/bench-corpora
mkdir -p "$corpora"
gen=$build/bench/corpus_gen
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (Debian package hyperfine)" >&2; exit 1; }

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

program=$(realpath "$build/letterruns")
model=$(realpath "$build/tests/letterruns_model")
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Median seconds of each command, in the order given, one per line. The commands take turns:
# each round is one hyperfine invocation that warms each command up once and then times it
# once, so that a slow spell of this shared machine falls on all of them alike. This machine
# evicts file pages idle for about a minute: each round first reads the corpus named in
# $warm_file, and each command's warm-up run reads it again right before its timed run.
warm_file=
time_commands() {
    local round count=$#
    for ((round = 0; round < runs; round++)); do
        [ -z "$warm_file" ] || cat "$warm_file" >/dev/null
        hyperfine --style none --warmup 1 --runs 1 --export-csv "$results/round.csv" "$@" >/dev/null
        tail -n +2 "$results/round.csv" | awk -F, '{ print NR, $2 }' >>"$results/rounds"
    done
    for ((i = 1; i <= count; i++)); do
        awk -v i="$i" '$1 == i { print $2 }' "$results/rounds" | sort -g |
            awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
    done
    rm -f "$results/rounds"
}
megabytes_per_second() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1e6 / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

tr_command="LC_ALL=C tr -c 'A-Za-z\\200-\\377' '\\n'"
echo "letterruns kernel: $("$build/bench/kernel_name"); median of $runs interleaved rounds (hyperfine, one warm-up and one timed run of each command per round)"
echo
echo "Standard output and error on /dev/null:"
echo
echo "| corpus | cat MB/s | letterruns MB/s | model MB/s | tr MB/s | letterruns / cat | model / cat | tr / cat | letterruns peak RSS KiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
: >"$results/chart.dat"
for name in text-${mib}MiB binaries-${mib}MiB random-${mib}MiB letters-${mib}MiB text-$((mib * 4))MiB; do
    file=$corpora/$name
    size=$(stat -c %s "$file")
    warm_file=$file
    mapfile -t t < <(time_commands \
        "cat < $file" "$program < $file 2>/dev/null" "$model < $file 2>/dev/null" "$tr_command < $file")
    rss=$("$build/bench/peak_memory" "$file" "$program")
    echo "| $name | $(megabytes_per_second "$size" "${t[0]}") | $(megabytes_per_second "$size" "${t[1]}") | $(megabytes_per_second "$size" "${t[2]}") | $(megabytes_per_second "$size" "${t[3]}") | $(ratio "${t[0]}" "${t[1]}") | $(ratio "${t[0]}" "${t[2]}") | $(ratio "${t[0]}" "${t[3]}") | $rss |"
    echo "$name $(ratio "${t[0]}" "${t[1]}") $(ratio "${t[0]}" "${t[3]}") $(ratio "${t[0]}" "${t[2]}")" >>"$results/chart.dat"
done

echo
echo "Standard output through a pipe into cat > /dev/null, against cat | cat (ratio above 1: faster than the pipeline of cats):"
echo
echo "| corpus | cat \\| cat MB/s | letterruns \\| cat MB/s | letterruns \\| cat / cat \\| cat |"
echo "|---|---:|---:|---:|"
: >"$results/pipeline.dat"
for name in text-${mib}MiB binaries-${mib}MiB random-${mib}MiB letters-${mib}MiB; do
    file=$corpora/$name
    size=$(stat -c %s "$file")
    warm_file=$file
    mapfile -t t < <(time_commands "cat < $file | cat > /dev/null" \
        "$program < $file 2>/dev/null | cat > /dev/null")
    echo "| $name | $(megabytes_per_second "$size" "${t[0]}") | $(megabytes_per_second "$size" "${t[1]}") | $(ratio "${t[0]}" "${t[1]}") |"
    echo "$name $(ratio "${t[0]}" "${t[1]}")" >>"$results/pipeline.dat"
done

echo
echo "Files for the parallel reader ($(nproc) CPUs here): all CPUs, and one CPU (taskset -c 0); ratios to cat; the pipeline column is letterruns | cat against cat | cat, with all CPUs:"
echo
echo "| corpus | cat MB/s | all CPUs MB/s | one CPU MB/s | all / cat | one / cat | pipeline all / cat \\| cat | peak RSS all KiB | peak RSS one KiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
: >"$results/files.dat"
for file_mib in $file_mibs; do
    file_bytes=$((file_mib * 1024 * 1024))
    cycle "$file_bytes" "$corpora/text-${mib}MiB" >"$corpora/text-file"
    cycle "$file_bytes" "$corpora/binaries-${mib}MiB" >"$corpora/binaries-file"
    "$gen" random_bytes 2 "$file_bytes" >"$corpora/random-file"
    "$gen" letters_only 2 "$file_bytes" >"$corpora/letters-file"
    for kind in text binaries random letters; do
        file=$corpora/$kind-file
        name=$kind-${file_mib}MiB
        warm_file=$file
        mapfile -t t < <(time_commands "cat < $file" "$program < $file 2>/dev/null" \
            "taskset -c 0 $program < $file 2>/dev/null" "cat < $file | cat > /dev/null" \
            "$program < $file 2>/dev/null | cat > /dev/null")
        rss_all=$("$build/bench/peak_memory" "$file" "$program")
        rss_one=$("$build/bench/peak_memory" "$file" taskset -c 0 "$program")
        echo "| $name | $(megabytes_per_second "$file_bytes" "${t[0]}") | $(megabytes_per_second "$file_bytes" "${t[1]}") | $(megabytes_per_second "$file_bytes" "${t[2]}") | $(ratio "${t[0]}" "${t[1]}") | $(ratio "${t[0]}" "${t[2]}") | $(ratio "${t[3]}" "${t[4]}") | $rss_all | $rss_one |"
        echo "$name $(ratio "${t[0]}" "${t[1]}") $(ratio "${t[0]}" "${t[2]}")" >>"$results/files.dat"
    done
    rm -f "$corpora"/*-file
done
warm_file=

# The Windows x64 program under Wine, where the build has it (ctest or the cross_builds target
# makes it): one thread against all CPUs on a 1 GiB text file, side by side. Wine's figures, not
# Windows': Wine reads a file at an offset with pread, and its threads and file system are not
# Windows'.
windows_program=$build/windows-x64/letterruns.exe
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ -f "$windows_program" ] && [ -x "$wine" ]; then
    export WINEPREFIX=${WINEPREFIX:-$(realpath "$build")/wineprefix} WINEDEBUG=-all
    # One server for all the runs, gone a minute after the last.
    "$wineserver" -p60 </dev/null >/dev/null 2>&1 || true  # already up
    [ -d "$WINEPREFIX/drive_c" ] || "$wine" wineboot --init </dev/null >/dev/null 2>&1
    file=$corpora/text-wine
    file_bytes=$((1024 * 1024 * 1024))
    cycle "$file_bytes" "$corpora/text-${mib}MiB" >"$file"
    warm_file=$file
    mapfile -t t < <(time_commands "cat < $file" "$wine $windows_program < $file 2>/dev/null" \
        "taskset -c 0 $wine $windows_program < $file 2>/dev/null")
    warm_file=
    rm -f "$file"
    echo
    echo "Wine's figures, not Windows': the Windows x64 program under Wine on a 1 GiB text file, all CPUs and one (taskset -c 0); standard output on /dev/null:"
    echo
    echo "| corpus | cat MB/s | Wine, all CPUs MB/s | Wine, one CPU MB/s | all / one |"
    echo "|---|---:|---:|---:|---:|"
    echo "| text-1024MiB | $(megabytes_per_second "$file_bytes" "${t[0]}") | $(megabytes_per_second "$file_bytes" "${t[1]}") | $(megabytes_per_second "$file_bytes" "${t[2]}") | $(ratio "${t[2]}" "${t[1]}") |"
else
    echo
    echo "No Wine row: $windows_program or wine64 is missing (Debian packages g++-mingw-w64-x86-64 wine64)"
fi

# A bar chart of ratios to cat: bar_chart OUTPUT WIDTH TITLE YRANGE LINE XTICS PLOT, with a
# dashed line at LINE (a target or cat itself).
bar_chart() {
    gnuplot <<PLOT
set terminal svg size $2,400 font "sans,12" background rgb "white"
set output "$1"
set title "$3"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set yrange $4
set grid ytics
set key outside below horizontal
set xtics nomirror noenhanced $6
set arrow from graph 0, first $5 to graph 1, first $5 nohead dashtype 2 lc rgb "#c03030"
set label "$5" at graph 1.01, first $5 tc rgb "#c03030"
plot $7
PLOT
}

if command -v gnuplot >/dev/null; then
    bar_chart "$chart" 760 \
        "Throughput as a fraction of cat's, standard output on /dev/null (higher is better)" \
        "[0:1.1]" 0.8 "" "\"$results/chart.dat\" using 2:xtic(1) title \"letterruns\" lc rgb \"#2060b0\", \"\" using 3 title \"tr\" lc rgb \"#a0a0a0\", \"\" using 4 title \"model\" lc rgb \"#e0a040\""
    bar_chart "$files_chart" 900 \
        "Files: throughput as a fraction of cat's, standard output on /dev/null (higher is better)" \
        "[0:*]" 1 "rotate by -30" "\"$results/files.dat\" using 2:xtic(1) title \"letterruns, all CPUs\" lc rgb \"#2060b0\", \"\" using 3 title \"letterruns, one CPU\" lc rgb \"#80b0e0\""
    echo
    echo "charts: $chart $files_chart"
else
    echo
    echo "gnuplot is not installed (Debian package gnuplot-nox): no chart drawn"
fi
