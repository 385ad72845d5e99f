#!/bin/sh
# Checks an installed Zarn (the Debian package of make deb, or a cmake --install with
# the prefix /usr) on the example system it installs, in a scratch copy:
#
#   packaging/check-installed.sh [PREFIX]        PREFIX defaults to /usr
#
# The example Zarn.CFG and route files are copied from PREFIX/share/doc/zarn/examples,
# their /etc/ftn, /var/spool/ftn and /var/log/zarn paths moved into the scratch
# directory, two stored messages written, and PREFIX/bin/zarn -sA run there with
# PATH=/usr/bin:/bin: the ARCA adapter must be found in PREFIX/lib/zarn/archivers
# without any PATH change. Then the outbound, the message directory and the log are
# looked at. Exit status 0 when everything holds; each failure is named.
set -eu

prefix=${1:-/usr}
zarn=$prefix/bin/zarn
examples=$prefix/share/doc/zarn/examples
archivers=$prefix/lib/zarn/archivers

failures=0
say() { printf 'check-installed: %s\n' "$*"; }
fail() {
  say "FAILED: $*"
  failures=$((failures + 1))
}

for f in "$zarn" "$prefix/bin/zarn-post" "$prefix/bin/zarn-outbound" "$prefix/bin/zarn-purge" \
  "$archivers/ARCA" "$archivers/PKARC" "$archivers/arcmail-move"; do
  [ -x "$f" ] || { say "FAILED: $f is not installed"; exit 1; }
done
for f in Zarn.CFG Matrix.Ctl Prescan.Ctl; do
  [ -f "$examples/$f" ] || { say "FAILED: $examples/$f is not installed"; exit 1; }
done
for dir in /usr/bin /bin; do
  [ ! -e "$dir/ARCA" ] || { say "FAILED: $dir/ARCA would hide the lookup"; exit 1; }
done

# Short, so that every setting line stays within its 127 characters.
scratch=$(mktemp -d /tmp/zarn-inst.XXXXXX)
if [ -z "${ZARN_CHECK_KEEP:-}" ]; then
  trap 'rm -rf "$scratch"' EXIT
else
  say "the scratch system stays in $scratch"
fi
etc=$scratch/etc/ftn
spool=$scratch/var/spool/ftn
logs=$scratch/var/log/zarn
mkdir -p "$etc" "$spool/outb" "$spool/netmail" "$logs" "$scratch/probe"
cp "$examples/Zarn.CFG" "$examples/Matrix.Ctl" "$examples/Prescan.Ctl" "$etc/"
sed -i -e "s#/etc/ftn#$etc#g" -e "s#/var/spool/ftn#$spool#g" -e "s#/var/log/zarn#$logs#g" \
  "$etc/Zarn.CFG"


# 16-bit little-endian number; text NUL-padded to a field of its size.
le16() { printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"; }
field() {
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}


# A stored message from us (2:5020/100): NUMBER DEST_NET DEST_NODE SUBJECT. Local and
# kill/sent, so that it is deleted once packed.
message() {
  {
    field "Sysop" 36
    field "Someone" 36
    field "$4" 72
    field "24 Dec 26  04:00:00" 20
    le16 0 && le16 "$3" && le16 100 && le16 0 && le16 5020 && le16 "$2"
    head -c 8 /dev/zero
    le16 0 && le16 384 && le16 0
    printf 'Installed check %s\r\000' "$1"
  } >"$spool/netmail/$1.MSG"
}
message 1 5020 200 "For the hub, ARCmail"
message 2 5030 7 "Through the host of net 5030"

# Our own program, so that its process id stamps the log lines.
run_zarn() {
  (cd "$etc" && exec env -i PATH=/usr/bin:/bin TZ=UTC0 "$zarn" "$@") \
    >"$scratch/out" 2>&1 &
  pid=$!
  status=0
  wait "$pid" || status=$?
}

run_zarn -sA
first_pid=$pid
sed 's/\r/\n/g' "$scratch/out"
echo
[ "$status" -eq 0 ] || fail "zarn -sA ended with status $status"
! grep -q "ARC err" "$scratch/out" || fail "the archiver was not run (ARC err)"
! grep -q "Unknown command" "$scratch/out" || fail "the example Zarn.CFG has an unknown keyword"

bundle=$(cd "$spool/outb" && ls | grep -iE '^[0-9a-f]{8}\.(su|mo|tu|we|th|fr|sa)[0-9]$' || true)
if [ -z "$bundle" ]; then
  fail "no ARCmail bundle in the outbound"
else
  members=$( (yes n | arc l "$spool/outb/$bundle") 2>&1 | grep -ic '\.pkt' || true)
  [ "$members" -eq 1 ] || fail "the bundle $bundle holds $members packets instead of 1"
  grep -qiF "#$spool/outb/$bundle" "$spool/outb"/*.[Cc][Ll][Oo] 2>/dev/null ||
    fail "the bundle $bundle is not listed in the hub's crash flow file"
fi
[ -f "$spool/outb/13a60000.OUT" ] || fail "no packet for the host of net 5030 (13a60000.OUT)"
! ls "$spool/netmail"/*.MSG >/dev/null 2>&1 || fail "messages left in the message directory"

# A second run, with nothing to pack, appends to the same log.
run_zarn -sB
[ "$status" -eq 0 ] || fail "zarn -sB ended with status $status"

# The log: each run appends lines stamped with its process id, from a start line with
# the version and the schedule to an end line.
version=$("$zarn" -? 2>/dev/null | sed -n 's/^Zarn Version //p')
log=$(find "$logs" -maxdepth 1 -iname zarn.log | head -n 1)
if [ -z "$log" ]; then
  fail "no log written in $logs"
else
  say "the log $log:"
  sed 's/^/  | /' "$log"
  lines=$(wc -l <"$log")
  [ "$lines" -ge 4 ] || fail "the log holds $lines lines, fewer than a start and an end line per run"
  [ -z "$(tail -c 1 "$log")" ] || fail "the log's last line has no line end"
  # A line may end in CR LF; a carriage return inside a line would overwrite it.
  ! sed 's/\r$//' "$log" | grep -q "$(printf '\r')" ||
    fail "the log holds carriage returns inside its lines"
  ! grep -q secret "$log" || fail "the log shows the password"
  first=$(grep -F "$first_pid" "$log" || true)
  [ -n "$first" ] || fail "no log line names the first run's process id $first_pid"
  printf '%s\n' "$first" | head -n 1 | grep -qF "$version" ||
    fail "the first run's start line does not name the version $version"
  printf '%s\n' "$first" | head -n 1 | grep -qw "A" ||
    fail "the first run's start line does not name the schedule A"
  [ "$(printf '%s\n' "$first" | wc -l)" -ge 2 ] ||
    fail "the first run has a start line but no end line"
  grep -F "$pid" "$log" | tail -n 1 | grep -q . ||
    fail "no log line names the second run's process id $pid"
fi

# logrotate moves the log between runs; the next run starts a new one.
if [ -n "$log" ] && command -v logrotate >/dev/null; then
  sed "s#/var/log/zarn#$logs#g" /etc/logrotate.d/zarn >"$scratch/logrotate.conf"
  logrotate -f -s "$scratch/logrotate.state" "$scratch/logrotate.conf" ||
    fail "logrotate could not rotate the log"
  run_zarn -sB
  [ -f "$log.1" ] || fail "logrotate left no $log.1"
  [ -s "$log" ] || fail "the run after logrotate wrote no new $log"
fi

# The units that run a schedule, as systemd reads them.
if command -v systemd-analyze >/dev/null && [ "$prefix" = /usr ]; then
  systemd-analyze verify --man=no zarn@A.service zarn@A.timer ||
    fail "systemd-analyze finds fault with zarn@.service or zarn@.timer"
fi

if [ "$failures" -gt 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "the installed zarn ran the example system: bundle $bundle made by $archivers/ARCA"
