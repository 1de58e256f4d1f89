#!/bin/bash
# The README's quick start on a fresh Debian 12 root, as root without sudo and then as a user
# with sudo, and the README's test command there with only the quick start's packages and
# GoogleTest. Needs root, debootstrap and Debian's archive; not run by ctest.
#   bash tests/fresh_root_check.sh [ROOT]
# ROOT is made with `debootstrap --variant=minbase bookworm` unless it holds one already. The
# clone is of this repository's committed HEAD.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$(mktemp -d /var/tmp/letterruns-root.XXXXXX)}
[ -d "$root/etc" ] || debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -rf "$root/srv/letterruns.git" "$root/root/letterruns" "$root/home/newcomer/letterruns"
git clone -q --bare "$source" "$root/srv/letterruns.git"
grep -q " $(hostname)\$" "$root/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
trap 'umount -R "$root/dev"; umount "$root/sys" "$root/proc"' EXIT

# A README block: the first ```sh block after the heading named.
block() {
    awk -v heading="## $1" '$0 == heading { found = 1 } found && /^```sh$/ { on = 1; next }
        on && /^```$/ { exit } on' "$source/README.md"
}
quick_start=$(block "Quick start" | sed 's|REPOSITORY|/srv/letterruns.git|')
tests=$(block "Tests and changing the code")
expected=$'GENERAL\nPUBLIC\nLICENSE\nVersion'
in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb "$@" </dev/null
}

echo "== the quick start as root, no sudo"
# As a newcomer pastes it: each line runs whatever the one before did.
got=$(in_root bash -c "cd /root && $quick_start" | tail -n 4)
[ "$got" = "$expected" ] || { echo "the quick start as root printed: $got"; exit 1; }

echo "== the quick start as a user with sudo"
in_root apt-get install -y -q --no-install-recommends sudo >/dev/null
# The clone's source stands in for the repository's address: root's, which git would refuse
# to another user.
in_root sh -c 'id newcomer >/dev/null 2>&1 || useradd -m newcomer
    echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer
    git config --system --replace-all safe.directory /srv/letterruns.git'
got=$(in_root su newcomer -c "bash -c 'cd ~ && $quick_start'" | tail -n 4)
[ "$got" = "$expected" ] || { echo "the quick start as a user printed: $got"; exit 1; }

echo "== the README's test command as root, with GoogleTest"
in_root apt-get install -y -q --no-install-recommends libgtest-dev >/dev/null
in_root bash -euo pipefail -c "cd /root/letterruns && $tests"
echo "fresh root check passed: $root"
