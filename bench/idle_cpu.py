#!/usr/bin/env python3
"""Idle CPU of ORVA (with the terminal that shows it) beside peer synthesizers.

Each program runs on a private JACK server (dummy driver, 48 kHz, 480
frames), no note held, and its CPU time is read over a window from the
scheduler's per-thread run times (/proc/PID/task/*/schedstat, nanoseconds),
so short windows still resolve tenths of a percent. The programs take turns,
`--repetitions` times, so a machine's drift falls on all of them alike; the
medians are printed, as percent of one core, with ORVA's ratio to each peer.

ORVA runs in an xterm on a private Xvfb display (the terminal's own cost is
part of what a player pays); the peers run headless: zynaddsubfx without its
interface, synthv1 as an LV2 plugin in jalv. A peer that is not installed is
left out.

    bench/idle_cpu.py build-release/app/orva [--before OTHER/orva] [--repetitions 6] [--seconds 10]

With --before, a second ORVA (an earlier build, say) takes its turn too. For
each ORVA the share of the terminal is printed as well.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def run_ns(pids):
    """CPU nanoseconds run so far by every thread of the processes `pids`."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
    return total


def descendants(pid):
    """`pid` and every process below it."""
    found = [pid]
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    for p in found:
        found.extend(children.get(p, []))
    return found


def stop(proc):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=5)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def start(argv, env):
    return subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def measure(argv, env, settle, seconds):
    """Percent of one core the program (and its children) take, idle, and
    the share of the first process alone (the terminal, for ORVA)."""
    proc = start(argv, env)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended at start (exit {proc.returncode})")
        pids = descendants(proc.pid)
        before, own0, t0 = run_ns(pids), run_ns(pids[:1]), time.monotonic_ns()
        time.sleep(seconds)
        after, own1, t1 = run_ns(pids), run_ns(pids[:1]), time.monotonic_ns()
        return 100.0 * (after - before) / (t1 - t0), 100.0 * (own1 - own0) / (t1 - t0)
    finally:
        stop(proc)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("orva", help="the orva program to measure")
    ap.add_argument("--before", help="a second orva program to measure beside it")
    ap.add_argument("--repetitions", type=int, default=6)
    ap.add_argument("--seconds", type=float, default=10.0, help="the measured window")
    ap.add_argument("--settle", type=float, default=4.0, help="seconds from start to the window")
    args = ap.parse_args()

    for tool in ("jackd", "xterm", "Xvfb"):
        if not shutil.which(tool):
            sys.exit(f"idle_cpu: {tool} is not installed")
    env = dict(os.environ)
    tag = f"orva-idle-{os.getpid()}"
    env["JACK_DEFAULT_SERVER"] = tag
    env["JACK_NO_AUDIO_RESERVATION"] = "1"
    display = f":{90 + os.getpid() % 9}"
    env["DISPLAY"] = display
    env.pop("WAYLAND_DISPLAY", None)
    # The programs' settings and last patches go to a folder of our own.
    home = tempfile.TemporaryDirectory(prefix="orva-idle-")
    env["XDG_DATA_HOME"] = env["XDG_CONFIG_HOME"] = home.name

    jack = start(["jackd", "-n", tag, "-r", "-d", "dummy", "-r", "48000", "-p", "480"], env)
    xvfb = start(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"], env)
    try:
        time.sleep(2)
        def in_xterm(orva):
            return ["xterm", "-geometry", "80x50", "-e", os.path.abspath(orva), "--audio", "jack"]
        programs = {"orva+xterm": in_xterm(args.orva)}
        if args.before:
            programs["before+xterm"] = in_xterm(args.before)
        if shutil.which("zynaddsubfx"):
            programs["zynaddsubfx"] = ["zynaddsubfx", "-U", "-O", "jack", "-I", "jack"]
        if shutil.which("jalv") and os.path.isdir("/usr/lib/lv2/synthv1.lv2"):
            programs["synthv1 (jalv)"] = ["jalv", "-n", "synthv1", "http://synthv1.sourceforge.net/lv2"]
        figures = {name: [] for name in programs}
        terminal = {name: [] for name in programs}
        for rep in range(args.repetitions):
            for name, argv in programs.items():
                whole, first = measure(argv, env, args.settle, args.seconds)
                figures[name].append(whole)
                terminal[name].append(first)
                print(f"  {rep + 1}/{args.repetitions} {name}: {whole:.3f} %", file=sys.stderr, flush=True)
        medians = {name: statistics.median(v) for name, v in figures.items()}
        for name, m in medians.items():
            extra = ""
            if name.endswith("+xterm"):
                extra = f" (the terminal {statistics.median(terminal[name]):.3f} %)"
            print(f"{name:16} {m:6.3f} % of a core{extra}, median of {args.repetitions}")
        for name, m in medians.items():
            if name != "orva+xterm" and m > 0:
                print(f"orva+xterm / {name}: {medians['orva+xterm'] / m:.2f}")
    finally:
        stop(xvfb)
        stop(jack)
        home.cleanup()


if __name__ == "__main__":
    main()
