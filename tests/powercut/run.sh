#!/bin/bash
# Power cuts: Zarn's large schedule (every kind of message, attaches, requests, the
# flavour commands with their merges, hostroute, ARCmail through contrib/archivers/ and
# Debian's arc) runs on an ext4 file system in an image file (mount -o loop,commit=1).
# At random moments during each run and up to POWERCUT_AFTER seconds after it, the image
# is copied in one instant: it lies on an XFS scratch file system, and a reflink clone
# (cp --reflink=always) holds exactly what ext4 had sent to its device then, as a disk
# holds it when the power goes. Each copy is checked with e2fsck -fy and mounted where
# the system was (flow files and journals hold its paths), and then:
#
#   at the cut:    every message is still unsent in the message directory, or whole in a
#                  packet, in a listed bundle (or one the ARCmail journal lists next), or
#                  in a request file;
#   after one run: Zarn run on the copy finishes the work: every message is whole exactly
#                  once, every packet reads through, nothing is stranded.
#
# The runs take the modes of POWERCUT_MODES in turn, one a run, so that cuts fall in
# every stage (see tests/powercut/powercut_check.cc): schedule (packing and every family
# of route commands), pack (packing alone), hostroute and arcmail (those commands alone,
# in normal and in add mode, over an outbound packed before), and zeroed: packing alone,
# and in each copy whose packet journal names a packet of messages all still waiting,
# that packet's header is zeroed before the next run, as a power cut leaves a new packet
# whose header block never reached the disk; the next run must set it aside (status 2,
# and the run after it 0) and pack its messages again, once.
#
#   tests/powercut/run.sh ZARN [CHECKER]
#
# ZARN is the zarn binary; CHECKER the zarn_powercut_check built beside it (the
# default). Runs as root (loop devices, mounts). Settings, from the environment:
#
#   POWERCUT_CUTS      copies to check (50)
#   POWERCUT_MESSAGES  messages of each run (3000)
#   POWERCUT_PER_ROUND copies per run (5): half while it runs, half after it
#   POWERCUT_AFTER     how long after a run copies are taken, in seconds (8)
#   POWERCUT_IMAGE_MB  size of the ext4 image (512)
#   POWERCUT_SEED      seed of the moments (random)
#   POWERCUT_MOUNT     mount options of the system's ext4 (commit=1); commit=1,sync
#                      writes everything through at once, which checks the test itself:
#                      then every cut is a moment of the program's own order
#   POWERCUT_KEEP      1: keep the scratch directory with logs and failing copies
#   POWERCUT_MODES     the modes taken in turn (schedule pack hostroute arcmail zeroed)
#   TMPDIR             where the scratch directory is made (/tmp)
#
# Figures at the end: cuts, messages lost at the cut, messages lost, packets unparseable
# and messages duplicated after the next run, anything stranded, and the headers zeroed
# and not set aside. Exit status 0 when
# all are 0, 1 otherwise, 2 when the test cannot run here.
set -uo pipefail
export LC_ALL=C

usage() {
  echo "usage: $0 ZARN [CHECKER]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
zarn=$(readlink -f -- "$1") || usage
checker=$(readlink -f -- "${2:-$(dirname -- "$zarn")/zarn_powercut_check}") || usage
for f in "$zarn" "$checker"; do
  [ -x "$f" ] || {
    echo "powercut: $f is missing: make build first" >&2
    exit 2
  }
done

cuts=${POWERCUT_CUTS:-50}
messages=${POWERCUT_MESSAGES:-3000}
per_round=${POWERCUT_PER_ROUND:-5}
after=${POWERCUT_AFTER:-8}
image_mb=${POWERCUT_IMAGE_MB:-512}
mount_options=${POWERCUT_MOUNT:-commit=1}
seed=${POWERCUT_SEED:-$((RANDOM * 32768 + RANDOM))}
keep=${POWERCUT_KEEP:-}
read -r -a modes <<<"${POWERCUT_MODES:-schedule pack hostroute arcmail zeroed}"
[ "${#modes[@]}" -gt 0 ] || usage
RANDOM=$seed

[ "$(id -u)" = 0 ] || {
  echo "powercut: needs root (loop devices and mounts)" >&2
  exit 2
}
if ! command -v mkfs.xfs >/dev/null 2>&1; then
  echo "powercut: installing xfsprogs"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xfsprogs >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xfsprogs >/dev/null; }
fi
for tool in mkfs.xfs mkfs.ext4 e2fsck losetup arc nomarch; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "powercut: $tool is missing (Debian packages xfsprogs, e2fsprogs, arc, nomarch)" >&2
    exit 2
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-powercut.XXXXXX") || exit 2
xfs=$work/xfs  # the XFS scratch file system, holding the images
sys=$work/sys  # where the system's ext4 is mounted: the live one, then each copy
mkdir "$xfs" "$sys"
xfs_dev='' sys_dev='' sys_mounted='' xfs_mounted='' run_pid=''

# Every way out: the run stopped, the mounts undone, the loop devices detached.
cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$run_pid" ]; then
    kill -KILL -- "-$run_pid" 2>/dev/null
    wait "$run_pid" 2>/dev/null
  fi
  [ -n "$sys_mounted" ] && { umount "$sys" 2>/dev/null || umount -l "$sys"; }
  [ -n "$sys_dev" ] && losetup -d "$sys_dev" 2>/dev/null
  [ -n "$xfs_mounted" ] && { umount "$xfs" 2>/dev/null || umount -l "$xfs"; }
  [ -n "$xfs_dev" ] && losetup -d "$xfs_dev" 2>/dev/null
  if [ -n "$keep" ]; then
    echo "powercut: the scratch directory stays in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

die() {
  echo "powercut: $*" >&2
  exit 2
}

# An image on a loop device of its own, mounted with commit=1 (as -o loop,commit=1
# does, with the device known for the cleanup).
mount_image() {  # IMAGE DIR
  sys_dev=$(losetup --find --show -- "$1") || die "no loop device for $1"
  mount -o "$mount_options" "$sys_dev" "$2" || die "cannot mount $1"
  sys_mounted=1
}
unmount_image() {
  umount "$sys" || die "cannot unmount $sys"
  sys_mounted=
  losetup -d "$sys_dev"
  sys_dev=
}

now_us() {
  local t=$EPOCHREALTIME
  echo "${t/./}"
}
sleep_until() {  # MICROSECONDS
  local wait=$(($1 - $(now_us)))
  [ "$wait" -gt 0 ] && sleep "$(printf '%d.%06d' $((wait / 1000000)) $((wait % 1000000)))"
}
# A random number of microseconds below LIMIT.
random_us() { echo $(((RANDOM << 15 | RANDOM) % ($1 > 0 ? $1 : 1))); }

figure() {  # FILE NAME: the named figure of a checker's output
  awk -v want="$2" '$1 == "figures" { for (i = 2; i < NF; i += 2) if ($i == want) print $(i + 1) }' "$1"
}

truncate -s 4G "$work/xfs.img" && mkfs.xfs -q -m reflink=1 "$work/xfs.img" ||
  die "cannot make the XFS scratch file system"
xfs_dev=$(losetup --find --show -- "$work/xfs.img") || die "no loop device for XFS"
mount "$xfs_dev" "$xfs" || die "cannot mount the XFS scratch file system"
xfs_mounted=1
truncate -s "${image_mb}M" "$xfs/live.img" && mkfs.ext4 -q -F "$xfs/live.img" ||
  die "cannot make the ext4 image"

echo "powercut: $cuts cuts, $messages messages a run, $per_round cuts a run, up to ${after} s after it, seed $seed, mounted -o $mount_options, modes ${modes[*]}"
echo "powercut: zarn $zarn"

taken=0 during=0 round=0
lost_at_cut=0 lost=0 unparseable=0 duplicated=0 stranded=0 fsck_failed=0 runs_failed=0
zeroed=0 not_set_aside=0 set_aside=0
shown=0
declare -A length_us  # how long a run of each mode takes (zeroed: pack), as the last one did
last_length_us=1000000  # any mode's last run, for a mode not run yet
start_all=$(now_us)

while [ "$taken" -lt "$cuts" ]; do
  round=$((round + 1))
  k=$((cuts - taken < per_round ? cuts - taken : per_round))
  k_during=$(((k + 1) / 2))
  mode=${modes[(round - 1) % ${#modes[@]}]}
  setup_mode=$mode
  # A header is zeroed only where the packet journal is: every cut while packing.
  [ "$mode" = zeroed ] && setup_mode=pack k_during=$k

  mount_image "$xfs/live.img" "$sys"
  rm -rf "$sys/site" && mkdir "$sys/site" &&
    "$checker" setup "$sys/site" "$messages" "$setup_mode" "$zarn" >"$work/setup$round.out" 2>&1 ||
    { cat "$work/setup$round.out" >&2; die "cannot lay the system out ($mode)"; }
  sync -f "$sys/site"

  # The moments while it runs, from its start; taken once it has ended, they are after.
  moments=()
  for ((i = 0; i < k_during; i++)); do moments+=("$(random_us "${length_us[$setup_mode]:-$last_length_us}")"); done
  mapfile -t moments < <(printf '%s\n' "${moments[@]}" | sort -n)
  labels=()
  t0=$(now_us)
  setsid "$checker" run "$sys/site" "$messages" "$zarn" >"$work/run$round.out" 2>&1 &
  run_pid=$!
  n=$taken
  for m in "${moments[@]}"; do
    [ -n "$m" ] || continue
    sleep_until $((t0 + m))
    n=$((n + 1))
    at=$(($(now_us) - t0))
    running=after
    kill -0 "$run_pid" 2>/dev/null && running=during
    cp --reflink=always "$xfs/live.img" "$xfs/cut$n.img" || die "cannot clone the image"
    labels[n]="$running the $mode run, $((at / 1000)) ms after its start"
  done
  wait "$run_pid"
  status=$?
  run_pid=
  end=$(now_us)
  length_us[$setup_mode]=$((end - t0))
  last_length_us=$((end - t0))
  echo "round $round ($mode): the run took $(((end - t0) / 1000)) ms"
  if [ "$status" -ne 0 ]; then
    runs_failed=$((runs_failed + 1))
    echo "powercut: round $round: zarn exited $status" >&2
    sed 's/^/    /' "$work/run$round.out" | tail -20 >&2
  fi
  # The moments after it, from its end.
  moments=()
  for ((i = k_during; i < k; i++)); do moments+=("$(random_us $((after * 1000000)))"); done
  mapfile -t moments < <(printf '%s\n' "${moments[@]}" | sort -n)
  for m in "${moments[@]}"; do
    [ -n "$m" ] || continue
    sleep_until $((end + m))
    n=$((n + 1))
    cp --reflink=always "$xfs/live.img" "$xfs/cut$n.img" || die "cannot clone the image"
    labels[n]="after the $mode run, $((($(now_us) - end) / 1000)) ms after its end"
  done
  # The run that nothing cut must have done all the work.
  "$checker" check "$sys/site" "$messages" >"$work/live$round.check" 2>&1 || {
    runs_failed=$((runs_failed + 1))
    echo "powercut: round $round: the uninterrupted run left:" >&2
    head -12 "$work/live$round.check" | sed 's/^/    /' >&2
  }
  unmount_image

  for ((c = taken + 1; c <= n; c++)); do
    label=${labels[c]}
    [[ $label == during* ]] && during=$((during + 1))
    img=$xfs/cut$c.img
    e2fsck -fy "$img" >"$work/cut$c.fsck" 2>&1
    rc=$?
    if [ "$rc" -ge 4 ]; then
      fsck_failed=$((fsck_failed + 1))
      echo "cut $c ($label): e2fsck exited $rc" >&2
      continue
    fi
    mount_image "$img" "$sys"
    "$checker" cut "$sys/site" "$messages" >"$work/cut$c.cut" 2>&1
    z=0
    if [[ $label == *" zeroed run"* ]]; then
      "$checker" zero "$sys/site" "$messages" >"$work/cut$c.zero" 2>&1 ||
        die "the checker could not zero a header on cut $c"
      grep -q '^zeroed /' "$work/cut$c.zero" && z=1
      label="$label, $(cat "$work/cut$c.zero")"
    fi
    "$checker" finish "$sys/site" "$messages" "$zarn" >"$work/cut$c.finish" 2>&1
    unmount_image
    a=$(figure "$work/cut$c.cut" lost)
    l=$(figure "$work/cut$c.finish" lost)
    u=$(($(figure "$work/cut$c.finish" unparseable) + $(figure "$work/cut$c.finish" damaged)))
    d=$(figure "$work/cut$c.finish" duplicated)
    s=$(($(figure "$work/cut$c.finish" stranded) + ($(figure "$work/cut$c.finish" status) != 0)))
    [ -n "$a" ] && [ -n "$l" ] || die "the checker failed on cut $c (POWERCUT_KEEP=1 keeps its output)"
    # A header zeroed must be set aside (and one the cut itself zeroed may be).
    sa=$(figure "$work/cut$c.finish" setaside)
    x=$((z == 1 && sa == 0))
    set_aside=$((set_aside + sa))
    lost_at_cut=$((lost_at_cut + a)) lost=$((lost + l)) unparseable=$((unparseable + u))
    duplicated=$((duplicated + d)) stranded=$((stranded + s))
    zeroed=$((zeroed + z)) not_set_aside=$((not_set_aside + x))
    printf 'cut %3d (%s): %s lost at the cut; after the next run %s lost, %s unparseable, %s twice, %s stranded\n' \
      "$c" "$label" "$a" "$l" "$u" "$d" "$s"
    [ "$x" -eq 0 ] || echo "    the zeroed header was not set aside"
    s=$((s + x))
    if [ $((a + l + u + d + s)) -gt 0 ] && [ "$shown" -lt 3 ]; then
      shown=$((shown + 1))
      sed -n '2,6p' "$work/cut$c.cut" | sed '/^--- /,$d; /^$/d; s/^ */      at the cut: /'
      sed -n '2,6p' "$work/cut$c.finish" | sed '/^--- /,$d; /^$/d; s/^ */      after the next run: /'
    fi
    if [ -n "$keep" ] && [ $((a + l + u + d + s)) -gt 0 ]; then
      mkdir -p "$work/failed" && mv "$img" "$work/failed/"
    else
      rm -f "$img"
    fi
  done
  taken=$n
done

seconds=$((($(now_us) - start_all) / 1000000))
echo
echo "power cuts: $taken cuts ($during during a run, $((taken - during)) after), ${seconds} s"
echo "  messages lost at the cut:           $lost_at_cut"
echo "  messages lost after the next run:   $lost"
echo "  unparseable after the next run:     $unparseable"
echo "  messages duplicated:                $duplicated"
echo "  stranded (and next runs failing):   $stranded"
echo "  headers zeroed on purpose:          $zeroed"
echo "  ... not set aside:                  $not_set_aside"
echo "  packets set aside (zeroed or cut):  $set_aside"
echo "  e2fsck failures:                    $fsck_failed"
echo "  uninterrupted runs that failed:     $runs_failed"
[ $((lost_at_cut + lost + unparseable + duplicated + stranded + not_set_aside + fsck_failed + runs_failed)) -eq 0 ]
