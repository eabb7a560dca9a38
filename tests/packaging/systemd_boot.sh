#!/bin/sh
# The kestd package under a real systemd:   systemd_boot.sh OUT WORK
# OUT holds the built kestd_*.deb (build_packages.sh); WORK is emptied and receives the
# container's results, its journal excerpts and its console.
#
# A Debian 12 root (debootstrap minbase, systemd, dbus and what kestd depends on) is made once
# and kept outside the tree, in ${KEST_NSPAWN_CACHE:-${XDG_CACHE_HOME:-~/.cache}/kestdb}; it is
# made again when missing, and a new one when the package's dependencies change. Every run
# boots it with systemd as PID 1 (systemd-nspawn --boot; --keep-unit and --register=no so the
# machine's own init need not be systemd) on a throw-away overlay, without network, and runs
# systemd_checks.sh there as a service: install, TLS, a backup, the backup timer through a
# reinstall and an upgrade, restart after a kill, ADMIN.md's restore done twice, remove, purge
# and install again (see that script).
#   KEST_DEBIAN_MIRROR    the mirror debootstrap uses (default: the first Debian one in apt's
#                         sources, else deb.debian.org)
#   KEST_NSPAWN_TIMEOUT   seconds the booted container may take (default 300)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$1" && pwd)
work=$2
suite=bookworm
start=$(date +%s)

say() { echo "systemd_boot: $*"; }
die() {
    echo "systemd_boot: FAIL: $*" >&2
    exit 1
}

# The test command may be run by a user with sudo rather than by root: go on as root then.
if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        exec sudo -n --preserve-env=KEST_NSPAWN_CACHE,KEST_DEBIAN_MIRROR,KEST_NSPAWN_TIMEOUT \
            XDG_CACHE_HOME="${XDG_CACHE_HOME:-$HOME/.cache}" sh "$0" "$@"
    fi
    die "booting a container needs root or sudo without a password (systemd-nspawn, debootstrap)"
fi
for tool in systemd-nspawn debootstrap dpkg-deb flock; do
    command -v "$tool" >/dev/null || die "$tool is missing (sh scripts/install-deps.sh)"
done

set -- "$out"/kestd_*.deb
[ $# = 1 ] && [ -f "$1" ] || die "expected one kestd_*.deb in $out, found: $*"
deb=$1
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)

# ---- the cached root ---------------------------------------------------------------------
# Package names from the Depends line: the first of each alternative, without versions.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//' |
    tr -d ' ' | grep -v '^$' || true)
packages=$(printf '%s\n' systemd systemd-sysv dbus $depends | sort -u | tr '\n' ',' |
    sed 's/,$//')

mirror=${KEST_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
    # The first URI of a source for $suite that is not the security archive.
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v s="$suite" '
        /^URIs:/ { uri = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) ok = 1 }
        /^$/ { if (ok && uri !~ /security/) { print uri; exit } ok = 0; uri = "" }
        END { if (ok && uri !~ /security/) print uri }' | head -n 1)
fi
if [ -z "$mirror" ]; then
    mirror=$(awk -v s="$suite" '$1 == "deb" && $3 == s { print $2; exit }' \
        /etc/apt/sources.list 2>/dev/null || true)
fi
mirror=${mirror:-http://deb.debian.org/debian}

cache=${KEST_NSPAWN_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/kestdb}
# One root per set of packages, so a run of another tree with other dependencies neither
# waits for nor replaces the root this one boots. A run holds its root's lock shared while it
# boots it, and exclusively while it makes it; a root no run holds is removed when another
# one is made.
key=$(printf '%s\n' "$packages" | sha256sum | cut -c 1-12)
root="$cache/$suite-$arch-$key"
mkdir -p "$cache"
exec 9>"$root.lock"
flock -s 9
[ -f "$root/etc/kestdb-test-root" ] || flock 9
if [ ! -f "$root/etc/kestdb-test-root" ]; then
    say "making the $suite root in $root from $mirror with: $packages"
    t0=$(date +%s)
    rm -rf "$root"
    if ! debootstrap --variant=minbase --arch="$arch" --include="$packages" "$suite" "$root" \
        "$mirror" >"$root.log" 2>&1; then
        tail -n 30 "$root.log" >&2
        rm -rf "$root"
        die "debootstrap failed; the whole log: $root.log"
    fi
    rm -f "$root"/var/cache/apt/archives/*.deb
    printf '%s\n' "$packages" >"$root/etc/kestdb-test-root"
    say "debootstrap took $(($(date +%s) - t0)) s"
    for other in "$cache/$suite-$arch"-*.lock; do
        [ "$other" = "$root.lock" ] && continue
        (
            flock -xn 8 || exit 0
            rm -rf "${other%.lock}" "${other%.lock}.log" "$other"
        ) 8>>"$other"
    done
else
    say "using the cached root $root"
fi
flock -s 9

# ---- this run's files --------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$work/debs" "$work/out" "$work/repack"
work=$(cd "$work" && pwd)
# Run through sudo, the files left behind belong to the user who ran the tests.
if [ -n "${SUDO_UID:-}" ]; then
    trap 'chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$work" 2>/dev/null || true' EXIT
fi
cp "$deb" "$work/debs/kestd-current.deb"
# An upgrade: the same package under a higher version.
upgraded="$version+pkgtest1"
dpkg-deb -R "$deb" "$work/repack/kestd"
sed -i "s/^Version: .*/Version: $upgraded/" "$work/repack/kestd/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/repack/kestd" "$work/debs/kestd-upgrade.deb" >/dev/null
rm -rf "$work/repack"
printf 'KEST_VERSION=%s\nKEST_UPGRADED=%s\n' "$version" "$upgraded" >"$work/debs/versions"

limit=${KEST_NSPAWN_TIMEOUT:-300}
# The checks run as a service once the system is up; their end powers the container off,
# whether they pass or fail. Stopped at a time-out, they leave the journal behind.
cat >"$work/kestd-checks.service" <<EOF
[Unit]
Description=Checks of the kestd package
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff

[Service]
Type=simple
ExecStart=/bin/sh /check/systemd_checks.sh
ExecStopPost=/bin/sh -c '[ -f /out/status ] || journalctl -b --no-pager -n 120 >/out/journal.txt'
RuntimeMaxSec=$((limit - 30))
StandardOutput=append:/out/checks.log
StandardError=append:/out/checks.log
EOF

# ---- boot --------------------------------------------------------------------------------
say "booting with systemd as PID 1 (at most $limit s)"
t0=$(date +%s)
rc=0
SYSTEMD_COLORS=0 timeout -k 15 "$limit" systemd-nspawn --boot --register=no --keep-unit --quiet \
    --volatile=overlay --private-network --console=read-only \
    --machine="kestd-pkgtest-$$" -D "$root" --setenv=SYSTEMD_COLORS=0 \
    --bind-ro="$work/debs:/debs" \
    --bind-ro="$here/systemd_checks.sh:/check/systemd_checks.sh" \
    --bind-ro="$work/kestd-checks.service:/etc/systemd/system/kestd-checks.service" \
    --bind="$work/out:/out" \
    systemd.wants=kestd-checks.service >"$work/console.log" 2>&1 </dev/null || rc=$?
say "the container ran $(($(date +%s) - t0)) s (systemd-nspawn exit status $rc)"

# ---- results -----------------------------------------------------------------------------
[ -f "$work/out/results" ] && cat "$work/out/results"
status=$(cat "$work/out/status" 2>/dev/null || echo none)
if [ "$status" != 0 ]; then
    if [ "$status" = none ]; then
        echo "--- the checks did not finish; the container's console (last 40 lines):" >&2
        tail -n 40 "$work/console.log" >&2
        [ -f "$work/out/checks.log" ] && tail -n 20 "$work/out/checks.log" >&2
    fi
    if [ -f "$work/out/journal.txt" ]; then
        echo "--- the container's journal (excerpt):" >&2
        cat "$work/out/journal.txt" >&2
    fi
    die "the kestd package under systemd (everything is in $work)"
fi
say "all checks passed in $(($(date +%s) - start)) s"
