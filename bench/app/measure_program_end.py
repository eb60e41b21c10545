#!/usr/bin/env python3
"""Counts how the real program ends, run after run (a developer's tool, not a test).

  signals: two SIGTERMs 0-50 ms apart, sent at a random moment while the program plays;
           a clean end is exit code 0, config.xml written and no player.lock.
  crashes: a real fault (NUVO_TEST_FAULT) on each kind of thread (ui, reader, process,
           audio), without a display and on an X display (a private Xvfb); a good crash end is
           crash.txt written, exit code 1 within 10 s, no process left of the run once its
           notice is answered (closed as a window is), and the next start running.

Usage: measure_program_end.py BUILD [--signal-runs 200] [--crash-runs 20]
       [--only signals|crashes]
BUILD is the build folder (build/native): its app/player runs, playing the test media
tests/player/media/t44s16.wav made there by the tests' build.

Aim: every run a clean end, every crash a good end. Measured on the native build (x86-64,
8 shared cores, other builds running): 200 of 200 clean ends; 20 of 20 good crash ends on
each kind of thread, without a display (slowest end 0.58 s) and on X (slowest 1.30 s).
"""
import argparse
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
NOTICE_NAME = "nuvoplayer-crash-notice"


def adopt_orphans():
    """Orphans of the runs (a crash's notice) become children of this script."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


# Children of this script that are no run's: the X server.
OWN_CHILDREN = set()


def children():
    """The processes whose parent is this script, but for its own: pid -> argv[0]."""
    found = {}
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            parent = int(stat[stat.rindex(")") + 2:].split()[1])
            if parent != me or int(name) in OWN_CHILDREN:
                continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                found[int(name)] = f.read().split(b"\0")[0].decode(errors="replace")
        except (OSError, ValueError, IndexError):
            continue
    return found


class Run:
    """One start of the program in folders of its own."""

    def __init__(self, player, args, display=None, extra=None):
        self.home = tempfile.mkdtemp(prefix="nuvo_measure_home_")
        self.runtime = tempfile.mkdtemp(prefix="nuvo_measure_run_")
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "NUVO_TEST_FAULT"):
            env.pop(name, None)
        env.update({"XDG_CONFIG_HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                    "HOME": self.home, "NUVO_AUDIO": "null"})
        if display:
            env.update({"DISPLAY": display, "SDL_VIDEODRIVER": "x11"})
        env.update(extra or {})
        self.env = env
        self.player = player
        self.started = time.monotonic()
        self.proc = subprocess.Popen([player] + args, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def data(self, name):
        return os.path.join(self.home, "NuvoPlayer", name)

    def wait_window(self, limit=30.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if any(n.endswith(".sock") for n in os.listdir(self.runtime)):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.01)
        return False

    def wait(self, limit=60.0):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def clean(self):
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.runtime, ignore_errors=True)


def measure_signals(player, media, runs):
    clean = 0
    failures = []
    for i in range(runs):
        run = Run(player, [media])
        if not run.wait_window():
            failures.append((i, "no window"))
            run.wait(5)
            run.clean()
            continue
        time.sleep(random.uniform(0.0, 0.5))
        gap = random.uniform(0.0, 0.050)
        run.proc.send_signal(signal.SIGTERM)
        time.sleep(gap)
        try:
            run.proc.send_signal(signal.SIGTERM)
        except ProcessLookupError:
            pass
        code = run.wait()
        ok = (code == 0 and os.path.exists(run.data("config.xml"))
              and not os.path.exists(run.data("player.lock")))
        if ok:
            clean += 1
        else:
            failures.append((i, f"gap {gap * 1000:.0f} ms: exit {code}, config "
                                f"{os.path.exists(run.data('config.xml'))}, marker "
                                f"{os.path.exists(run.data('player.lock'))}"))
        run.clean()
    print(f"signals: {clean} of {runs} clean ends (two SIGTERMs 0-50 ms apart)")
    for i, why in failures:
        print(f"  run {i}: {why}")
    return clean == runs


def window_titled(display, title):
    try:
        tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                              capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return f'"{title}"' in tree


def answer_notices(display, limit=10.0):
    """Waits for the crash's notice (on a display), closes it as a window is closed, and
    reaps it; the number of notices answered."""
    end = time.monotonic() + limit
    while display and time.monotonic() < end and not window_titled(display, "Crash"):
        time.sleep(0.05)
    answered = 0
    for pid, name in children().items():
        if name == NOTICE_NAME:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)
            answered += 1
    return answered


def measure_crashes(player, media, runs, display):
    results = {}
    worst = 0.0
    for place in ("ui", "reader", "process", "audio"):
        good = 0
        notes = []
        for i in range(runs):
            run = Run(player, [media], display, {"NUVO_TEST_FAULT": place})
            code = run.wait(60)
            took = time.monotonic() - run.started
            worst = max(worst, took)
            crash = os.path.exists(os.path.join(run.home, "crash.txt"))
            notices = answer_notices(display)
            left = children()
            for pid in left:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            # The next start in the same folders.
            for name in os.listdir(run.runtime):
                if name.endswith(".sock"):
                    os.unlink(os.path.join(run.runtime, name))
            nxt = Run.__new__(Run)
            nxt.home, nxt.runtime, nxt.player = run.home, run.runtime, player
            nxt.started = time.monotonic()
            env = dict(run.env)
            env.pop("NUVO_TEST_FAULT", None)
            nxt.proc = subprocess.Popen([player], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            next_ok = nxt.wait_window()
            nxt.proc.send_signal(signal.SIGTERM)
            next_ok = next_ok and nxt.wait() == 0
            ok = (code == 1 and crash and took < 10.0 and not left and next_ok
                  and notices == (1 if display else 0))
            if ok:
                good += 1
            else:
                notes.append(f"run {i}: exit {code} after {took:.1f} s, crash.txt {crash}, "
                             f"notices {notices}, left {sorted(left.values())}, next start "
                             f"{next_ok}")
            run.clean()
        results[place] = (good, notes)
    where = "on X" if display else "without a display"
    for place, (good, notes) in results.items():
        print(f"crashes {where}, {place} thread: {good} of {runs} good ends")
        for note in notes:
            print(f"  {note}")
    print(f"crashes {where}: the slowest end took {worst:.2f} s")
    return all(good == runs for good, _ in results.values())


def start_xvfb():
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "800x600x24",
                                   "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                OWN_CHILDREN.add(server.pid)
                return server, f":{number}"
            if server.poll() is not None:
                break
            time.sleep(0.05)
        server.kill()
        server.wait()
    return None, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--signal-runs", type=int, default=200)
    parser.add_argument("--crash-runs", type=int, default=20)
    parser.add_argument("--only", choices=("signals", "crashes"))
    options = parser.parse_args()
    options.player = os.path.join(options.build, "app", "player")
    options.media = os.path.join(options.build, "tests", "player", "media", "t44s16.wav")
    adopt_orphans()
    ok = True
    if options.only in (None, "signals"):
        ok = measure_signals(options.player, options.media, options.signal_runs) and ok
    if options.only in (None, "crashes"):
        ok = measure_crashes(options.player, options.media, options.crash_runs, None) and ok
        server, display = start_xvfb()
        if not server:
            print("crashes on X: no Xvfb could be started")
            ok = False
        else:
            try:
                ok = measure_crashes(options.player, options.media, options.crash_runs,
                                     display) and ok
            finally:
                server.terminate()
                server.wait()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
