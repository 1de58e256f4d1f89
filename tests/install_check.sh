#!/bin/sh
# Installs the build into a scratch prefix and checks what a user gets there.
set -eu
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/letterruns"
test "$(printf 'Hello, World!' | "$prefix/bin/letterruns")" = "Hello
World"
page=$prefix/share/man/man1/letterruns.1
test -f "$page"
if command -v man >/dev/null 2>&1; then
    rendered=$(MANWIDTH=80 man -l "$page" 2>&1)
    for heading in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
        printf '%s\n' "$rendered" | grep -q "^$heading" || {
            echo "manual page lacks $heading"
            exit 1
        }
    done
    # The page's footer names the version; the project's version moves on without it otherwise.
    printf '%s\n' "$rendered" | tail -n 1 | grep -q "^letterruns $version " || {
        echo "manual page's footer is not of letterruns $version:"
        printf '%s\n' "$rendered" | tail -n 1
        exit 1
    }
else
    echo "man is not installed: the page's rendering was not checked"
fi
# The Python package, where it was built, with its type stubs and the mark that says so.
package=$prefix/lib/python3/dist-packages/letterruns
if [ -d "$package" ]; then
    for typed in py.typed __init__.pyi _letterruns.pyi; do
        test -f "$package/$typed" || { echo "the installed package has no $typed"; exit 1; }
    done
fi
echo "install layout ok"
