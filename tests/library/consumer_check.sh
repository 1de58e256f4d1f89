#!/bin/sh
# Installs the build into a scratch prefix, builds two consumers against it once through its
# CMake package and once through pkg-config, and a third, with fixed buffers, statically linked
# from C through pkg-config --static; runs the differential test on all five: each must write
# what the letterruns program writes.
#   consumer_check.sh BUILD_DIR PROGRAM_TESTS MODEL
set -eu
build=$1 program_tests=$2 model=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "== find_package(letterruns 1 CONFIG REQUIRED)"
cmake -S "$here/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$scratch/cmake" >/dev/null

echo "== pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs letterruns)
libdir=$(pkg-config --variable=libdir letterruns)
mkdir -p "$scratch/pc"
# shellcheck disable=SC2086
cc -O2 -o "$scratch/pc/stream_consumer" "$here/consumer/stream_consumer.c" $flags \
    -Wl,-rpath,"$libdir"
# shellcheck disable=SC2086
c++ -std=c++20 -O2 -o "$scratch/pc/part_consumer" "$here/consumer/part_consumer.cpp" $flags \
    -Wl,-rpath,"$libdir"

# A C program linked statically: the library's C++ runtime comes from Libs.private.
# shellcheck disable=SC2046
cc -static -O2 -o "$scratch/pc/fixed_consumer" "$here/consumer/fixed_consumer.c" \
    $(pkg-config --static --cflags --libs letterruns)

for consumer in "$scratch/cmake/stream_consumer" "$scratch/cmake/part_consumer" \
    "$scratch/pc/stream_consumer" "$scratch/pc/part_consumer" "$scratch/pc/fixed_consumer"; do
    echo "== $consumer"
    "$program_tests" --program="$consumer" --model="$model" --seeds=80 \
        --gtest_filter='differential.program_matches_model_from_files_and_pipes' --gtest_brief=1
done
