#!/bin/sh
# `cmake --install` of a build that made the program alone (the README's quick start) must stop
# before it makes anything under the prefix, and say what to build.
set -eu
source=$1
generator=$2
compiler=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$source" -B "$scratch/build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DLETTERRUNS_BUILD_TESTS=OFF -DLETTERRUNS_CROSS_SUITES=OFF >/dev/null
cmake --build "$scratch/build" --target letterruns >/dev/null
if cmake --install "$scratch/build" --prefix "$scratch/prefix" >"$scratch/log" 2>&1; then
    echo "the install of the program alone went ahead"
    exit 1
fi
# CMake wraps the message's lines.
tr -s ' \n' '  ' <"$scratch/log" | grep -q "build everything first: cmake --build" || {
    cat "$scratch/log"
    exit 1
}
if [ -e "$scratch/prefix" ]; then
    echo "the refused install made:"
    find "$scratch/prefix"
    exit 1
fi
echo "install of the program alone refused, nothing made"
