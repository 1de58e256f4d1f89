#!/bin/sh
# The package as pip users get it: builds the sdist and the wheel from the sdist (python -m
# build, in build isolation, with the build's packages pinned), checks what they hold, installs
# the wheel into a fresh virtual environment and runs the Python tests there against the
# installed package, then the Dask command through its script and through python -m.
#   wheel_check.sh PYTHON SOURCE PROGRAM CORPUS_GEN MODEL WIDE_MODEL
# PYTHON's own packages (Debian's distributed, pytest, mypy) show in the environment.
set -eu
# Full paths: the tests run in a scratch folder, away from the source tree's package.
python=$1 source=$(realpath "$2") program=$(realpath "$3")
export LETTERRUNS_PROGRAM="$program" LETTERRUNS_CORPUS_GEN="$(realpath "$4")"
export LETTERRUNS_MODEL="$(realpath "$5")" LETTERRUNS_WIDE_MODEL="$(realpath "$6")"
export PYTHONDONTWRITEBYTECODE=1
export PIP_CONSTRAINT="$source/.ci/python-constraints.txt"
unset PYTHONPATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$@"; exit 1; }
took() { echo "$1: $(($(date +%s) - $2)) s"; }

# From the tracked files alone, as they are in the working tree: the source folder also holds
# build folders and web/test/node_modules, which the build backend walks file by file (minutes).
tree=$source
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    tree=$scratch/source
    mkdir "$tree"
    git -C "$source" ls-files -z | tar -C "$source" --null -T - -cf - | tar -xf - -C "$tree"
fi
started=$(date +%s)
"$python" -m build --outdir "$scratch/dist" "$tree" >"$scratch/log" 2>&1 || {
    tail -40 "$scratch/log"
    fail "python -m build failed"
}
took "sdist and wheel built" "$started"
sdist=$(ls "$scratch"/dist/letterruns-*.tar.gz)
wheel=$(ls "$scratch"/dist/letterruns-*.whl)
echo "built $(basename "$sdist") $(basename "$wheel")"
sdist_files=$(tar -tzf "$sdist")
wheel_files=$("$python" -m zipfile -l "$wheel")
for file in pyproject.toml CMakeLists.txt .ci/python-constraints.txt python/letterruns/py.typed \
    python/letterruns/_letterruns.pyi python/letterruns/distributed/__main__.py; do
    echo "$sdist_files" | grep -q "^letterruns-[^/]*/$file$" || fail "the sdist has no $file"
done
for file in py.typed __init__.pyi _letterruns.pyi distributed/__main__.py '_letterruns\..*\.so'; do
    echo "$wheel_files" | grep -q "^letterruns/$file " || fail "the wheel has no letterruns/$file"
done

started=$(date +%s)
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q --no-index "$wheel" ||
    fail "pip could not install the wheel"
took "installed into a fresh venv" "$started"
cd "$scratch"
installed=$("$scratch/venv/bin/python" -c 'import letterruns; print(letterruns.__file__)')
case $installed in
"$scratch/venv/"*) echo "letterruns imports from $installed" ;;
*) fail "letterruns imports from $installed, not from the venv" ;;
esac

# The suite that tests the module and its types (mypy --strict, stubtest); the Dask suites
# run against the build folder, and the installed command is run below.
started=$(date +%s)
"$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider \
    --ignore-glob="$source/python/tests/test_distributed*.py" "$source/python/tests"
took "python tests against the installed package" "$started"

printf 'Hello, World! abc123defg_hij\n' >"$scratch/sample"
head -c 300000 "$program" >>"$scratch/sample"
"$program" <"$scratch/sample" >"$scratch/expected.lines" 2>"$scratch/expected.progress"
for command in "$scratch/venv/bin/letterruns-distributed" \
    "$scratch/venv/bin/python -m letterruns.distributed"; do
    rm -rf "$scratch/out"
    $command --output "$scratch/out" "$scratch/sample" >/dev/null ||
        fail "$command failed"
    for kind in lines progress; do
        cmp -s "$scratch/out/sample.$kind" "$scratch/expected.$kind" ||
            fail "$command wrote another sample.$kind than the program's"
    done
    echo "$command: the program's output"
done
