#!/usr/bin/env python3
"""CPU Dirvane spends on a quiet watched folder whose parent folder is busy.

A folder is watched (`dirvane config.ini /s`, log file on, subfolders on) while, beside it in its
parent folder, 100 files a second are made and each removed a tenth of a second later, as a
browser's downloads or a spool do. Nothing happens in the watched folder itself, so whatever CPU
the program spends goes to the folder tree of its window, which shows the parent. Measured with
the window visible (Xvfb), in the tray (`/m`, `trayer` as tray host) and without a window
(`--no-window`), CPU of every thread from /proc over the same seconds. Nothing is asserted.

Usage: bench/allday/busy_parent.py [--build DIR] [--seconds S] [--rate N] [--runs R]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import all_day
from all_day import Dirvane, Output, Xvfb, fmt, median, parse_dirvane, thread_usage


class DirvaneWithoutWindow(Dirvane):
    """The same set-up run as `dirvane --no-window config.ini`: no display at all."""

    def __init__(self, tools, work):
        super().__init__(tools, work, "offscreen")
        self.name = "Dirvane without a window"

    def start(self, folder):
        ini, log = self.write_setup(folder)
        self.procs.append(subprocess.Popen([self.tools["dirvane"], "--no-window", ini],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           cwd=self.work))
        self.output = Output(log, parse_dirvane)


def churn(parent, rate, stop):
    """Makes rate files a second in parent, each removed a tenth of a second after it was made."""
    alive = []
    i = 0
    next_at = time.monotonic()
    while not stop.is_set():
        path = os.path.join(parent, "download-%d.part" % i)
        with open(path, "wb") as f:
            f.write(b"x")
        alive.append((time.monotonic() + 0.1, path))
        i += 1
        while alive and alive[0][0] <= time.monotonic():
            os.unlink(alive.pop(0)[1])
        next_at += 1.0 / rate
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    for _, path in alive:
        os.unlink(path)


def measure(program, work, seconds, rate):
    parent = os.path.join(work, "busy-parent")
    quiet = os.path.join(parent, "quiet")
    all_day.fresh(quiet)
    program.start(quiet.encode())
    try:
        if all_day.wait_until_watching(program, quiet.encode()) is None:
            return None
        for name in os.listdir(quiet):
            os.unlink(os.path.join(quiet, name))
        time.sleep(2.0)
        stop = threading.Event()
        worker = threading.Thread(target=churn, args=(parent, rate, stop))
        worker.start()
        time.sleep(1.0)  # the first changes' read is part of the steady state, not of start-up
        cpu0, _ = thread_usage(program.pids())
        time.sleep(seconds)
        cpu1, _ = thread_usage(program.pids())
        stop.set()
        worker.join()
        return (cpu1 - cpu0) / 1e6
    finally:
        program.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(all_day.ROOT, "build-release"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rate", type=int, default=100, help="files made per second")
    parser.add_argument("--runs", type=int, default=3, help="runs per figure; medians printed")
    parser.add_argument("--work", default="/var/tmp", help="where the folders are made")
    args = parser.parse_args()
    # The programs run in a folder of their own: a build folder given relative to here must
    # still name them.
    args.build = os.path.abspath(args.build)
    tools = {"dirvane": os.path.join(args.build, "app", "dirvane")}
    if not os.access(tools["dirvane"], os.X_OK):
        sys.exit(f"busy_parent: {tools['dirvane']} is missing; build the target dirvane")

    work = tempfile.mkdtemp(prefix="dirvane-busy-", dir=args.work)
    xvfb = Xvfb()
    try:
        programs = [Dirvane(tools, work, "window", xvfb.display),
                    Dirvane(tools, work, "tray", xvfb.display),
                    DirvaneWithoutWindow(tools, work)]
        print(f"CPU in {args.seconds:g} s while {args.rate} files a second are made and removed "
              f"beside the watched folder (median of {args.runs}):")
        for p in programs:
            if p.mode == "tray":
                xvfb.start_tray()
            values = [measure(p, work, args.seconds, args.rate) for _ in range(args.runs)]
            xvfb.stop_tray()
            shown = ", ".join(fmt(v, 1) for v in values)
            print(f"  {p.name:28} {fmt(median(values), 1):>9} ms   (runs: {shown})", flush=True)
    finally:
        xvfb.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
