#!/bin/sh
# Runs the README's set-up steps as written on this machine, after the Debian package is
# installed, and looks at what they left (.ci/run runs it between dpkg -i and dpkg -r):
#
#   packaging/check-setup.sh [README]
#
# As root: the steps install the examples into /etc/ftn and run zarn as the user ftn,
# on the real /var/spool/ftn and /var/log/zarn. The block run is the one the README
# marks "set-up steps". Then: the run's log (a BEGIN and an END line with status 0, no
# failure, no password), the outbound (an ARCmail bundle holding the first netmail,
# listed in the hub's crash flow file), and a cron-like run of the README's crontab
# line (--log-only) that prints nothing. Everything the steps made is removed again;
# a node already set up (/etc/ftn/Zarn.CFG) is never touched. Exit status 0 when
# everything holds; each failure is named.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
readme=${1:-$src/README.md}
etc=/etc/ftn
spool=/var/spool/ftn
outb=$spool/outb
netmail=$spool/netmail
log=/var/log/zarn/zarn.log
hub_flow=$outb/139c00c8.CLO

failures=0
say() { printf 'check-setup: %s\n' "$*"; }
fail() {
  say "FAILED: $*"
  failures=$((failures + 1))
}

[ "$(id -u)" -eq 0 ] || { say "run me as root"; exit 2; }
[ ! -e "$etc/Zarn.CFG" ] || { say "$etc/Zarn.CFG exists: this node is set up already"; exit 2; }
id ftn >/dev/null 2>&1 || { say "FAILED: the package made no user ftn"; exit 1; }
for dir in "$netmail" "$outb" /var/log/zarn; do
  [ -d "$dir" ] || { say "FAILED: the package made no $dir"; exit 1; }
  [ "$(stat -c %U "$dir")" = ftn ] || fail "$dir is not owned by ftn"
done

# The README's block, between the marker and the end of its code fence.
steps=$(mktemp /tmp/zarn-setup.XXXXXX)
awk '/<!-- set-up steps/ { marked = 1; next }
     marked && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" >"$steps"
[ -s "$steps" ] || { say "FAILED: no set-up steps marked in $readme"; exit 1; }

# What was there before, so that only what the steps made is removed.
made_etc=
[ -d "$etc" ] || made_etc=1
before=$(mktemp /tmp/zarn-setup.XXXXXX)
ls -A "$outb" "$netmail" /var/log/zarn >"$before" 2>/dev/null || true
cleanup() {
  [ -z "$made_etc" ] || rm -rf "$etc"
  for dir in "$outb" "$netmail" /var/log/zarn; do
    for f in "$dir"/* "$dir"/.[!.]*; do
      [ -e "$f" ] || continue
      grep -qxF "$(basename "$f")" "$before" || rm -rf "$f"
    done
  done
  rm -rf "$steps" "$before"
}
trap cleanup EXIT

say "the README's set-up steps:"
sed 's/^/  | /' "$steps"
if ! (cd / && sh -ex "$steps"); then
  fail "a set-up step failed"
fi

# The first run's log: one BEGIN and one END line, status 0, no failure, no password.
if [ ! -f "$log" ]; then
  fail "the run wrote no $log"
else
  say "the log $log:"
  sed 's/^/  | /' "$log"
  [ "$(stat -c %U "$log")" = ftn ] || fail "$log is not owned by ftn"
  [ "$(grep -c '] BEGIN, Zarn .*, schedule A$' "$log")" -eq 1 ] || fail "no BEGIN line for schedule A"
  grep -q '] END, 1 message packed .*, exit status 0$' "$log" ||
    fail "no END line of one message packed and status 0"
  ! grep -q '^!' "$log" || fail "the log holds failures"
  ! grep -qi secret "$log" || fail "the log shows the password"
  grep -q '] 1 .*To: 2:5020/200' "$log" || fail "the log has no line of the message packed"
fi

# The outbound: the hub's packet went into a bundle, listed for binkd as crash mail.
bundle=$(cd "$outb" && ls | grep -iE '^[0-9a-f]{8}\.(su|mo|tu|we|th|fr|sa)[0-9]$' || true)
if [ -z "$bundle" ]; then
  fail "no ARCmail bundle in $outb"
else
  grep -qF "#$outb/$bundle" "$hub_flow" 2>/dev/null ||
    fail "the bundle $bundle is not listed in $hub_flow"
  (yes n | arc p "$outb/$bundle") 2>/dev/null | grep -q "Hello from 2:5020/100" ||
    fail "the bundle $bundle does not hold the first netmail"
fi
! ls "$outb"/*.pkt >/dev/null 2>&1 || fail "a temporary packet was left in $outb"

# The README's crontab line: silent when nothing failed, its lines in the log.
lines=$(wc -l <"$log" 2>/dev/null || echo 0)
cron_out=$(runuser -u ftn -- sh -c 'cd /etc/ftn && zarn --log-only -sB' 2>&1) ||
  fail "the --log-only run of schedule B ended with a failure"
[ -z "$cron_out" ] || fail "the --log-only run printed: $cron_out"
[ "$(wc -l <"$log")" -gt "$lines" ] || fail "the --log-only run wrote nothing to the log"

if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "the README's set-up steps ran: bundle $bundle for 2:5020/200, log $log"
