#!/bin/sh
# Checks the files of the unpacked packages (see build_packages.sh):
#   check_files.sh OUT [TREE_KESTD]
# systemd-analyze verify and security on the unit files, desktop-file-validate and
# appstreamcli validate on the desktop entry and the metainfo, the man pages against
# kestd --help (the packaged kestd's, and the tree's when given), the binaries' libraries.
set -u
out=$(cd "$1" && pwd)
tree_kestd=${2:-}
kestd_root="$out/root-kestd"
crm_root="$out/root-kestcrm"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- systemd units ------------------------------------------------------------------------
# verify looks for the commands on this machine, so the copies checked run them from the
# unpacked package; it reports unknown keys and bad values without failing, so any output
# counts as a failure.
mkdir "$work/units"
for unit in kestd.service kestd-backup.service kestd-backup.timer; do
    f="$kestd_root/lib/systemd/system/$unit"
    [ -f "$f" ] || { fail "$unit is not in the package"; continue; }
    sed "s|^ExecStart=/|ExecStart=$kestd_root/|" "$f" >"$work/units/$unit"
done
if ! systemd-analyze verify --man=no "$work"/units/* >"$work/verify.txt" 2>&1 ||
    [ -s "$work/verify.txt" ]; then
    cat "$work/verify.txt" >&2
    fail "systemd-analyze verify"
fi
for unit in kestd.service kestd-backup.service; do
    level=$(systemd-analyze security --offline=true "$work/units/$unit" 2>&1 | tail -n 1)
    echo "$level"
    case $level in
    *" PERFECT"* | *" SAFE"* | *" OK"*) ;;
    *) fail "$unit is rated: $level" ;;
    esac
done
grep -q '^ExecStart=/usr/sbin/kestd ' "$kestd_root/lib/systemd/system/kestd.service" ||
    fail "kestd.service does not start /usr/sbin/kestd"

# The service's command line with the package's /etc/default/kestd, as systemd expands it
# (${VAR}: one word, $VAR: split at blanks), on a throw-away database and a free port: kestd
# must start on SQLite, listen, and stop cleanly on SIGTERM. The certificate the package makes
# at installation is made here as the postinst makes it, in the throw-away folder.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/kestd.key" -out "$work/kestd.crt" -days 2 -subj /CN=check \
    >/dev/null 2>&1 || fail "openssl cannot make a certificate"
grep -q '^KESTD_TLS_CERT=/etc/kestd/kestd.crt$' "$kestd_root/etc/default/kestd" ||
    fail "/etc/default/kestd does not turn TLS on"
# The maintainer scripts: a certificate at installation, the timer started again after an
# upgrade, and stopped at removal.
for f in "$out"/kestd_*.deb; do
    dpkg-deb -I "$f" postinst | grep -q 'openssl req -x509' ||
        fail "the postinst makes no certificate"
    dpkg-deb -I "$f" postinst | grep -q 'deb-systemd-invoke start kestd-backup.timer' ||
        fail "the postinst does not start the enabled backup timer again"
    dpkg-deb -I "$f" prerm | grep -q 'deb-systemd-invoke stop kestd-backup.timer' ||
        fail "the prerm does not stop the backup timer at removal"
done
exec_line=$(sed -n 's/^ExecStart=//p' "$kestd_root/lib/systemd/system/kestd.service")
shell_line=$(printf '%s\n' "$exec_line" | sed 's/\${\([A-Z_]*\)}/"$\1"/g;
    s|^/usr/sbin/kestd |"$kestd_root/usr/sbin/kestd" |;
    s|--db /var/lib/kestd/kestd.db|--db "$work/service.db"|')
(
    set -a
    . "$kestd_root/etc/default/kestd"
    KESTD_LISTEN=127.0.0.1:0
    KESTD_TLS_CERT=$work/kestd.crt
    KESTD_TLS_KEY=$work/kestd.key
    eval "exec $shell_line --hash-cost min"
) >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
    grep -q "listening on" "$work/service.log" && break
    sleep 0.1
done
kill "$service_pid" 2>/dev/null
wait "$service_pid"
service_status=$?
if ! grep -q "listening on" "$work/service.log" ||
    ! grep -qF "database $work/service.db" "$work/service.log" ||
    ! grep -q "TLS and clear, certificate SHA-256" "$work/service.log" || [ "$service_status" != 0 ]; then
    cat "$work/service.log" >&2
    fail "kestd.service's command line with /etc/default/kestd (exit status $service_status)"
fi

# ---- desktop entry, icon, metainfo ---------------------------------------------------------
desktop="$crm_root/usr/share/applications/kestcrm.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -q '^Categories=.*Office;' "$desktop" || fail "kestcrm.desktop is not in the Office menu"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$crm_root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "the icon $icon.svg is not in the package"
appstreamcli validate --no-net --no-color "$crm_root"/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli validate"

# ---- man pages -----------------------------------------------------------------------------
# The page rendered on very long lines without hyphenation, blanks squeezed, so every help
# line's words can be found in it as one run.
render() {
    zcat "$1" | groff -man -Tascii -rLL=4000n -rHY=0 -P-cbou 2>/dev/null
}
squeeze() {
    tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'
}
# One line per option of a --help text: "--name ARGS description...".
help_entries() {
    awk '
        /^  +--[a-z]/ { if (e != "") print e; e = $0; next }
        /^   +[^ ]/ && e != "" { e = e " " $0; next }
        { if (e != "") print e; e = "" }
        END { if (e != "") print e }
    '
}
check_man() { # check_man PAGE KESTD LABEL
    render "$1" >"$work/page.txt"
    squeeze <"$work/page.txt" >"$work/page.flat"
    "$2" --help >"$work/help.txt" || { fail "$3 --help"; return; }
    help_entries <"$work/help.txt" >"$work/entries.txt"
    [ -s "$work/entries.txt" ] || fail "no options found in $3 --help"
    while IFS= read -r entry; do
        flat=$(printf '%s\n' "$entry" | squeeze)
        name=${flat%% *}
        grep -qF -- "$flat" "$work/page.flat" ||
            fail "kestd(8) does not say what $3 --help says about $name: $flat"
    done <"$work/entries.txt"
    # And the page's OPTIONS section documents no option that --help lacks.
    awk '/^[A-Z][A-Z ]+$/ { s = $0; next } s == "OPTIONS"' "$work/page.txt" |
        grep -o -- '--[a-z][a-z0-9-]*' | sort -u >"$work/page_opts.txt"
    grep -o -- '--[a-z][a-z0-9-]*' "$work/entries.txt" | sort -u >"$work/help_opts.txt"
    extra=$(comm -23 "$work/page_opts.txt" "$work/help_opts.txt")
    [ -z "$extra" ] || fail "kestd(8) documents options $3 --help does not have: $extra"
}
kestd_page="$kestd_root/usr/share/man/man8/kestd.8.gz"
if [ -f "$kestd_page" ]; then
    check_man "$kestd_page" "$kestd_root/usr/sbin/kestd" "the packaged kestd"
    [ -z "$tree_kestd" ] || check_man "$kestd_page" "$tree_kestd" "this tree's kestd"
else
    fail "kestd(8) is not in the package"
fi
crm_page="$crm_root/usr/share/man/man1/kestcrm.1.gz"
if [ -f "$crm_page" ]; then
    zcat "$crm_page" | preconv -e utf-8 | groff -man -Tutf8 -ww -z 2>"$work/groff.txt"
    [ -s "$work/groff.txt" ] && { cat "$work/groff.txt" >&2; fail "kestcrm(1) has groff warnings"; }
else
    fail "kestcrm(1) is not in the package"
fi

# ---- libraries -----------------------------------------------------------------------------
# The business-card recogniser is a module kestcrm loads from /usr/lib/kestcrm at its first use.
[ -f "$crm_root/usr/lib/kestcrm/libkest_card_ocr.so" ] ||
    fail "the card recogniser module is not in the kestcrm package"
strings "$crm_root/usr/bin/kestcrm" | grep -q '/usr/lib/kestcrm' ||
    fail "kestcrm does not look for its modules in /usr/lib/kestcrm"
for bin in "$kestd_root/usr/sbin/kestd" "$crm_root/usr/bin/kestcrm" \
           "$crm_root/usr/lib/kestcrm/libkest_card_ocr.so"; do
    if ldd "$bin" | grep -q 'not found'; then
        ldd "$bin" | grep 'not found' >&2
        fail "$bin needs libraries that are missing"
    fi
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all packaged files pass"
