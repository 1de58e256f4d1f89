#!/bin/sh
# Reads a Windows program's version resource back with the resource compiler that built it,
# which prints the VERSIONINFO block as resource-script text, and checks its fields by name.
#   windows_version_check.sh WINDRES EXE VERSION
set -eu
windres=$1 exe=$2 version=$3
script=$("$windres" --input-format=coff --output-format=rc -i "$exe" -O rc) || {
    echo "$exe: no resources could be read"
    exit 1
}
fail() {
    echo "$exe: $1"
    exit 1
}

# The numbers: "FILEVERSION 1,0,0,0" in whatever spacing windres prints.
numbers=$(printf '%s' "$version" | sed 's/\./,/g'),0
for field in FILEVERSION PRODUCTVERSION; do
    found=$(printf '%s\n' "$script" | sed -n "s/^ *$field  *//p" | tr -d ' \r')
    [ "$found" = "$numbers" ] || fail "$field is '$found', not '$numbers'"
done

# The strings: VALUE "Name", "text" (windres may add the terminating \000 to the text).
for pair in "ProductName=letterruns" "FileVersion=$version" "ProductVersion=$version" \
    "OriginalFilename=letterruns.exe" "InternalName=letterruns" \
    "FileDescription=Extracts runs of letters from any byte stream" \
    "CompanyName=the letterruns developers" \
    "LegalCopyright=Copyright (c) 2026 the letterruns developers. MIT License."; do
    name=${pair%%=*} expected=${pair#*=}
    found=$(printf '%s\n' "$script" |
        sed -n "s/^ *VALUE \"$name\", *\"\(.*\)\" *\$/\1/p" | sed 's/\\000$//')
    [ "$found" = "$expected" ] || fail "$name is '$found', not '$expected'"
done
echo "$exe: version resource of letterruns $version"
