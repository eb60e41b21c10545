#!/usr/bin/env python3
"""playfile ends on SIGTERM and on SIGINT as the program does: a file playing in real time
(a minute of sound, and a second file after it) stops at once, the second file is not
played, the run ends within a few seconds with exit code 1 (a file did not play to its end),
its temporary data folder is removed and no sanitizer spoke.

    playfile_signals.py PLAYFILE WORK
"""
import glob
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

# Only a hang waits this long: the run must not play the minute out.
HANG = 30.0


def tone(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i / 8)))
                               for i in range(8000 * seconds)))


def run(playfile, work, files, sig):
    """(exit code, output, the run's data folders left behind)."""
    env = dict(os.environ, TMPDIR=work)
    proc = subprocess.Popen([playfile, "--tell-length"] + files, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
    # Playing: the length is told once the first file has synchronised.
    first = b""
    while b"length " not in first:
        line = proc.stdout.readline()
        if not line:
            break
        first += line
    time.sleep(0.3)
    proc.send_signal(sig)
    try:
        rest, _ = proc.communicate(timeout=HANG)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, _ = proc.communicate()
        return None, (first + rest).decode("utf-8", "replace"), []
    return proc.returncode, (first + rest).decode("utf-8", "replace"), glob.glob(
        os.path.join(work, "playfile_*"))


def main():
    playfile, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as folder:
        long_file = os.path.join(folder, "minute.wav")
        second = os.path.join(folder, "second.wav")
        tone(long_file, 60)
        tone(second, 1)
        failures = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            began = time.monotonic()
            code, output, left = run(playfile, folder, [long_file, second], sig)
            took = time.monotonic() - began
            name = signal.Signals(sig).name
            print("%s: exit %s after %.1f s\n%s" % (name, code, took, output))
            if code is None:
                failures.append("%s: playfile still ran %.0f s after it" % (name, HANG))
                continue
            if code != 1:
                failures.append("%s: exit code %s, not 1" % (name, code))
            if second in output:
                failures.append("%s: the second file was played" % name)
            if long_file not in output:
                failures.append("%s: the stopped file was not reported" % name)
            if left:
                failures.append("%s: data folders left behind: %s" % (name, left))
            if "Sanitizer" in output or "runtime error" in output:
                failures.append("%s: a sanitizer spoke" % name)
        for failure in failures:
            print("FAILED " + failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
