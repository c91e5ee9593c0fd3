#!/usr/bin/env python3
"""The whole program over back-to-back simulated sessions, in real time, for N minutes.

Runs on a display of its own (Xvfb + openbox) with a session bus of its own, against
`simclient --scenario session` (a session about every minute), the stand-in client window (so
the sidebar docks beside it) and, from game start to the end of the game, a stand-in game window
in front. Every 10 s it samples each process of the tree (the program, its web and network
processes): proportional memory (PSS) and processor time. At every phase change of the
simulated client it reads the tree's processor time, for the in-game figure.

Printed at the end, one `name=value` per line:
  sessions                 whole sessions played (lobby to the next lobby)
  cpu_s_per_session        processor-seconds of the tree (program + web + network processes)
                           per session, over the whole sessions only
  program_cpu_s_per_session, web_cpu_s_per_session   the same for the program and the web
                           processes alone
  web_peak_pss_mb, program_peak_pss_mb   peaks of the sampled PSS
  web_first_third_peak_mb, web_last_third_peak_mb, web_drift_pct   the web processes' peak in
                           the first and the last third of the run, and how far apart
  web_private_first_third_peak_mb, web_private_last_third_peak_mb, web_private_drift_pct
                           the same for their private memory, which, unlike PSS, does not move
                           when other processes start or stop mapping the same libraries
  ui_stall_max_ms          the UI thread's longest stall from 20 s after the start on: the
                           longest a 10 ms main-loop timeout would fire late, that is the
                           longest the thread stayed away from its main loop's poll or the
                           poll returned after its time (the program writes it with
                           MARROWQUILL_DEV_STALL_LOG, watching its own poll, so the probe adds
                           no wakeups; every stall of 50 ms or more is in its standard error,
                           with whether the thread was busy meanwhile)
  page_apply_ms_median, page_apply_ms_max   how long the pages took to take in a snapshot event
                           (read, parse, apply, render), as they reported it
  ingame_cpu_pct           the tree's processor time in game (InProgress), % of one core
  phase_cpu_s_per_session  the tree's processor time in each phase of the simulated client,
                           over the whole run, divided by the sessions

Usage: bench/desktop_long.py [--minutes 15] [--cores 0,1]
       (after building marrowquill, simclient and mq_standin_window in build/default)
With --cores the program and the processes it starts are pinned to those cores (taskset); the
X server, the window manager and the simulation are not. With --load N, N busy loops run pinned
to the same cores beside it. MQ_BENCH_SAMPLES=<file> writes
every sample and every phase change (with its time on the monotonic clock, as the program's
stall lines are) as a line of JSON; the program's standard error is kept in MQ_BENCH_LOG=<file>
(default: mq-long-program.log in the temporary folder).
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# MQ_BENCH_BUILD=<folder>: the build folder to run from (to compare two builds side by side).
BIN = os.environ.get("MQ_BENCH_BUILD") or os.path.join(ROOT, "build", "default")
HZ = os.sysconf("SC_CLK_TCK")
CLIENT_IMAGE = "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe"
GAME_IMAGE = "C:\\Riot Games\\League of Legends\\Game\\League of Legends.exe"


def tree(pid):
    """The pid and every process below it.

    Read from /proc/<pid>/task/<tid>/children, not with pgrep: pgrep reads the command line of
    every process of the machine, and each such read takes that process's memory-map lock, for
    which the program's allocators wait in the kernel."""
    out = [pid]
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                children = f.read().split()
        except OSError:
            continue
        for c in children:
            out.extend(tree(int(c)))
    return out


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def cpu_s(pid):
    stat = read(f"/proc/{pid}/stat")
    if not stat:
        return 0.0
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def memory_mb(pid):
    """(PSS, private) in MB. Private memory is the process's own (clean and dirty): unlike PSS it
    does not change when other processes map or stop mapping the same libraries."""
    text = read(f"/proc/{pid}/smaps_rollup")
    pss = re.search(r"^Pss:\s+(\d+)", text, re.M)
    private = sum(int(v) for v in re.findall(r"^Private_(?:Clean|Dirty):\s+(\d+)", text, re.M))
    return (int(pss.group(1)) / 1024 if pss else 0.0), private / 1024


KINDS = {}  # pid -> kind, once known: a command line is read once per process


def kind(pid, program):
    if pid == program:
        return "program"
    if pid in KINDS:
        return KINDS[pid]
    cmd = read(f"/proc/{pid}/cmdline")
    k = "other"
    if "WebKitWebProcess" in cmd:
        k = "web"
    elif "WebKitNetworkProcess" in cmd:
        k = "network"
    if k != "other":  # an "other" may not have started its own program yet
        KINDS[pid] = k
    return k


class Counter:
    """Processor time per kind, kept across processes that end (a web process restart)."""

    def __init__(self, program):
        self.program = program
        self.last = {}  # pid -> (kind, seconds)
        self.gone = {}

    def sample(self):
        now = {}
        for p in tree(self.program):
            now[p] = (kind(p, self.program), cpu_s(p))
        for p, (k, s) in self.last.items():
            if p not in now:
                self.gone[k] = self.gone.get(k, 0.0) + s
        self.last = now
        totals = dict(self.gone)
        for k, s in now.values():
            totals[k] = totals.get(k, 0.0) + s
        return totals


def total(t, *kinds):
    return sum(v for k, v in t.items() if not kinds or k in kinds)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=15)
    ap.add_argument("--cores", default="")
    ap.add_argument("--load", type=int, default=0)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="mq-long-")
    procs = []

    def start(cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        procs.append(p)
        return p

    def stop_all():
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(procs):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        r, w = os.pipe()
        start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
              pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        display = b""
        while not display.endswith(b"\n"):  # the number may come in pieces
            piece = os.read(r, 64)
            if not piece:
                raise SystemExit("Xvfb did not start")
            display += piece
        display = display.decode().strip()
        os.close(r)
        env = dict(os.environ, DISPLAY=":" + display, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   NO_AT_BRIDGE="1")
        start(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bus = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True,
                             text=True).stdout
        for m in re.finditer(r"^(DBUS_SESSION_BUS_\w+)='?([^';]*)'?;", bus, re.M):
            env[m.group(1)] = m.group(2)
        bus_pid = int(env.get("DBUS_SESSION_BUS_PID", "0"))
        time.sleep(1)

        sim = start([os.path.join(BIN, "tools/simclient/simclient"), "--scenario", "session",
                     "--regional-suffix", ".regional.test"], env=env, stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        info = {}
        while "regional-connect" not in info:
            line = sim.stdout.readline()
            if not line:
                raise SystemExit("simclient did not start")
            parts = line.split()
            if parts:
                info[parts[0]] = parts[1:]
        env["MARROWQUILL_LOCKFILE"] = info["lockfile"][0]
        env["MARROWQUILL_DEV_TRUST_ROOT"] = info["root"][0]
        env["MARROWQUILL_DEV_REGIONAL_SUFFIX"] = ".regional.test"
        env["MARROWQUILL_DEV_REGIONAL_CONNECT"] = " ".join(info["regional-connect"][:4])
        stall_log = os.path.join(work, "stall.txt")
        env["MARROWQUILL_DEV_STALL_LOG"] = stall_log
        for _ in range(args.load):
            start(["taskset", "-c", args.cores or "0-1023", "sh", "-c", "while :; do :; done"])
        standin = os.path.join(BIN, "testing/x11/mq_standin_window")
        start([CLIENT_IMAGE, "--title", "League of Legends", "--size", "1200x700",
               "--position", "100,100"], executable=standin, env=env)
        time.sleep(1)

        # Only the program's tree is pinned (its web and network processes inherit it): the X
        # server, the window manager and the simulation stand for the rest of the desktop.
        pin = ["taskset", "-c", args.cores] if args.cores else []
        program = start(pin + [os.path.join(BIN, "src/app/shell/marrowquill")], env=env,
                        stderr=open(os.path.join(work, "program.log"), "w"))
        counter = Counter(program.pid)
        # MQ_BENCH_PERF=<file>: the program's own threads sampled by perf from 30 s on.
        perf = None
        if os.environ.get("MQ_BENCH_PERF"):
            perf_at = time.monotonic() + 30
        samples_out = os.environ.get("MQ_BENCH_SAMPLES")
        samples_file = open(samples_out, "w") if samples_out else None

        t0 = time.monotonic()
        end = t0 + args.minutes * 60
        next_sample = t0
        web_pss = []  # (t, mb)
        web_private = []  # (t, mb)
        program_pss = []
        lobbies = []  # tree cpu totals at each Lobby (a session starts)
        ingame = []  # (seconds, cpu seconds) per InProgress stage
        in_progress_at = None
        game = None
        phase_cpu = {}  # phase -> tree processor seconds spent in it, whole run
        phase_at = None  # (phase, tree cpu when it began)
        while time.monotonic() < end:
            if os.environ.get("MQ_BENCH_PERF") and perf is None and time.monotonic() >= perf_at:
                perf = subprocess.Popen(["perf", "record", "-g", "-F", "499", "-k",
                                         "CLOCK_MONOTONIC", "-o", os.environ["MQ_BENCH_PERF"],
                                         "-p", str(program.pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait = max(0.0, min(next_sample, end) - time.monotonic())
            ready, _, _ = select.select([sim.stdout], [], [], wait)
            if ready:
                line = sim.stdout.readline()
                m = re.match(r"client: phase (\w+)", line)
                if m:
                    phase = m.group(1)
                    totals = counter.sample()
                    now = time.monotonic()
                    if samples_file:  # on the monotonic clock, as the stall probe's start
                        samples_file.write(json.dumps({"t": round(now - t0, 1),
                                                       "monotonic": round(now, 3),
                                                       "phase": phase}) + "\n")
                    if phase_at is not None:
                        phase_cpu[phase_at[0]] = (phase_cpu.get(phase_at[0], 0.0) +
                                                  total(totals) - phase_at[1])
                    phase_at = (phase, total(totals))
                    if in_progress_at is not None:
                        ingame.append((now - in_progress_at[0], total(totals) - in_progress_at[1]))
                        in_progress_at = None
                    if phase == "Lobby":
                        lobbies.append(totals)
                    elif phase == "GameStart" and game is None:
                        game = subprocess.Popen([GAME_IMAGE, "--title", "Game", "--size",
                                                 "1920x1080", "--position", "0,0"],
                                                executable=standin, env=env)
                    elif phase == "InProgress":
                        in_progress_at = (now, total(totals))
                    if phase not in ("GameStart", "InProgress") and game is not None:
                        game.terminate()
                        game.wait()
                        game = None
                continue
            next_sample += 10
            t = time.monotonic() - t0
            pids = tree(program.pid)
            by_kind = {}
            private_by_kind = {}
            for p in pids:
                k = kind(p, program.pid)
                pss, private = memory_mb(p)
                by_kind[k] = by_kind.get(k, 0.0) + pss
                private_by_kind[k] = private_by_kind.get(k, 0.0) + private
            totals = counter.sample()
            web_pss.append((t, by_kind.get("web", 0.0)))
            web_private.append((t, private_by_kind.get("web", 0.0)))
            program_pss.append((t, by_kind.get("program", 0.0)))
            if samples_file:
                samples_file.write(json.dumps({"t": round(t, 1), "pss_mb": by_kind,
                                               "private_mb": private_by_kind,
                                               "cpu_s": totals}) + "\n")
                samples_file.flush()
        if game is not None:
            game.terminate()
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        time.sleep(0.5)
        stall = read(stall_log).split()
        threads = {}
        for pid in tree(program.pid):
            k = kind(pid, program.pid)
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in tids:
                name = read(f"/proc/{pid}/task/{tid}/comm").strip()
                key = f"{k}/{name}"
                threads[key] = threads.get(key, 0.0) + cpu_s(f"{pid}/task/{tid}")
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
        log = read(os.path.join(work, "program.log"))
        keep = os.environ.get("MQ_BENCH_LOG") or os.path.join(tempfile.gettempdir(),
                                                               "mq-long-program.log")
        with open(keep, "w") as f:
            f.write(log)
        applies = [float(x) for x in re.findall(r"page applied snapshot in ([\d.]+) ms", log)]
        reads = [float(x) for x in re.findall(r"page applied snapshot in [\d.]+ ms \(read ([\d.]+) ms", log)]
    finally:
        stop_all()
        if "bus_pid" in locals() and bus_pid:
            try:
                os.kill(bus_pid, signal.SIGTERM)
            except OSError:
                pass

    out = {}
    sessions = len(lobbies) - 1
    out["sessions"] = max(sessions, 0)
    if sessions > 0:
        first, last = lobbies[0], lobbies[-1]
        out["cpu_s_per_session"] = round((total(last) - total(first)) / sessions, 2)
        out["program_cpu_s_per_session"] = round(
            (total(last, "program") - total(first, "program")) / sessions, 2)
        out["web_cpu_s_per_session"] = round(
            (total(last, "web") - total(first, "web")) / sessions, 2)
    if web_pss:
        out["web_peak_pss_mb"] = round(max(v for _, v in web_pss), 1)
        out["program_peak_pss_mb"] = round(max(v for _, v in program_pss), 1)
        span = web_pss[-1][0]
        for name, series in (("web", web_pss), ("web_private", web_private)):
            first = [v for t, v in series if t <= span / 3]
            last = [v for t, v in series if t >= 2 * span / 3]
            if first and last:
                a, b = max(first), max(last)
                out[f"{name}_first_third_peak_mb"] = round(a, 1)
                out[f"{name}_last_third_peak_mb"] = round(b, 1)
                out[f"{name}_drift_pct"] = round(100 * (b - a) / a, 1) if a else 0
    out["ui_stall_max_ms"] = stall[0] if stall else "none"
    if applies:
        out["page_apply_ms_median"] = round(statistics.median(applies), 1)
        out["page_apply_ms_max"] = round(max(applies), 1)
        out["page_applies"] = len(applies)
    if reads:
        out["page_read_ms_median"] = round(statistics.median(reads), 1)
    if ingame:
        secs = sum(s for s, _ in ingame)
        out["ingame_cpu_pct"] = round(100 * sum(c for _, c in ingame) / secs, 2) if secs else 0
        out["ingame_seconds"] = round(secs, 1)
    for k, v in out.items():
        print(f"{k}={v}")
    if sessions > 0 and phase_cpu:
        per = sorted(phase_cpu.items(), key=lambda kv: -kv[1])
        print("phase_cpu_s_per_session=" + ", ".join(f"{k} {v / sessions:.2f}" for k, v in per))
    busiest = sorted(threads.items(), key=lambda kv: -kv[1])[:12]
    print("threads_cpu_s=" + ", ".join(f"{k} {v:.1f}" for k, v in busiest))


if __name__ == "__main__":
    main()
