#!/bin/sh
# make demo: runs Zarn's night schedule on a fresh copy of the example system and shows
# what it left for the mailer.
#
#   examples/demo.sh [BUILD_DIR]
#
# Each run copies examples/system/ into a new scratch directory, writes the parameter
# file and the stored messages from examples/netmail.txt, runs `zarn -sA` there, and
# lists the outbound. Set ZARN_DEMO_KEEP=1 to keep the scratch directory.
#
# A zarn that knows the Zarn.CFG keywords "address" and "logfile" gets the system's own
# addresses from address lines instead of the parameter file, and writes a log, which
# is shown after the run.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
for tool in zarn example_writer outbound_list; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is missing: run make build first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-demo.XXXXXX")
if [ -z "${ZARN_DEMO_KEEP:-}" ]; then
  trap 'rm -rf "$work"' EXIT
fi
cp -R "$src/examples/system/." "$work/"
# Zarn never creates directories: the system has its message directory and the
# outbounds of zone 1 (outbound) and zone 2 (outbound.002) beforehand.
mkdir -p "$work/netmail" "$work/outbound" "$work/outbound.002"
"$build/example_writer" "$src/examples/netmail.txt" "$work" >/dev/null

# Whether this zarn knows a Zarn.CFG line: -? reads the file and stops there.
knows() {
  mkdir -p "$work/.probe"
  printf '%s\n' "$1" >"$work/.probe/Zarn.CFG"
  (cd "$work/.probe" && "$build/zarn" -? >/dev/null 2>&1)
  status=$?
  rm -rf "$work/.probe"
  return $status
}
addresses_note="the parameter file Velmo.Prm"
if knows "address 1:100/1"; then
  # The parameter file's two addresses, the first the primary one, as address lines.
  sed -i 's/^infopath .*$/address      1:100\/1        ; our addresses: the primary one first\
address      1:250\/5        ; and the other one (no parameter file needed)/' "$work/Zarn.CFG"
  rm -f "$work/Velmo.Prm"
  addresses_note="the address lines of Zarn.CFG"
fi
log=
if knows "logfile zarn.log"; then
  printf 'logfile      zarn.log       ; each run appends its lines\n' >>"$work/Zarn.CFG"
  log=zarn.log
fi

# Zarn runs ARCA by name, from its working directory or PATH.
if command -v arc >/dev/null 2>&1 && [ -x "$src/contrib/archivers/ARCA" ]; then
  archivers=$src/contrib/archivers
  archiver_note="Debian's arc, through the adapter contrib/archivers/ARCA"
else
  archivers=$src/examples/stand-in
  archiver_note="the stand-in examples/stand-in/ARCA (tar bundles): Debian's arc is not installed (apt-get install arc)"
fi

cd "$work"
echo "=== The example system in $work"
echo "Archiver: $archiver_note"
echo "Own addresses: from $addresses_note"
echo
"$build/outbound_list" netmail outbound outbound.002
echo
echo "=== zarn --check -sA: the set-up as the run will read it"
PATH="$archivers:$PATH" "$build/zarn" --check -sA 2>/dev/null || true
echo
echo "=== zarn -sA"
status=0
PATH="$archivers:$PATH" "$build/zarn" -sA || status=$?
echo
echo "=== Zarn's exit status: $status"
echo
echo "=== After the run"
"$build/outbound_list" outbound outbound.002 netmail
if [ -x "$build/zarn-outbound" ]; then
  echo
  echo "=== zarn-outbound: what waits, at a glance"
  "$build/zarn-outbound" || true
fi
if [ -n "$log" ]; then
  # Found whatever letter case the run gave its name.
  log_file=$(find . -maxdepth 1 -iname "$log" | head -n 1)
  echo
  echo "=== The run's log (${log_file:-no $log written})"
  [ -z "$log_file" ] || cat "$log_file"
fi
if [ -n "${ZARN_DEMO_KEEP:-}" ]; then
  echo
  echo "The scratch copy stays in $work"
fi
