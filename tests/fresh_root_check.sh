#!/bin/bash
# What a newcomer meets on a fresh Debian 12 root, through the README's own lines, so that the
# two cannot drift apart. As root, in one shell as pasted: the quick start, the README's
# examples, the test command and the install line. Then as a user with sudo: the quick start,
# the examples and the install line. Needs root, debootstrap and Debian's archive; 9 minutes
# on 2 CPUs (debootstrap's 1.3 of them), so neither ctest nor CI runs it.
#   bash tests/fresh_root_check.sh [ROOT]
# ROOT is made with `debootstrap --variant=minbase bookworm` unless it holds one already. The
# clone is of this repository's committed HEAD.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$(mktemp -d /var/tmp/letterruns-root.XXXXXX)}
start=$SECONDS
[ -d "$root/etc" ] || debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
echo "== the root is ready after $((SECONDS - start)) s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -rf "$root/srv/letterruns.git" "$root/root/letterruns" "$root/home/newcomer/letterruns"
git clone -q --bare "$source" "$root/srv/letterruns.git"
grep -qs " $(hostname)\$" "$root/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
trap 'umount -R "$root/dev"; umount "$root/sys" "$root/proc"' EXIT

# The README's text between a heading named and the next one.
section() {
    awk -v heading="## $1" '/^## / { on = ($0 == heading); next } on' "$source/README.md"
}
# The first ```sh block of a README section that holds a pattern.
block() {
    section "$1" | awk -v pattern="$2" '/^```sh$/ { on = 1; text = ""; next }
        on && /^```$/ { on = 0; if (index(text, pattern)) { printf "%s", text; exit } }
        on { text = text $0 "\n" }'
}
quick_start=$(block "Quick start" "git clone" | sed 's|REPOSITORY|/srv/letterruns.git|')
tests=$(block "Tests and changing the code" "ctest")
install=$(block "Install and packages" "cmake --install")
expected=$'GENERAL\nPUBLIC\nLICENSE\nVersion'

# Every `console` example of the README as shell lines that say whether it printed what the
# README shows after it.
examples() {
    local command="" output="" line
    emit() {
        [ -n "$command" ] || return 0
        printf 'got=$(%s)\n' "$command"
        printf '[ "$got" = %q ] && echo "example ok:" %q || echo "example FAILED:" %q\n' \
            "${output%$'\n'}" "$command" "$command"
    }
    while IFS= read -r line; do
        if [[ $line == '$ '* ]]; then
            emit
            command=${line#'$ '}
            output=""
        else
            output+="$line"$'\n'
        fi
    done < <(awk '/^```console$/ { on = 1; next } on && /^```$/ { on = 0 } on' "$source/README.md")
    emit
}

# One shell, as a newcomer pastes the blocks one after the other; a line with the status and
# the time after each.
session() {
    printf 'cd ~\n%s\necho "== quick start: status $?, ${SECONDS} s"\n' "$quick_start"
    examples
    for name in "$@"; do
        printf '%s\necho "== %s: status $?, ${SECONDS} s"\n' "${!name}" "$name"
    done
}
in_root() {
    chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
        "$@" </dev/null
}
log=$(mktemp)
# Each check of a session's log: the quick start's last four lines, every example, and the
# status of each block named.
check() {
    local who=$1 name
    shift
    got=$(sed -n '/^== quick start: /q; p' "$log" | tail -n 4)
    [ "$got" = "$expected" ] || { echo "the quick start $who printed: $got"; exit 1; }
    ! grep '^example FAILED:' "$log" || { echo "an example failed $who"; exit 1; }
    for name in quick_start "$@"; do
        grep -q "^== ${name/_/ }: status 0," "$log" || { echo "$name failed $who"; exit 1; }
    done
}

echo "== as root, no sudo: the quick start, the examples, the test command, the install line"
in_root bash -c "$(session tests install)" 2>&1 | tee "$log"
check "as root" tests install
# An installed program, in a new shell.
got=$(in_root bash -c 'letterruns < /usr/share/common-licenses/GPL-3 2>/dev/null | head -4')
[ "$got" = "$expected" ] || { echo "the installed program printed: $got"; exit 1; }
grep '^== \|^Skipped, and why:\|^  [a-z0-9_]*: ' "$log"

echo "== as a user with sudo: the quick start, the examples, the install line"
in_root apt-get install -y -q --no-install-recommends sudo >/dev/null
# The clone's source stands in for the repository's address: root's, which git would refuse
# to another user.
in_root sh -c 'id newcomer >/dev/null 2>&1 || useradd -m newcomer
    echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer
    git config --system --replace-all safe.directory /srv/letterruns.git'
in_root su newcomer -s /bin/bash -c "$(session install)" 2>&1 | tee "$log"
check "as a user" install
grep '^== ' "$log"
rm -f "$log"
echo "fresh root check passed in $((SECONDS - start)) s: $root"
