#!/bin/sh
# make demo: runs Zarn's night schedule on a fresh copy of the example system and shows
# what it left for the mailer.
#
#   examples/demo.sh [BUILD_DIR]
#
# Each run copies examples/system/ into a new scratch directory, writes the parameter
# file and the stored messages from examples/netmail.txt, runs `zarn -sA` there, and
# lists the outbound. Set ZARN_DEMO_KEEP=1 to keep the scratch directory.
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
echo
"$build/outbound_list" netmail outbound outbound.002
echo
echo "=== zarn -sA"
status=0
PATH="$archivers:$PATH" "$build/zarn" -sA || status=$?
echo
echo "=== Zarn's exit status: $status"
echo
echo "=== After the run"
"$build/outbound_list" outbound outbound.002 netmail
if [ -n "${ZARN_DEMO_KEEP:-}" ]; then
  echo
  echo "The scratch copy stays in $work"
fi
