#!/bin/sh
# tools/check_layers on scratch source trees: a tree whose includes all run downward, in
# every form, passes; each include planted into it that points up or sideways, in each
# form, is refused with its file named, and so are an unranked folder, an include of an
# unknown folder, one out of the root and one by macro, and an include cycle between the
# components of one folder. The project's own tree passes.
set -u
tools=$(cd "$(dirname "$0")" && pwd)
check="$tools/check_layers"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every ranked folder with a header; each folder includes the ones below it, in the
# forms a refused include will take, and system headers, which are not checked.
clean_tree() {
  rm -rf "$scratch/src"
  for d in platform core outbound netmail route arcmail recovery run; do
    mkdir -p "$scratch/src/$d"
    printf '#pragma once\n' >"$scratch/src/$d/$d.h"
  done
  mkdir -p "$scratch/src/arcmail/sub"
  printf '#pragma once\n' >"$scratch/src/arcmail/sub/deep.h"
  cat >"$scratch/src/arcmail/arcmail.cc" <<'EOF'
#include "arcmail/arcmail.h"
#include "arcmail.h"
#include "sub/deep.h"
#include "route/route.h"
#include <outbound/outbound.h>
#include "../core/core.h"
#include   "platform/platform.h"
# include <string>
  #  include <sys/stat.h>
#include <gtest/gtest.h>
EOF
  printf '#pragma once\n' >"$scratch/src/arcmail/top.h"
  printf '#include "../top.h"\n#include "../../netmail/netmail.h"\n' \
    >"$scratch/src/arcmail/sub/deep.cc"
  printf '#include "arcmail/arcmail.h"\n#include "run/run.h"\n' >"$scratch/src/run/run.cc"
  printf '#include "arcmail/arcmail.h"\n#include "route/route.h"\n' \
    >"$scratch/src/recovery/recovery.cc"
}

# Runs the check on the scratch tree: "$1" is the expected status, "$2" the case.
expect() {
  out=$("$check" "$scratch/src" 2>&1)
  status=$?
  if [ "$status" != "$1" ]; then
    fail "$2: status $status, not $1: $out"
  elif [ "$1" = 1 ] && [ -n "${3:-}" ] && ! printf '%s\n' "$out" | grep -q "$3"; then
    fail "$2: $3 not named: $out"
  elif [ "$1" = 0 ] && [ -n "$out" ]; then
    fail "$2: printed $out"
  fi
}

clean_tree
expect 0 "a clean tree"

# file (under src/), then the line planted into it
while IFS='|' read -r file line; do
  [ -n "$file" ] || continue
  clean_tree
  printf '%s\n' "$line" >>"$scratch/src/$file"
  expect 1 "$line in $file" "$file"
done <<'EOF'
arcmail/arcmail.cc|#include "run/run.h"
arcmail/arcmail.cc|#include <run/run.h>
arcmail/arcmail.cc|#include "../run/run.h"
arcmail/arcmail.cc|#include "sub/../../run/run.h"
arcmail/sub/deep.cc|#include "../../run/run.h"
arcmail/arcmail.cc|#include     "run/run.h"
arcmail/arcmail.cc|#include	<run/run.h>
arcmail/arcmail.cc|# include "run/run.h"
arcmail/arcmail.cc|  #	 include  <run/run.h>
arcmail/arcmail.cc|#include "recovery/recovery.h"
recovery/recovery.cc|#include "run/run.h"
route/route.h|#include "netmail/netmail.h"
netmail/netmail.h|#include <route/route.h>
core/core.h|#include "outbound/outbound.h"
platform/platform.h|#include "../core/core.h"
route/route.h|#include "extra/extra.h"
route/route.h|#include "../../outside.h"
route/route.h|#include "outside.h"
route/route.h|#include ROUTE_HEADER
EOF

# A folder the order does not rank is refused, even with no include in it.
clean_tree
mkdir "$scratch/src/extra"
printf '#pragma once\n' >"$scratch/src/extra/extra.h"
expect 1 "an unranked folder" "extra"

# Two components of one folder that include each other, in any form, are a cycle; so is
# one through a third.
for form in '"outbound/a.h"' '<outbound/a.h>' '"a.h"' '"../outbound/a.h"'; do
  clean_tree
  printf '#pragma once\n#include "outbound/b.h"\n' >"$scratch/src/outbound/a.h"
  printf '#pragma once\n' >"$scratch/src/outbound/b.h"
  printf '#include "outbound/b.h"\n#include %s\n' "$form" >"$scratch/src/outbound/b.cc"
  expect 1 "a cycle through $form" "include cycle"
done
clean_tree
printf '#pragma once\n#include "netmail/b.h"\n' >"$scratch/src/netmail/a.h"
printf '#pragma once\n#include "netmail/c.h"\n' >"$scratch/src/netmail/b.h"
printf '#pragma once\n' >"$scratch/src/netmail/c.h"
expect 0 "components in one direction"
printf '#include "netmail/c.h"\n#include "netmail/a.h"\n' >"$scratch/src/netmail/c.cc"
expect 1 "a cycle through three components" "include cycle: netmail/[abc] -> netmail/[abc] -> netmail/[abc] -> netmail/[abc]"

"$check" >/dev/null 2>&1 || fail "the project's own tree: $("$check" 2>&1)"

[ "$failures" = 0 ] || exit 1
echo "check_layers: every planted include refused"
