#!/bin/sh
# Runs inside the container booted by systemd_boot.sh, as a service started at boot, with
# systemd as PID 1 and no network:
#   /debs/kestd-current.deb   the package built from this tree
#   /debs/kestd-upgrade.deb   the same under a higher version (KEST_UPGRADED in /debs/versions)
#   /out                      results (one line per check), status (0 when all passed),
#                             apt-*.log, journal.txt (the kestd units' journal)
# Each check stops the run at its first failure and says which check and why.
set -u
. /debs/versions
R=/out/results
: >"$R"
export DEBIAN_FRONTEND=noninteractive
check=boot
units="kestd.service kestd-backup.service kestd-backup.timer"

dump_journal() {
    {
        echo "## systemctl --failed"
        systemctl --failed --plain --no-legend --no-pager
        echo "## systemctl status"
        systemctl status --no-pager --lines=0 $units
        echo "## journal of the kestd units (last 60 lines)"
        journalctl -b --no-pager -o short-monotonic -n 60 -u kestd.service \
            -u kestd-backup.service -u kestd-backup.timer
        echo "## journal of systemd itself (last 30 lines)"
        journalctl -b --no-pager -o short-monotonic -n 30 _PID=1
    } >/out/journal.txt 2>&1
}
fail() {
    echo "FAIL [$check] ($(elapsed)): $*" >>"$R"
    dump_journal
    echo 1 >/out/status
    exit 1
}
started=$(date +%s)
# Seconds since the checks began, for the record.
elapsed() { echo "$(($(date +%s) - started)) s"; }
ok() { echo "ok   [$check] $* ($(elapsed))" >>"$R"; }
# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_for() {
    n=$(($1 * 5))
    shift
    while [ "$n" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
        n=$((n - 1))
    done
    return 1
}
# apt_get NAME ARGS...: apt-get without questions, its output in /out/apt-NAME.log.
apt_get() {
    log=/out/apt-$1.log
    shift
    if ! apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "$@" >"$log" 2>&1; then
        fail "apt-get $* failed:
$(tail -n 20 "$log")"
    fi
}
failed_units() {
    systemctl list-units --failed --plain --no-legend --no-pager | awk '{print $1}' | sort
}
# Nothing failed beyond what had failed before kestd came, and the system as a whole is as
# it was then ("degraded" lists every failed unit).
no_failed_units() {
    systemctl daemon-reload
    sleep 1
    new=$(failed_units | comm -13 /tmp/failed-before -)
    [ -z "$new" ] || fail "failed units after $1: $new
$(systemctl status --no-pager --lines=5 $new 2>&1)"
    state=$(systemctl is-system-running)
    if [ "$baseline_state" = running ] && [ "$state" != running ]; then
        fail "after $1 the system is \"$state\" (it was running before kestd was installed)"
    fi
    ok "no unit failed after $1 (system $state)"
}
listen() {
    (
        . /etc/default/kestd
        echo "$KESTD_LISTEN"
    )
}
fingerprint() {
    openssl x509 -in /etc/kestd/kestd.crt -noout -fingerprint -sha256 | sed 's/^.*=//'
}
# A TLS handshake to kestd that trusts only the certificate in /etc/kestd (so the certificate
# served is that one) and checks its name; the handshake's report in /tmp/tls.txt. s_client
# ends well even when the server closes before any handshake, so its report decides:
# "New, TLSv1.3, Cipher is ..." once a handshake completed, "New, (NONE)" otherwise.
tls_handshake() {
    openssl s_client -connect "$(listen)" -CAfile /etc/kestd/kestd.crt -verify_return_error \
        -verify_hostname localhost </dev/null >/tmp/tls.txt 2>&1 &&
        grep -q '^New, TLSv' /tmp/tls.txt && grep -q '^Verified peername: localhost' /tmp/tls.txt
}
check_tls() {
    wait_for 20 tls_handshake || fail "no TLS handshake with kestd on $(listen):
$(grep -v '^[A-Za-z0-9+/=]*$' /tmp/tls.txt | tail -n 25)"
    protocol=$(sed -n 's/^New, \([^,]*\),.*/\1/p' /tmp/tls.txt)
    [ "$protocol" = TLSv1.3 ] || fail "the TLS handshake used \"$protocol\", not TLSv1.3"
    served=$(openssl x509 -noout -fingerprint -sha256 </tmp/tls.txt | sed 's/^.*=//')
    [ "$served" = "$(fingerprint)" ] || fail "kestd serves $served, /etc/kestd holds $(fingerprint)"
    ok "TLS 1.3 handshake on $(listen) with the certificate of /etc/kestd ($1)"
}
kestd_active() {
    wait_for 20 systemctl is-active --quiet kestd.service ||
        fail "kestd.service is $(systemctl is-active kestd.service) after $1"
    ok "kestd.service active after $1"
}
timer_next() { systemctl show -p NextElapseUSecRealtime --value kestd-backup.timer; }
timer_running() {
    state=$(systemctl is-active kestd-backup.timer)
    [ "$state" = active ] || fail "kestd-backup.timer is $state after $1 (enabled: \
$(systemctl is-enabled kestd-backup.timer 2>&1)): nightly backups would stop"
    next=$(timer_next)
    case $next in
    '' | n/a | 0) fail "kestd-backup.timer has no next run after $1 (\"$next\")" ;;
    esac
    ok "kestd-backup.timer active after $1, next run $next"
}
timer_stopped() {
    state=$(systemctl is-active kestd-backup.timer)
    [ "$state" = inactive ] || fail "kestd-backup.timer is $state after $1, not inactive"
    ok "kestd-backup.timer inactive after $1"
}

# ---- the system before kestd --------------------------------------------------------------
baseline_state=$(systemctl is-system-running --wait)
failed_units >/tmp/failed-before
ok "booted with systemd as PID 1: $(readlink /proc/1/exe), $baseline_state" \
    "$(tr '\n' ' ' </tmp/failed-before)"

check=install
apt_get install install /debs/kestd-current.deb
kestd_active installation
[ "$(systemctl is-enabled kestd.service)" = enabled ] || fail "kestd.service is not enabled"
[ "$(systemctl is-enabled kestd-backup.timer)" = disabled ] ||
    fail "kestd-backup.timer is $(systemctl is-enabled kestd-backup.timer) after installation," \
        "not disabled"
ok "kestd.service enabled, kestd-backup.timer left disabled"

check=tls
for f in /etc/kestd:"root:kestd 750" /etc/kestd/kestd.key:"root:kestd 640" \
    /etc/kestd/kestd.crt:"root:kestd 644"; do
    path=${f%%:*}
    want=${f#*:}
    [ -e "$path" ] || fail "$path is missing after installation"
    got=$(stat -c '%U:%G %a' "$path")
    [ "$got" = "$want" ] || fail "$path is \"$got\", expected \"$want\""
done
runuser -u kestd -- cat /etc/kestd/kestd.key >/dev/null 2>&1 ||
    fail "the user kestd cannot read its key"
for f in /etc/kestd/kestd.key /etc/kestd/kestd.crt; do
    if runuser -u nobody -- cat "$f" >/dev/null 2>&1; then fail "the user nobody reads $f"; fi
done
ok "/etc/kestd readable by root and kestd only"
check_tls "installation"
fp_installed=$(fingerprint)

check=backup
systemctl start kestd-backup.service || fail "kestd-backup.service failed:
$(journalctl -b --no-pager -n 15 -u kestd-backup.service)"
copy=$(ls /var/backups/kestd/kestd-*.db 2>/dev/null | head -n 1)
[ -n "$copy" ] || fail "kestd-backup.service wrote no copy into /var/backups/kestd"
[ "$(head -c 15 "$copy")" = "SQLite format 3" ] || fail "$copy is not an SQLite database"
ok "kestd-backup.service wrote $copy"

check=timer
systemctl enable --now kestd-backup.timer >/out/enable.log 2>&1 ||
    fail "systemctl enable --now kestd-backup.timer: $(cat /out/enable.log)"
timer_running "enable --now"

check=reinstall
apt_get reinstall install --reinstall /debs/kestd-current.deb
kestd_active "apt install --reinstall"
timer_running "apt install --reinstall"
[ "$(fingerprint)" = "$fp_installed" ] || fail "the reinstallation replaced the TLS certificate"
check_tls "after the reinstallation, same certificate"

check=upgrade
apt_get upgrade install /debs/kestd-upgrade.deb
got=$(dpkg-query -W -f '${Version}' kestd)
[ "$got" = "$KEST_UPGRADED" ] || fail "kestd is at $got after the upgrade, not $KEST_UPGRADED"
kestd_active "the upgrade to $KEST_UPGRADED"
timer_running "the upgrade to $KEST_UPGRADED"
[ "$(fingerprint)" = "$fp_installed" ] || fail "the upgrade replaced the TLS certificate"
check_tls "after the upgrade, same certificate"
no_failed_units "the upgrade"

check=restart
pid=$(systemctl show -p MainPID --value kestd.service)
restarts=$(systemctl show -p NRestarts --value kestd.service)
[ "$pid" -gt 0 ] || fail "kestd.service has no main process"
kill -KILL "$pid"
restarted() {
    now=$(systemctl show -p MainPID --value kestd.service)
    [ "$now" -gt 0 ] && [ "$now" != "$pid" ] && systemctl is-active --quiet kestd.service
}
wait_for 30 restarted || fail "kestd was not restarted within 30 s of a kill of its process" \
    "$pid (now $(systemctl is-active kestd.service), main process" \
    "$(systemctl show -p MainPID --value kestd.service))"
[ "$(systemctl show -p NRestarts --value kestd.service)" = $((restarts + 1)) ] ||
    fail "NRestarts went from $restarts to $(systemctl show -p NRestarts --value kestd.service)"
ok "kestd restarted after kill -KILL of $pid: now" \
    "$(systemctl show -p MainPID --value kestd.service)"
check_tls "after the restart"

check=restore
# The Restore procedure of the packaged ADMIN.md, run as written (as root, so without sudo) on
# the copy made above, twice: each restore keeps the database it replaces in a folder of its
# own, and the second leaves the first one's folder as it was. The folders are named by the
# second, so the second restore waits for the next one, as any administrator would.
doc=$(ls /usr/share/doc/kestd/ADMIN.md*)
zcat -f "$doc" | awk '/^### Restore$/ { on = 1; next }
    on && /^    / { print substr($0, 5); got = 1; next } on && got { exit }' |
    sed "s/^sudo //; s|/var/backups/kestd/kestd-[0-9-]*\.db|$copy|" >/tmp/restore.sh
grep -q "systemctl start kestd" /tmp/restore.sh && grep -q "$copy" /tmp/restore.sh ||
    fail "no restore procedure of a copy in $doc (### Restore):
$(cat /tmp/restore.sh)"
restore() {
    sh -e /tmp/restore.sh >/out/restore-$1.log 2>&1 || fail "restore $1 as $doc says failed:
$(cat /out/restore-$1.log)
the procedure:
$(cat /tmp/restore.sh)"
    kestd_active "restore $1"
    check_tls "restore $1"
}
restore 1
first=$(ls -d /var/lib/kestd/before-restore*)
[ "$(echo "$first" | wc -l)" = 1 ] && [ -f "$first/kestd.db" ] ||
    fail "after one restore: \"$first\", not one folder holding kestd.db"
first_sum=$(cat "$first"/kestd.db* | sha256sum)
sleep 1
restore 2
kept=$(ls -d /var/lib/kestd/before-restore* | wc -l)
[ "$kept" = 2 ] || fail "after two restores $kept folders of replaced databases, not 2"
[ "$(cat "$first"/kestd.db* | sha256sum)" = "$first_sum" ] ||
    fail "the second restore changed the first one's safety copy in $first"
ok "two restores kept both replaced databases:" \
    "$(ls -d /var/lib/kestd/before-restore* | tr '\n' ' ')"

check=remove
apt_get remove remove kestd
[ "$(systemctl is-active kestd.service)" != active ] ||
    fail "kestd.service still runs after removal"
timer_stopped "removal"
no_failed_units "apt remove kestd"
[ -f /var/lib/kestd/kestd.db ] || fail "the removal lost /var/lib/kestd/kestd.db"
ok "the database stays after removal"

check=install-again
apt_get install-again install /debs/kestd-upgrade.deb
kestd_active "installing again after removal"
[ "$(fingerprint)" = "$fp_installed" ] || fail "installing again replaced the TLS certificate"
check_tls "installed again after removal"
timer_running "installing again after removal (the timer was enabled)"
no_failed_units "installing again"

check=purge
apt_get remove-before-purge remove kestd
apt_get purge purge kestd
no_failed_units "apt purge kestd"
[ ! -e /etc/kestd ] || fail "/etc/kestd stays after purge: $(ls -la /etc/kestd)"
[ ! -e /etc/systemd/system/timers.target.wants/kestd-backup.timer ] ||
    fail "the timer stays enabled after purge"
ok "purge removed /etc/kestd and the timer's enabled state"

check=install-after-purge
apt_get install-after-purge install /debs/kestd-upgrade.deb
kestd_active "installing after purge"
[ "$(fingerprint)" != "$fp_installed" ] || fail "installing after purge kept the old certificate"
check_tls "installed after purge, a new certificate"
timer_stopped "installing after purge (the purge forgot it was enabled)"
no_failed_units "installing after purge"

check=end
dump_journal
echo "all checks passed" >>"$R"
echo 0 >/out/status
