#!/bin/sh
# Reads a Windows program's version resource back: its strings are UTF-16, each name followed
# by its value.
#   windows_version_check.sh EXE VERSION
set -eu
exe=$1 version=$2
found=$(strings -e l "$exe" | tr '\n' '|')
for pair in "ProductName|letterruns" "FileVersion|$version" "ProductVersion|$version" \
    "OriginalFilename|letterruns.exe" "FileDescription|Extracts runs of letters" \
    "LegalCopyright|Copyright (c) 2026 the letterruns developers. MIT License."; do
    case "|$found" in
        *"|$pair"*) ;;
        *) echo "$exe: version resource lacks $pair"; exit 1 ;;
    esac
done
echo "$exe: version resource of letterruns $version"
