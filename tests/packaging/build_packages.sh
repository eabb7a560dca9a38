#!/bin/sh
# Builds the Debian packages kestd and kestcrm from a clean copy of the source tree and unpacks
# them for the packaging tests:   build_packages.sh SOURCE_TREE OUT
# OUT ends up holding the .debs, build.log and root-kestd/, root-kestcrm/ (dpkg-deb -x).
# The copy holds the files git knows (committed or new, minus ignored ones), so nothing from a
# developer's build folders can leak into a package. OUT is emptied first.
set -eu
src=$(cd "$1" && pwd)
out=$2

rm -rf "$out"
mkdir -p "$out/src/kestdb"
tree="$out/src/kestdb"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$src" ls-files -z --cached --others --exclude-standard |
        tar -C "$src" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$tree" -xf -
else
    tar -C "$src" --exclude='./build*' --exclude='./.git' --exclude='./obj-*' -cf - . |
        tar -C "$tree" -xf -
fi
test -f "$tree/debian/rules" || { echo "no debian/rules in the copy of $src" >&2; exit 1; }

# ccache when the caller has a cache (CCACHE_DIR set); the package build compiles kestd and
# kestcrm only, without tests and benchmarks.
if [ -n "${CCACHE_DIR:-}" ] && [ -x /usr/bin/ccache ]; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$out}"
fi
jobs=${KEST_JOBS:-2}
start=$(date +%s)
if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1); then
    tail -n 60 "$out/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log: $out/build.log" >&2
    exit 1
fi
echo "packages built in $(($(date +%s) - start)) s"

for pkg in kestd kestcrm; do
    deb=$(ls "$out"/src/${pkg}_*.deb)
    mv "$deb" "$out/"
    dpkg-deb -x "$out/$(basename "$deb")" "$out/root-$pkg"
done
mv "$out"/src/*.changes "$out"/src/*.buildinfo "$out/" 2>/dev/null || true
rm -f "$out"/src/*-dbgsym_*.deb
ls "$out"/*.deb
