#!/bin/sh
# Checks a Windows build's file: its format, that it is a console program, and that it needs
# no DLL but KERNEL32.dll and msvcrt.dll.
#   windows_binary_check.sh OBJDUMP EXE FORMAT
set -eu
objdump=$1 exe=$2 format=$3
headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q "file format $format" || { echo "$exe: not $format"; exit 1; }
echo "$headers" | grep -q "Subsystem.*(Windows CUI)" || { echo "$exe: not a console program"; exit 1; }
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$dlls" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "$exe imports: $dlls"
    exit 1
fi
echo "$exe: $format console program importing $dlls"
