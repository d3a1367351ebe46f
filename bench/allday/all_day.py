#!/usr/bin/env python3
"""All-day cost of Dirvane next to other folder watchers, each program measured alone.

Dirvane runs as a user starts it: `dirvane config.ini /s` (log file on, subfolders on, file
creation reported), under Xvfb with its window visible unless a figure says otherwise. The others:
the minimal C inotify reader of bench/ (bench/allday/minimal_watch), inotifywait (inotify-tools)
and Watchman, where installed. Every program gets the same harness: its output (Dirvane's log
file, the others' standard output) is read as it grows; CPU time and context switches come from
/proc (every thread of the process); memory is the resident set. Nothing is asserted.

Usage: bench/allday/all_day.py [--build DIR] [--only idle,burst,setup] [--programs ...]
       [--files N] [--folders N] [--idle-folders N] [--seconds S] [--runs R]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MARKER = b": File create event, file name: "


def mono_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


# --- /proc ----------------------------------------------------------------------------------------

def thread_usage(pids):
    """CPU nanoseconds and context switches of every live thread of the processes."""
    cpu = switches = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except FileNotFoundError:
            continue
        for t in tasks:
            try:
                with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                    cpu += int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{t}/status") as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            switches += int(line.split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
    return cpu, switches


def process_cpu_ms(pids):
    """CPU milliseconds of the processes so far, threads that ended included."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) * 1000.0 / tick
        except FileNotFoundError:
            pass
    return total


def memory_kb(pids, key):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


# --- Output of a watcher --------------------------------------------------------------------------

class Output:
    """Reads a growing output file and collects the created paths it names.

    While a burst runs it only counts lines and notes when the file last grew (cheap, so that
    the harness takes little CPU from the program it measures); the lines are read afterwards."""

    def __init__(self, path, parse):
        self.path = path
        self.parse = parse
        self.offset = 0
        self.pending = b""
        self.paths = set()
        self.last_new_ns = 0
        self.lines = 0
        self.unparsed = []

    def poll(self, parse=True):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except FileNotFoundError:
            return
        if not chunk:
            return
        self.last_new_ns = mono_ns()
        self.offset += len(chunk)
        self.lines += chunk.count(b"\n")
        self.unparsed.append(chunk)
        if parse:
            self.parse_all()

    def parse_all(self):
        data = self.pending + b"".join(self.unparsed)
        self.unparsed = []
        lines = data.split(b"\n")
        self.pending = lines.pop()
        for line in lines:
            for p in self.parse(line):
                self.paths.add(p)

    def seen(self, path):
        return path in self.paths

    def count_under(self, folder):
        prefix = folder + b"/f"
        return sum(1 for p in self.paths if p.startswith(prefix))


def parse_dirvane(line):
    at = line.find(MARKER)
    return [line[at + len(MARKER):].rstrip(b"\r")] if at >= 0 else []


def parse_plain(line):
    return [line] if line else []


def parse_watchman(root):
    def parse(line):
        try:
            pdu = json.loads(line)
        except ValueError:
            return []
        return [root + b"/" + name.encode() for name in pdu.get("files", [])
                if isinstance(name, str)]
    return parse


# --- The programs ---------------------------------------------------------------------------------

class Program:
    name = ""

    def __init__(self, tools, work):
        self.tools = tools
        self.work = work
        self.procs = []
        self.output = None

    def pids(self):
        return [p.pid for p in self.procs if p.poll() is None]

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []


class Dirvane(Program):
    def __init__(self, tools, work, mode, display=None):
        super().__init__(tools, work)
        self.mode = mode  # "window", "offscreen" or "tray"
        self.display = display
        self.name = {"window": "Dirvane", "offscreen": "Dirvane offscreen",
                     "tray": "Dirvane in the tray"}[mode]

    def write_setup(self, folder):
        """A set-up that logs every file creation in folder; returns the set-up file and the log."""
        log = os.path.join(self.work, "dirvane-log.txt")
        if os.path.exists(log):
            os.unlink(log)
        ini = os.path.join(self.work, "config.ini")
        with open(ini, "wb") as f:
            f.write(b"[folder]\r\npath=" + folder + b"\r\nsub=1\r\n[events]\r\nfcreate=1\r\n"
                    b"[actions]\r\nexec=\r\nlog=" + log.encode() + b"\r\npopup=0\r\n"
                    b"desktop=0\r\narguments=0\r\n")
        return ini, log

    def start(self, folder):
        ini, log = self.write_setup(folder)
        env = dict(os.environ)
        args = [self.tools["dirvane"], ini, "/s"]
        if self.mode == "offscreen":
            env["QT_QPA_PLATFORM"] = "offscreen"
        else:
            env["QT_QPA_PLATFORM"] = "xcb"
            env["DISPLAY"] = self.display
        if self.mode == "tray":
            args.append("/m")
        self.procs.append(subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, cwd=self.work))
        self.output = Output(log, parse_dirvane)


class MinimalReader(Program):
    name = "minimal C reader"

    def start(self, folder):
        out = os.path.join(self.work, "minimal.txt")
        with open(out, "wb") as f:
            self.procs.append(subprocess.Popen([self.tools["minimal_watch"], folder], stdout=f))
        self.output = Output(out, parse_plain)


class InotifyWait(Program):
    name = "inotifywait"

    def start(self, folder):
        out = os.path.join(self.work, "inotifywait.txt")
        if os.path.exists(out):
            os.unlink(out)
        self.procs.append(subprocess.Popen(
            ["inotifywait", "-m", "-r", "-q", "-e", "create", "--format", "%w%f", "-o", out,
             folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.output = Output(out, parse_plain)


class Watchman(Program):
    name = "Watchman"

    def start(self, folder):
        state = tempfile.mkdtemp(prefix="watchman-", dir=self.work)
        sock = os.path.join(state, "sock")
        base = ["watchman", "--sockname", sock, "--statefile", os.path.join(state, "state"),
                "--logfile", os.path.join(state, "log"), "--no-save-state"]
        self.procs.append(subprocess.Popen(base + ["--foreground"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        deadline = time.time() + 10
        while not os.path.exists(sock) and time.time() < deadline:
            time.sleep(0.01)
        out = os.path.join(state, "subscription.txt")
        request = json.dumps(["subscribe", folder.decode(), "bench",
                              {"fields": ["name"], "expression": ["type", "f"]}])
        with open(out, "wb") as f:
            client = subprocess.Popen(base + ["-j", "-p", "--no-pretty"], stdin=subprocess.PIPE,
                                      stdout=f, stderr=subprocess.DEVNULL)
            client.stdin.write(request.encode() + b"\n")
            client.stdin.flush()
        self.procs.append(client)
        self.output = Output(out, parse_watchman(folder))


# --- Scenarios ------------------------------------------------------------------------------------

def wait_until_watching(program, folder, timeout=300):
    """Drops probe files into folder until the program reports one; seconds it took, or None."""
    start = mono_ns()
    deadline = time.time() + timeout
    i = 0
    while time.time() < deadline:
        probe = folder + b"/probe-%d" % i
        i += 1
        with open(probe, "wb"):
            pass
        until = time.time() + 0.02
        while time.time() < until:
            program.output.poll()
            if program.output.seen(probe):
                return (mono_ns() - start) / 1e9
            time.sleep(0.002)
        if not program.pids():
            return None
    return None


def fresh(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)
    return path.encode()


def idle(program, tools, work, folders, seconds, tree_cache):
    root = tree_cache(folders, 0)
    program.start(root)
    try:
        if wait_until_watching(program, root) is None:
            return None
        time.sleep(2.0 if isinstance(program, Dirvane) and program.mode == "tray" else 1.0)
        cpu0, sw0 = thread_usage(program.pids())
        time.sleep(seconds)
        cpu1, sw1 = thread_usage(program.pids())
        return {"cpu_ms": (cpu1 - cpu0) / 1e6, "switches": sw1 - sw0}
    finally:
        program.stop()


def show_live_log(display):
    """Clicks the "Live Log" tab of Dirvane's window."""
    env = dict(os.environ, DISPLAY=display)
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--name", "^Dirvane 2.3$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            break
        time.sleep(0.05)
    else:
        return False
    window = found[-1]
    subprocess.run(["xdotool", "mousemove", "--window", window, "95", "10", "click", "1"],
                   env=env, check=False)
    time.sleep(0.3)
    return True


def burst(program, tools, work, files, display):
    folder = fresh(os.path.join(work, "burst"))
    program.start(folder)
    try:
        if wait_until_watching(program, folder) is None:
            return None
        if isinstance(program, Dirvane) and program.mode == "window":
            show_live_log(display)
        time.sleep(0.5)
        pids = program.pids()
        cpu0 = process_cpu_ms(pids)
        created = subprocess.run([tools["bench_tool"], "create", folder, str(files)],
                                 capture_output=True, text=True, check=True).stdout.split()
        end_ns = int(created[1])
        # Watchman's output is not a line per file: it is read as it comes.
        cheap = not isinstance(program, Watchman)
        program.output.poll()
        lines_before = program.output.lines
        quiet_since = time.time()
        last = -1
        while True:
            program.output.poll(parse=not cheap)
            n = (program.output.lines - lines_before) if cheap \
                else program.output.count_under(folder)
            if n >= files:
                break
            if n != last:
                last, quiet_since = n, time.time()
            elif time.time() - quiet_since > 10:
                break
            time.sleep(0.002)
        cpu1 = process_cpu_ms(pids)
        program.output.parse_all()
        seen = program.output.count_under(folder)
        return {"lost": files - seen,
                "behind_ms": max(0.0, (program.output.last_new_ns - end_ns) / 1e6),
                "creation_ms": (end_ns - int(created[0])) / 1e6,
                "cpu_ms": cpu1 - cpu0,
                "peak_mb": memory_kb(pids, "VmHWM") / 1024.0}
    finally:
        program.stop()


def setup(program, tools, work, folders, tree_cache):
    root = tree_cache(folders, 3)
    deepest = tree_cache.deepest[(folders, 3)]
    program.start(root)
    try:
        took = wait_until_watching(program, deepest)
        if took is None:
            return None
        time.sleep(0.5)
        return {"seconds": took, "rss_mb": memory_kb(program.pids(), "VmRSS") / 1024.0}
    finally:
        program.stop()


def empty_memory(program, work):
    folder = fresh(os.path.join(work, "empty"))
    program.start(folder)
    try:
        if wait_until_watching(program, folder) is None:
            return None
        time.sleep(0.5)
        return memory_kb(program.pids(), "VmRSS") / 1024.0
    finally:
        program.stop()


class TreeCache:
    def __init__(self, tools, work):
        self.tools = tools
        self.work = work
        self.deepest = {}

    def __call__(self, folders, files):
        key = (folders, files)
        root = os.path.join(self.work, f"tree-{folders}-{files}")
        if key not in self.deepest:
            fresh(root)
            out = subprocess.run([self.tools["bench_tool"], "tree", root, str(folders),
                                  str(files)], capture_output=True, check=True).stdout
            self.deepest[key] = out.strip()
        return root.encode()


# --- Displays -------------------------------------------------------------------------------------

class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "1280x1024x24", "-nolisten", "tcp"], pass_fds=[write],
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.tray = None

    def start_tray(self):
        self.tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right",
                                      "--widthtype", "pixel", "--width", "120", "--heighttype",
                                      "pixel", "--height", "28"],
                                     env=dict(os.environ, DISPLAY=self.display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)

    def stop_tray(self):
        if self.tray:
            self.tray.terminate()
            self.tray.wait()
            self.tray = None

    def close(self):
        self.stop_tray()
        self.proc.terminate()
        self.proc.wait()


# --- Report ---------------------------------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def repeat(runs, measure):
    results = [measure() for _ in range(runs)]
    results = [r for r in results if r]
    if not results:
        return None
    return {k: median([r[k] for r in results]) for k in results[0]}


def fmt(value, digits=0):
    if value is None:
        return "-"
    return f"{value:,.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--only", default="idle,burst,setup")
    parser.add_argument("--programs", default="dirvane,minimal,inotifywait,watchman")
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--folders", type=int, default=50000)
    parser.add_argument("--idle-folders", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--runs", type=int, default=3, help="runs per figure; medians printed")
    # Dirvane's folder tree follows the folders above the watched one; /tmp on a busy machine
    # changes all the time, which would be counted as the program's idle cost.
    parser.add_argument("--work", default="/var/tmp", help="where the folders are made")
    args = parser.parse_args()
    # The programs run in a folder of their own: a build folder given relative to here must
    # still name them.
    args.build = os.path.abspath(args.build)

    tools = {"dirvane": os.path.join(args.build, "app", "dirvane"),
             "minimal_watch": os.path.join(args.build, "bench", "allday", "minimal_watch"),
             "bench_tool": os.path.join(args.build, "bench", "allday", "bench_tool")}
    for name, path in tools.items():
        if not os.access(path, os.X_OK):
            sys.exit(f"all_day: {path} is missing; build the targets dirvane, minimal_watch and "
                     f"bench_tool in {args.build}")
    tools["bench_ui_burst"] = os.path.join(args.build, "bench", "ui", "bench_ui_burst")
    wanted = args.programs.split(",")
    if "watchman" in wanted and not shutil.which("watchman"):
        print("Watchman is not installed (apt-get install watchman): left out")
        wanted.remove("watchman")
    if "inotifywait" in wanted and not shutil.which("inotifywait"):
        print("inotifywait is not installed (apt-get install inotify-tools): left out")
        wanted.remove("inotifywait")
    scenarios = args.only.split(",")

    work = tempfile.mkdtemp(prefix="dirvane-allday-", dir=args.work)
    xvfb = Xvfb()
    trees = TreeCache(tools, work)
    try:
        with open("/proc/loadavg") as f:
            print(f"load average at start: {' '.join(f.read().split()[:3])}")

        def others():
            progs = []
            if "minimal" in wanted:
                progs.append(MinimalReader(tools, work))
            if "inotifywait" in wanted:
                progs.append(InotifyWait(tools, work))
            if "watchman" in wanted:
                progs.append(Watchman(tools, work))
            return progs

        dirvane = Dirvane(tools, work, "window", xvfb.display) if "dirvane" in wanted else None
        programs = ([dirvane] if dirvane else []) + others()
        rows = []

        if "idle" in scenarios:
            idle_programs = list(programs)
            if dirvane:
                idle_programs.insert(1, Dirvane(tools, work, "offscreen"))
                idle_programs.insert(2, Dirvane(tools, work, "tray", xvfb.display))
            figures = {}
            for p in idle_programs:
                if isinstance(p, Dirvane) and p.mode == "tray":
                    xvfb.start_tray()
                figures[p.name] = repeat(args.runs, lambda: idle(
                    p, tools, work, args.idle_folders, args.seconds, trees))
                xvfb.stop_tray()
                r = figures[p.name]
                print(f"  idle {p.name}: {fmt(r and r['cpu_ms'], 1)} ms CPU, "
                      f"{fmt(r and r['switches'])} context switches", flush=True)
            rows.append(("idle", figures))

        if "burst" in scenarios:
            figures = {}
            for p in programs:
                figures[p.name] = repeat(args.runs, lambda: burst(p, tools, work, args.files,
                                                                  xvfb.display))
                r = figures[p.name]
                print(f"  burst {p.name}: {r}", flush=True)
            if dirvane and os.access(tools["bench_ui_burst"], os.X_OK):
                # Clicks can only be timed inside the program: the same start-up, in process.
                clicks = []
                for _ in range(args.runs):
                    out = subprocess.run([tools["bench_ui_burst"], str(args.files)],
                                         env=dict(os.environ, DISPLAY=xvfb.display,
                                                  QT_QPA_PLATFORM="xcb"),
                                         capture_output=True, text=True).stdout
                    for line in out.splitlines():
                        if line.startswith("clicks during the burst"):
                            clicks.append(line)
                            print(f"  {line}", flush=True)
                figures["clicks"] = clicks
            floor_file = os.path.join(work, "floor.txt")
            floors = []
            for _ in range(args.runs):
                if os.path.exists(floor_file):
                    os.unlink(floor_file)
                floors.append(float(subprocess.run(
                    [tools["bench_tool"], "floor", floor_file, str(args.files)],
                    capture_output=True, text=True, check=True).stdout))
            figures["floor"] = median(floors)
            rows.append(("burst", figures))

        if "setup" in scenarios:
            figures = {}
            for p in programs:
                figures[p.name] = repeat(args.runs, lambda: setup(p, tools, work, args.folders,
                                                                  trees))
                print(f"  set-up {p.name}: {figures[p.name]}", flush=True)
            if dirvane:
                figures["empty"] = median([empty_memory(dirvane, work)
                                           for _ in range(args.runs)])
            rows.append(("setup", figures))

        report(rows, programs, args)
        with open("/proc/loadavg") as f:
            print(f"load average at the end: {' '.join(f.read().split()[:3])}")
    finally:
        xvfb.close()
        shutil.rmtree(work, ignore_errors=True)


def report(rows, programs, args):
    names = [p.name for p in programs]
    reader = "minimal C reader"
    notes = []
    print()
    print(f"medians of {args.runs} run(s); ratio = the program's figure / the minimal reader's")
    header = "| figure | " + " | ".join(names) + " |"
    print(header)
    print("|---" * (len(names) + 1) + "|")

    def line(title, cells):
        print(f"| {title} | " + " | ".join(cells) + " |")

    def with_ratio(value, base, digits=0, unit=""):
        if value is None:
            return "-"
        text = fmt(value, digits) + unit
        if base:
            text += f" ({value / base:.2f}x)"
        return text

    for kind, figures in rows:
        if kind == "idle":
            title = f"idle {args.seconds:g} s monitoring {args.idle_folders:,} folders: CPU ms / " \
                    "context switches"
            for variant in ("Dirvane", "Dirvane offscreen", "Dirvane in the tray"):
                if variant not in figures:
                    continue
                cells = []
                for n in names:
                    r = figures.get(variant if n == "Dirvane" else n)
                    if n != "Dirvane" and variant != "Dirvane":
                        cells.append("")
                        continue
                    cells.append(f"{fmt(r['cpu_ms'], 1)} / {fmt(r['switches'])}" if r else "-")
                suffix = {"Dirvane": ", window visible (Xvfb)", "Dirvane offscreen":
                          ", offscreen", "Dirvane in the tray": ", window in the tray"}[variant]
                line(title + suffix, cells)
        elif kind == "burst":
            base = figures.get(reader) or {}

            def cell(n, key, digits=0, unit=""):
                r = figures.get(n)
                return with_ratio(r and r[key], base.get(key) if n != reader else None,
                                  digits, unit)
            line(f"{args.files:,} files created as fast as possible: lost",
                 [fmt(figures[n] and figures[n]["lost"]) for n in names])
            line("output behind the last creation, ms", [cell(n, "behind_ms") for n in names])
            line("CPU used for the burst, ms", [cell(n, "cpu_ms") for n in names])
            line("peak memory, MB", [cell(n, "peak_mb", 1) for n in names])
            for line_text in figures.get("clicks", []):
                notes.append(f"Dirvane {line_text} (in process, bench/ui/bench_ui_burst)")
            floor = figures.get("floor")
            if floor is not None and base:
                notes.append(f"log file floor (open, append, close per line, {args.files:,} "
                             f"lines): {floor:,.0f} ms CPU; aim for Dirvane's burst CPU: at most "
                             f"{base['cpu_ms'] + floor:,.0f} ms (reader + floor)")
        elif kind == "setup":
            base = figures.get(reader) or {}
            line(f"set-up of {args.folders:,} folders (3 files each) until events flow from the "
                 "deepest, s",
                 [with_ratio(figures[n] and figures[n]["seconds"],
                             base.get("seconds") if n != reader else None, 2) for n in names])
            line("memory after that set-up, MB",
                 [fmt(figures[n] and figures[n]["rss_mb"], 1) for n in names])
            if figures.get("empty") is not None and figures.get("Dirvane"):
                more = figures['Dirvane']['rss_mb'] - figures['empty']
                entries = args.folders * 4  # each folder and its three files
                notes.append(f"Dirvane with an empty folder: {figures['empty']:.1f} MB; after the "
                             f"set-up {more:.1f} MB more (aim: at most 35), "
                             f"{more * 1024 * 1024 / entries:.0f} bytes per watched entry "
                             f"({entries:,} entries: folders and files)")

    print()
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
