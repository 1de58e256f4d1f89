#!/bin/sh
# Builds the wheel offline from this tree (Debian's python3-build and setuptools, no package
# index), unpacks it into a scratch folder and checks that the module in it imports and scans.
#   wheel_check.sh PYTHON PROGRAM
set -eu
python=$1 program=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m build --no-isolation --wheel --outdir "$scratch/dist" "$here" >"$scratch/log" 2>&1 || {
    tail -40 "$scratch/log"
    exit 1
}
for made in build letterruns.egg-info; do
    [ ! -e "$here/$made" ] || { echo "the build left $here/$made in the source tree"; exit 1; }
done
wheel=$(ls "$scratch"/dist/letterruns-*.whl)
echo "built $(basename "$wheel")"
"$python" -m zipfile -e "$wheel" "$scratch/site"
for typed in py.typed __init__.pyi _letterruns.pyi; do
    [ -f "$scratch/site/letterruns/$typed" ] || { echo "the wheel has no letterruns/$typed"; exit 1; }
done
[ -f "$scratch/site/letterruns/distributed/__main__.py" ] || {
    echo "the wheel has no letterruns.distributed package"
    exit 1
}
sample='Hello, World! abc123defg_hij'
expected=$(printf '%s' "$sample" | "$program")
got=$(cd / && PYTHONPATH="$scratch/site" "$python" -c \
    'import letterruns, sys; sys.stdout.buffer.write(letterruns.extract(sys.argv[1].encode()))' \
    "$sample")
[ "$got" = "$expected" ] || { echo "the wheel's module wrote '$got', not '$expected'"; exit 1; }
echo "the wheel's module matches the program"
