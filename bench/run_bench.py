#!/usr/bin/env python3
"""Zarn's benchmark: a hub's day of mail, and route commands over large outbounds.

Generates its own data with the tools built beside Zarn (zarn_msggen, zarn_outgen and a
stand-in archiver), times every case several times (with hyperfine when it is
installed, with a loop of its own otherwise), prints a table of medians and ratios and
checks each against its target. Beside the packing cases stand the I/O floor (cat of
the message files), the least work (bench/packfloor.cc) and CrashMail's SCAN of the same
messages (the Debian package crashmail, when installed), and for every case the system
calls per message or file of one more run under strace -c -f (when installed). Exit
status 0 when every target is met and every run left what it should; 1 otherwise.

    python3 bench/run_bench.py --build build-bench [--runs N] [--cases 1,2,3,4]
                               [--only leave,hostroute] [--scale 0.1] [--keep]
    python3 bench/run_bench.py --build build-bench --compare OTHER_ZARN [--scale 0.1]

--compare runs every case once with OTHER_ZARN and once with the build's zarn on the
same data in the same place, and reports any difference in console output or in the
files left behind (packet creation times and the clock readings of the update log
masked). It is how a change of how the work is done shows it changed nothing else.
"""

import argparse
import json
import os
import platform
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

q = shlex.quote

TIME = "/usr/bin/time"  # GNU time, for the peak memory of one run

OUR_ZONE, OUR_NET, OUR_NODE = 1, 100, 1
# Message numbers are 16-bit: one message directory holds at most 32,767 messages, so
# larger volumes are packed in schedules of this many messages each (one run per
# message directory, all into the one outbound).
MESSAGES_PER_SCHEDULE = 25000

TARGET_PACK = 2.0        # case 1: times the I/O floor
TARGET_PEER = 1.5        # case 1: CrashMail's SCAN of the same messages over Zarn's time
TARGET_PACK_MIX = 6.0    # case 2: times the I/O floor
TARGET_LINEAR = 2.3      # case 3: time at 20,000 over time at 10,000
TARGET_MEMORY = 1.2      # case 4: peak memory at 50,000 over that at 5,000

# What stands behind a miss that is understood; printed with the miss.
_FS_WORK = ("No search of the whole outbound is made per file any more; what grows "
            "faster than the outbound is the file system's own work per rename, link "
            "and delete in a large directory, and a busy flag made and removed per node.")
KNOWN_LIMITS = {key: _FS_WORK for key in
                ("leave", "send", "normhold", "unhold", "hostroute", "onecm", "arccm",
                 "-f")}


def die(text):
    print(f"run_bench: {text}", file=sys.stderr)
    sys.exit(2)


def param_file():
    """A version-16 Velmo parameter file with our one address."""
    out = bytes([16, 0]) + struct.pack("<4h", OUR_ZONE, OUR_NET, OUR_NODE, 0)
    return out + bytes(8) + bytes(64)


class Tools:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.zarn = os.path.join(self.build, "zarn")
        self.msggen = os.path.join(self.build, "bench", "zarn_msggen")
        self.outgen = os.path.join(self.build, "bench", "zarn_outgen")
        self.standin = os.path.join(self.build, "bench", "zarn_arc_standin")
        self.packfloor = os.path.join(self.build, "bench", "zarn_packfloor")
        for path in (self.zarn, self.msggen, self.outgen, self.standin, self.packfloor):
            if not os.access(path, os.X_OK):
                die(f"missing {path}: build with -DZARN_BENCH=ON (make bench)")
        self.hyperfine = shutil.which("hyperfine")
        self.crashmail = shutil.which("crashmail")
        self.strace = shutil.which("strace")


def run_tool(args, cwd=None):
    r = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        die(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace')}")


def make_site(path, tools):
    """The files every case shares: parameter file, directories, the archivers."""
    os.makedirs(path)
    with open(os.path.join(path, "Velmo.Prm"), "wb") as f:
        f.write(param_file())
    for d in ("Msg", "Out", "Files"):
        os.makedirs(os.path.join(path, d))
    for i in range(10):
        with open(os.path.join(path, "Files", f"NODEDIFF.A{i}"), "wb") as f:
            f.write(b"nodelist difference " * 50)
    with open(os.path.join(path, "FILES.LST"), "wb") as f:
        f.write(b"the file list\r\n")
    with open(os.path.join(path, "Route.Ctl"), "wb") as f:
        f.write(b"")


def zarn_args(msg_dir="Msg", more=()):
    return ["-iVelmo.Prm", f"-m{msg_dir}", "-hOut", f"-z{OUR_ZONE}", "-q",
            "-cRoute.Ctl", *more]


def count_ext(directory, exts):
    exts = {e.upper() for e in exts}
    return sum(1 for n in os.listdir(directory)
               if "." in n and n.rsplit(".", 1)[1].upper() in exts)


# ---------------------------------------------------------------------------- cases

class Case:
    """One timed workload: data made once into a template, then copied for each run."""

    def __init__(self, key, title, size, build, runs, check, env_path=False):
        self.key = key            # e.g. "pack", "leave"
        self.title = title
        self.size = size
        self.build = build        # fn(site_dir, tools)
        self.runs = runs          # list of zarn argument lists, run in order
        self.check = check        # fn(site_dir) -> None or a text saying what is wrong
        self.env_path = env_path  # the stand-in archivers must be on PATH


def pack_case(total, mix=False, dests=None):
    dests = dests or (600 if mix else 200)
    schedules = max(1, -(-total // MESSAGES_PER_SCHEDULE))
    per = total // schedules
    dirs = [f"Msg{i + 1}" for i in range(schedules)]

    def build(site, tools):
        for d in dirs:
            os.makedirs(os.path.join(site, d))
            args = [tools.msggen, os.path.join(site, d), str(per), str(dests)]
            if mix:
                args += ["--mix", "--attach-dir", "Files"]
            run_tool(args)

    def check(site):
        # Every message is packed and marked sent, or gone (deleted once packed).
        for d in dirs:
            for n in os.listdir(os.path.join(site, d)):
                if not n.upper().endswith(".MSG"):
                    continue  # only the messages
                with open(os.path.join(site, d, n), "rb") as f:
                    header = f.read(190)
                if len(header) == 190 and not struct.unpack_from("<H", header, 186)[0] & 8:
                    return f"{d}/{n} was not packed"
        packets = count_ext(os.path.join(site, "Out"), ["OUT", "CUT", "HUT", "DUT"])
        if packets < (dests if not mix else 1):
            return f"{packets} packets for {dests} destinations"
        return None

    title = (f"pack {total:,} messages, {dests} destinations"
             + (" (mix)" if mix else ""))
    case = Case("pack-mix" if mix else "pack", title, total, build,
                [zarn_args(d) for d in dirs], check)
    case.message_dirs = dirs
    return case


def outbound_case(key, title, route_line, exts, size, check, flo_every=0, more=(),
                  env_path=False):
    def build(site, tools):
        args = [tools.outgen, os.path.join(site, "Out"), str(size), ",".join(exts)]
        if flo_every:
            args += ["--flo-every", str(flo_every)]
        run_tool(args)
        with open(os.path.join(site, "Route.Ctl"), "wb") as f:
            f.write(route_line.encode() + b"\r\n")

    return Case(key, title, size, build, [zarn_args("Msg", more)],
                lambda site: check(site, size), env_path)


def none_left(exts):
    def check(site, size):
        n = count_ext(os.path.join(site, "Out"), exts)
        return f"{n} files still {'/'.join(exts)}" if n else None
    return check


def hostroute_check(site, size):
    out = os.path.join(site, "Out")
    nodes = [n for n in os.listdir(out) if n.upper().endswith(".OUT")
             and not n[4:8] == "0000"]
    flows = count_ext(out, ["FLO"])
    return None if len(nodes) == flows else f"{len(nodes)} node packets left, {flows} kept"


def bundles_check(site, size):
    out = os.path.join(site, "Out")
    left = count_ext(out, ["OUT"])
    bundles = sum(1 for n in os.listdir(out) if n.upper().rsplit(".", 1)[-1][:2]
                  in ("SU", "MO", "TU", "WE", "TH", "FR", "SA"))
    if left or not bundles:
        return f"{left} packets left, {bundles} bundles"
    return None


ROUTE_FAMILIES = [
    # key, route line, extensions made, check, extra switches
    ("leave", "leave all", ["OUT", "FLO", "CUT", "HLO", "REQ"],
     none_left(["OUT", "FLO", "CUT", "HLO", "REQ"]), ()),
    ("send", "send all", ["NOT", "NFO", "NCT", "NHO", "NRQ"],
     none_left(["NOT", "NFO", "NCT", "NHO", "NRQ"]), ()),
    ("normhold", "normhold all", ["OUT", "FLO", "DUT", "DLO"],
     none_left(["OUT", "FLO", "DUT", "DLO"]), ()),
    ("unhold", "unhold all", ["HUT", "HLO"], none_left(["HUT", "HLO"]), ()),
    ("hostroute", "hostroute", ["OUT"], hostroute_check, ()),
    ("onecm", "onecm all", ["OUT"], bundles_check, ()),
    ("arccm", f"arccm {OUR_ZONE}:200/1 all", ["OUT"], bundles_check, ()),
    ("-f", "", ["NOT", "NFO", "NHT", "NCO", "NRQ"],
     none_left(["NOT", "NFO", "NHT", "NCO", "NRQ"]), ("-f",)),
]


def route_case(key, size):
    for k, line, exts, check, more in ROUTE_FAMILIES:
        if k == key:
            title = f"`{line}`" if line else f"`{' '.join(more)}` (no-send files)"
            return outbound_case(k, title, line, exts, size, check,
                                 flo_every=10 if k == "hostroute" else 0, more=more,
                                 env_path=k in ("onecm", "arccm"))
    die(f"no route case {key}")


# CrashMail's settings for a SCAN of one message directory: every netmail message is
# routed straight to its destination and packed into the outbound.
CRASHMAIL_PREFS = """SYSOP "Bench"
LOGFILE "{site}/crashmail.log"
LOGLEVEL 1
DUPEFILE "{site}/crashmail.dupes" 200
STATSFILE "{site}/crashmail.stats"
DEFAULTZONE 1
INBOUND "{site}/cm-in"
OUTBOUND "{site}/Out"
TEMPDIR "{site}/cm-tmp"
CREATEPKTDIR "{site}/cm-tmp"
PACKETDIR "{site}/cm-pkt"
AKA 1:100/1
ROUTE "*:*/*.*" "*:*/*.*" 1:100/1
NETMAIL "NETMAIL" 1:100/1 MSG "{msgs}"
"""


def unsent_messages(site, dirs):
    n = 0
    for d in dirs:
        for name in os.listdir(os.path.join(site, d)):
            with open(os.path.join(site, d, name), "rb") as f:
                header = f.read(190)
            if len(header) == 190 and not struct.unpack_from("<H", header, 186)[0] & 8:
                n += 1
    return n


# ------------------------------------------------------------------------ measuring

class Runner:
    def __init__(self, tools, work, runs, keep, zarn=None):
        self.tools = tools
        self.work = os.path.abspath(work)
        self.runs = runs
        self.keep = keep
        self.zarn = zarn or tools.zarn
        self.bin = os.path.join(self.work, "bin")
        os.makedirs(self.bin, exist_ok=True)
        # Copies of the data are made and removed all the time. On ext4 new files go
        # near their directory, and the inodes of files removed within the last minute
        # are skipped one by one, so that every file a run creates in a copy made where
        # the last one was removed costs a long search. Marked as the top of a
        # hierarchy, the work directory spreads its copies over the file system instead.
        if shutil.which("chattr"):
            subprocess.run(["chattr", "+T", self.work], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        for name in ("ARCA", "PKARC", "zoo"):
            link = os.path.join(self.bin, name)
            if not os.path.lexists(link):
                os.symlink(tools.standin, link)
        self.templates = {}

    def env(self, case):
        env = dict(os.environ)
        env["TZ"] = "UTC0"
        if case.env_path:
            env["PATH"] = self.bin + os.pathsep + env.get("PATH", "")
        return env

    def template(self, case):
        key = (case.key, case.size)
        if key not in self.templates:
            path = os.path.join(self.work, "tpl", f"{case.key}-{case.size}")
            if os.path.exists(path):
                shutil.rmtree(path)
            make_site(path, self.tools)
            case.build(path, self.tools)
            self.templates[key] = path
        return self.templates[key]

    def prepare(self, case, place="run"):
        """A fresh copy of the case's data; returns its path."""
        tpl = self.template(case)
        run = os.path.join(self.work, place)
        if os.path.exists(run):
            shutil.rmtree(run)
        subprocess.run(["cp", "-a", tpl, run], check=True)
        # Update requests carry the access time of the file asked for: fixed, so that
        # two runs of a case can be compared byte for byte.
        os.utime(os.path.join(run, "FILES.LST"), (1700000000, 1700000000))
        subprocess.run(["sync"], check=True)
        return run

    def run_zarn(self, case, cwd, capture=False, zarn=None, memory=False):
        """Runs the case's zarn runs in cwd; (seconds, peak KB, outputs). The peak is
        that of zarn alone (GNU time's report of its own child), 0 when not asked for."""
        total, peak, outputs = 0.0, 0, []
        peak_file = os.path.join(self.work, "peak.txt")
        for args in case.runs:
            command = [zarn or self.zarn, *args]
            if memory:
                command = [TIME, "-f", "%M", "-o", peak_file, *command]
            out = subprocess.PIPE if capture else subprocess.DEVNULL
            start = time.perf_counter()
            p = subprocess.run(command, cwd=cwd, env=self.env(case), stdout=out,
                               stderr=out)
            total += time.perf_counter() - start
            if p.returncode != 0:
                raise RuntimeError(f"zarn {' '.join(args)} exited {p.returncode}")
            if memory:
                with open(peak_file) as f:
                    peak = max(peak, int(f.read().split()[-1]))
            outputs.append((p.stdout, p.stderr))
        return total, peak, outputs

    def measure(self, case, memory=False):
        """Median seconds over the runs, and the peak KB of one more run when asked
        for; then the sanity check of what the last run left."""
        if self.tools.hyperfine and self.runs > 1:
            times = self.hyperfine(case)
        else:
            times = []
            for _ in range(self.runs):
                run = self.prepare(case)
                times.append(self.run_zarn(case, run)[0])
        peak = 0
        if memory or self.tools.hyperfine:
            run = self.prepare(case)
            peak = self.run_zarn(case, run, memory=memory)[1]
        return statistics.median(times), peak, case.check(run)

    def hyperfine(self, case):
        tpl = self.template(case)
        run = os.path.join(self.work, "run")
        cmd = " && ".join(
            " ".join(q(w) for w in [self.zarn, *args]) + " >/dev/null 2>&1"
            for args in case.runs)
        prep = f"rm -rf {q(run)} && cp -a {q(tpl)} {q(run)} && sync"
        env = self.env(case)
        return self.run_hyperfine(prep, f"cd {q(run)} && {cmd}", env)

    def run_hyperfine(self, prepare, command, env=None):
        """The times of hyperfine's runs of command; its warnings (a first run slower
        than the rest, say) are shown only when it fails."""
        export = os.path.join(self.work, "hyperfine.json")
        p = subprocess.run([self.tools.hyperfine, "--style", "none", "--runs",
                            str(self.runs), "--prepare", prepare, "--export-json", export,
                            command], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            sys.stderr.write(p.stderr)
            raise RuntimeError(f"hyperfine exited {p.returncode}")
        with open(export) as f:
            return json.load(f)["results"][0]["times"]

    def floor(self, case):
        """Median seconds of cat of the case's message files into one file."""
        tpl = self.template(case)
        listing = os.path.join(self.work, f"floor-{case.key}-{case.size}.lst")
        with open(listing, "wb") as f:
            for d in case.message_dirs:
                for n in os.listdir(os.path.join(tpl, d)):
                    f.write(os.path.join(d, n).encode() + b"\0")
        target = os.path.join(self.work, "floor.out")
        cmd = ["xargs", "-0", "-a", listing, "cat"]
        if self.tools.hyperfine and self.runs > 1:
            return statistics.median(self.run_hyperfine(
                f"rm -f {q(target)}; sync",
                f"cd {q(tpl)} && xargs -0 -a {q(listing)} cat > {q(target)}"))
        times = []
        for _ in range(self.runs):
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["sync"], check=True)
            with open(target, "wb") as out:
                start = time.perf_counter()
                subprocess.run(cmd, cwd=tpl, stdout=out, check=True)
                times.append(time.perf_counter() - start)
        os.remove(target)
        return statistics.median(times)

    def least_work(self, case):
        """Median seconds of zarn_packfloor on a fresh copy of the case's data."""
        times = []
        for _ in range(self.runs):
            run = self.prepare(case)
            start = time.perf_counter()
            subprocess.run([self.tools.packfloor, "Out", *case.message_dirs], cwd=run,
                           check=True)
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    def peer_site(self, case, place):
        """A fresh copy of the case's messages for CrashMail: the same files under the
        lower-case names it opens ("%d.msg"), and one settings file per message
        directory that routes every message straight to its destination. Returns the
        copy's path and the settings files."""
        run = self.prepare(case, place)
        prefs = []
        for d in case.message_dirs:
            msgs = os.path.join(run, d)
            for n in os.listdir(msgs):
                os.rename(os.path.join(msgs, n), os.path.join(msgs, n.lower()))
            for sub in ("cm-in", "cm-tmp", "cm-pkt"):
                os.makedirs(os.path.join(run, sub), exist_ok=True)
            path = os.path.join(run, f"crashmail-{d}.prefs")
            with open(path, "w") as f:
                f.write(CRASHMAIL_PREFS.format(site=run, msgs=msgs))
            prefs.append(path)
        subprocess.run(["sync"], check=True)
        return run, prefs

    def peer(self, case):
        """Median seconds of CrashMail's SCAN over the case's messages (one run per
        message directory, as Zarn's), and the messages it left unsent; None when
        crashmail is not installed."""
        if not self.tools.crashmail:
            return None
        times, unsent = [], 0
        for _ in range(self.runs):
            run, prefs = self.peer_site(case, "run-peer")
            start = time.perf_counter()
            for p in prefs:
                subprocess.run([self.tools.crashmail, "SETTINGS", p, "SCAN"], cwd=run,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               check=True)
            times.append(time.perf_counter() - start)
            unsent = unsent_messages(run, case.message_dirs)
        return statistics.median(times), unsent

    def calls(self, commands, cwd, env=None):
        """The system calls of commands (a list of argument lists, run in turn in cwd)
        under strace -c -f: (total, {call: count}); None without strace."""
        if not self.tools.strace:
            return None
        out = os.path.join(self.work, "strace.txt")
        total, by_call = 0, {}
        for args in commands:
            subprocess.run([self.tools.strace, "-c", "-f", "-o", out, *args], cwd=cwd,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(out) as f:
                for line in f:
                    w = line.split()
                    if len(w) >= 5 and w[0][0].isdigit() and w[-1] != "total":
                        by_call[w[-1]] = by_call.get(w[-1], 0) + int(w[3])
                        total += int(w[3])
        return total, by_call

    def zarn_calls(self, case):
        run = self.prepare(case)
        return self.calls([[self.zarn, *args] for args in case.runs], run, self.env(case))

    def peer_calls(self, case):
        if not self.tools.crashmail:
            return None
        run, prefs = self.peer_site(case, "run-peer")
        return self.calls([[self.tools.crashmail, "SETTINGS", p, "SCAN"] for p in prefs],
                          run)

    def done(self):
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)


# ------------------------------------------------------------------------ the table

def verdict(ratio, target, at_least=False):
    return "met" if (ratio >= target if at_least else ratio <= target) else "MISSED"


def scaled(n, scale):
    return max(10, int(round(n * scale)))


def per(calls, count):
    """System calls per message (or file) of a strace count, or "-" without one."""
    return "-" if calls is None else f"{calls[0] / count:.1f}"


SYNC_CALLS = ("fdatasync", "fsync", "sync_file_range", "syncfs")


def sync_count(calls):
    """The sync calls of a strace count (every run of the case together), or "-"."""
    return "-" if calls is None else str(sum(calls[1].get(c, 0) for c in SYNC_CALLS))


def by_call(calls, count, top=8):
    """The commonest calls per message of a strace count, as text."""
    if calls is None:
        return ""
    common = sorted(calls[1].items(), key=lambda kv: -kv[1])[:top]
    return ", ".join(f"{name} {n / count:.2f}" for name, n in common)


def benchmark(runner, cases, only, scale):
    rows, misses, problems, notes = [], [], [], {}

    def note_problem(case, problem):
        if problem:
            problems.append(f"{case.title} at {case.size:,}: {problem}")

    def pack_rows(key, case, t, target):
        """The rows of a packing case: against cat, and (case 1) against CrashMail."""
        floor = runner.floor(case)
        least = runner.least_work(case)
        peer = runner.peer(case)
        calls = runner.zarn_calls(case)
        peer_calls = runner.peer_calls(case)
        notes[key] = (least, floor, t, calls, peer, peer_calls, case.size)
        peer_text = "-" if peer is None else \
            f"{peer[0]:.3f} s ({per(peer_calls, case.size)}/msg)"
        ratio = t / floor
        rows.append((key, case.title, f"{t:.3f} s", f"cat {floor:.3f} s", f"{ratio:.2f}",
                     f"<= {target}", verdict(ratio, target), f"{least:.3f} s",
                     peer_text, per(calls, case.size), sync_count(calls)))
        if ratio > target:
            misses.append((key, ratio, f"above {target}", per(calls, case.size)))
        if key == "1" and peer is not None:
            lead = peer[0] / t
            rows.append((key, "the same, against CrashMail's SCAN", f"{t:.3f} s",
                         f"CrashMail {peer[0]:.3f} s", f"{lead:.2f}",
                         f">= {TARGET_PEER}", verdict(lead, TARGET_PEER, True), "", "",
                         "", ""))
            if lead < TARGET_PEER:
                misses.append((key + " against CrashMail", lead, f"below {TARGET_PEER}",
                               per(calls, case.size)))

    pack_memory = {}
    if "1" in cases or "4" in cases:
        for total in ([scaled(50000, scale)] if "1" in cases else []) + \
                     ([scaled(5000, scale), scaled(50000, scale)] if "4" in cases else []):
            if total in pack_memory:
                continue
            case = pack_case(total)
            t, peak, problem = runner.measure(case, memory="4" in cases)
            note_problem(case, problem)
            pack_memory[total] = (case, t, peak)
            if "1" in cases and total == scaled(50000, scale):
                pack_rows("1", case, t, TARGET_PACK)
    if "2" in cases:
        case = pack_case(scaled(10000, scale), mix=True)
        t, _, problem = runner.measure(case)
        note_problem(case, problem)
        pack_rows("2", case, t, TARGET_PACK_MIX)
    if "3" in cases:
        small, large = scaled(10000, scale), scaled(20000, scale)
        for key, *_ in ROUTE_FAMILIES:
            if only and key not in only:
                continue
            results = []
            for size in (small, large):
                case = route_case(key, size)
                t, _, problem = runner.measure(case)
                note_problem(case, problem)
                results.append(t)
            # Counted at the smaller size: the archive commands run long under strace.
            counted = runner.zarn_calls(route_case(key, small))
            calls = per(counted, small)
            ratio = results[1] / results[0]
            rows.append(("3", f"{case.title}, {small:,} / {large:,} files",
                         f"{results[0]:.3f} s", f"{results[1]:.3f} s", f"{ratio:.2f}",
                         f"<= {TARGET_LINEAR}", verdict(ratio, TARGET_LINEAR), "", "",
                         f"{calls} per file", sync_count(counted)))
            if ratio > TARGET_LINEAR:
                misses.append((f"3 {key}", ratio, f"above {TARGET_LINEAR}",
                               f"{calls} per file"))
    if "4" in cases:
        lo, hi = pack_memory[scaled(5000, scale)], pack_memory[scaled(50000, scale)]
        ratio = hi[2] / lo[2]
        rows.append(("4", f"peak memory, pack {lo[0].size:,} / {hi[0].size:,} messages",
                     f"{lo[2] / 1024:.1f} MB", f"{hi[2] / 1024:.1f} MB", f"{ratio:.2f}",
                     f"<= {TARGET_MEMORY}", verdict(ratio, TARGET_MEMORY), "", "", "", ""))
        if ratio > TARGET_MEMORY:
            misses.append(("4", ratio, f"above {TARGET_MEMORY}", ""))
    return rows, misses, problems, notes


def print_table(rows):
    head = ("case", "what", "measured", "against", "ratio", "target", "", "least work",
            "CrashMail SCAN", "calls/msg", "syncs/run")
    widths = [max(len(str(r[i])) for r in [head, *rows]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for l in f:
                if l.startswith("model name"):
                    cpu = l.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}"


# ------------------------------------------------------------------------- compare

def masked_tree(root):
    """Every file below root, with what a clock decides masked."""
    files = {}
    for d, _, names in os.walk(root):
        for n in names:
            path = os.path.join(d, n)
            rel = os.path.relpath(path, root)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            if n.upper().endswith("UT") and len(data) >= 16:
                data[4:16] = bytes(12)  # the packet's creation time
            if n.lower() == "requests.upd":
                data = b"\n".join(l.rsplit(b" ", 1)[0] for l in data.split(b"\n"))
            files[rel] = bytes(data)
    return files


def compare(runner, reference, scale, only):
    cases = [pack_case(scaled(5000, scale)), pack_case(scaled(10000, scale), mix=True)]
    cases += [route_case(k, scaled(2000, scale)) for k, *_ in ROUTE_FAMILIES
              if not only or k in only]
    differences = 0
    for case in cases:
        results = []
        for zarn in (reference, runner.zarn):
            run = runner.prepare(case)
            _, _, outputs = runner.run_zarn(case, run, capture=True, zarn=zarn)
            results.append((outputs, masked_tree(run)))
        (out_a, tree_a), (out_b, tree_b) = results
        what = []
        if out_a != out_b:
            what.append("console output")
        names = sorted(set(tree_a) | set(tree_b))
        changed = [n for n in names if tree_a.get(n) != tree_b.get(n)]
        if changed:
            what.append(f"{len(changed)} files ({', '.join(changed[:5])})")
        shown = sum(len(o) + len(e) for o, e in out_b)
        status = (f"same ({len(tree_b)} files, {shown} bytes of console output)"
                  if not what else "DIFFERENT: " + "; ".join(what))
        differences += bool(what)
        print(f"{case.title} at {case.size:,}: {status}")
    return differences


# ---------------------------------------------------------------------- sync costs

def sync_costs(tools, work, runs, keep, scale):
    """Rows of what the syncs cost: zarn beside zarn_nosync (every sync a no-op) on the
    same data, in the work directory (the disk) and on tmpfs."""
    nosync = os.path.join(tools.build, "bench", "zarn_nosync")
    if not os.path.exists(nosync):
        return []
    places = [("disk", work)]
    if os.path.isdir("/dev/shm"):
        places.append(("tmpfs", os.path.join("/dev/shm", f"zarn-bench-{os.getpid()}")))
    cases = [pack_case(scaled(5000, scale)), pack_case(scaled(10000, scale), mix=True),
             route_case("hostroute", scaled(2000, scale)),
             route_case("arccm", scaled(2000, scale))]
    rows = []
    for place, path in places:
        os.makedirs(path, exist_ok=True)
        runners = [Runner(tools, path, runs, keep), Runner(tools, path, runs, keep, nosync)]
        try:
            for case in cases:
                with_sync, _, _ = runners[0].measure(case)
                # The same templates: the data is built once per place.
                runners[1].templates = runners[0].templates
                without, _, _ = runners[1].measure(case)
                rows.append((place, case.title, f"{with_sync:.3f} s", f"{without:.3f} s",
                             f"{(with_sync - without) * 1000:+.0f} ms",
                             f"{with_sync / without:.2f}"))
        finally:
            runners[0].done()
            if place == "tmpfs" and not keep:
                shutil.rmtree(path, ignore_errors=True)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--work", default=None, help="data directory (default BUILD/bench-work)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default="1,2,3,4")
    ap.add_argument("--only", default="", help="case 3 families, e.g. leave,hostroute")
    ap.add_argument("--scale", type=float, default=1.0, help="sizes times this (trials)")
    ap.add_argument("--keep", action="store_true", help="keep the generated data")
    ap.add_argument("--compare", metavar="OTHER_ZARN")
    ap.add_argument("--no-sync-cost", action="store_true",
                    help="leave out the table of what the syncs cost")
    a = ap.parse_args()

    tools = Tools(a.build)
    work = a.work or os.path.join(tools.build, "bench-work")
    runner = Runner(tools, work, a.runs, a.keep)
    only = [k for k in a.only.split(",") if k]
    try:
        if a.compare:
            return 1 if compare(runner, os.path.abspath(a.compare), a.scale, only) else 0
        cases = set(a.cases.split(","))
        started = time.time()
        rows, misses, problems, notes = benchmark(runner, cases, only, a.scale)
    finally:
        runner.done()
    syncs = [] if a.no_sync_cost else sync_costs(tools, work, a.runs, a.keep, a.scale)

    timer = "hyperfine" if tools.hyperfine and a.runs > 1 else "its own timing loop"
    print(f"\nZarn benchmark: medians of {a.runs} runs ({timer}), "
          f"{time.time() - started:.0f} s in all")
    print(f"Machine: {machine()}")
    if a.scale != 1.0:
        print(f"Sizes scaled by {a.scale}: not the sizes the targets are set for")
    print()
    print_table(rows)
    for case, (least, floor, t, calls, peer, peer_calls, size) in sorted(notes.items()):
        print(f"\nCase {case}, least work (bench/packfloor.cc: the system calls packing "
              f"cannot do without) on the same data: {least:.3f} s, {least / floor:.2f} "
              f"times cat; Zarn takes {t / least:.2f} times the least work.")
        if calls is not None:
            print(f"  Zarn's system calls per message: {per(calls, size)} "
                  f"({by_call(calls, size)}); sync calls per run: {sync_count(calls)}.")
        if peer is not None:
            print(f"  CrashMail's SCAN of the same messages (as n.msg): {peer[0]:.3f} s, "
                  f"{per(peer_calls, size)} calls per message ({by_call(peer_calls, size)}); "
                  f"it left {peer[1]:,} unsent (1.msg is its high-water mark).")
        elif not runner.tools.crashmail:
            print("  CrashMail's SCAN not measured: crashmail is not installed "
                  "(apt-get install crashmail).")
    for case, ratio, limit, calls in misses:
        why = KNOWN_LIMITS.get(case.split()[-1], "")
        key = case.split()[0]
        if key in notes and case == key:
            least, floor, t = notes[key][:3]
            target = float(limit.split()[-1])
            if least / floor > target:
                why = (f"The least work alone takes {least / floor:.2f} times cat here: "
                       "each message is read twice (scan, then packing) and then "
                       "written back or deleted, and on this file system that costs "
                       "more than the target allows.")
            else:
                why = (f"The least work alone takes {least / floor:.2f} times cat here, "
                       f"which leaves {target * floor / least:.2f} times the least work "
                       "for what Zarn does beyond the bare system calls (each "
                       "destination's busy flag, made and removed, and its packets' "
                       "creation; the batches' syncs; the two journals' notes of every "
                       "message, about 100 bytes each, written and synced with its "
                       "batch; the hash of every message the disposal journal keeps; "
                       "the case-free lookups; the console); it takes "
                       f"{t / least:.2f}.")
        unit = "file" if calls.endswith(" per file") else "message"
        count = calls.removesuffix(" per file")
        shown = f", {count} system calls per {unit}" if count and count != "-" else ""

        print(f"\nMISSED: case {case}: ratio {ratio:.2f} {limit}{shown}. {why}".rstrip())
    if syncs:
        print("\nWhat the syncs cost: zarn beside zarn_nosync (the same build with every "
              "sync a no-op), medians on the same data")
        print()
        head = ("on", "case", "zarn", "without syncs", "syncs cost", "ratio")
        widths = [max(len(str(r[i])) for r in [head, *syncs]) for i in range(len(head))]
        for r in [head, None, *syncs]:
            if r is None:
                print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
            else:
                print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
    for p in problems:
        print(f"\nWRONG RESULT: {p}")
    return 1 if misses or problems else 0


if __name__ == "__main__":
    sys.exit(main())
