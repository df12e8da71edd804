#!/usr/bin/env python3
"""Boots the Windows build of the fixture game under wine and the Linux build of it, each on the
synthetic cartridge image to its main menu, and checks that both runs went the same way:

- neither stops on its own nor writes a fatal line;
- both reach the main menu (read from the game's memory) within the time limit;
- the first frames of their frame traces agree line by line (the frames before the first
  timing-dependent animation step, as the Linux scenario's check of two runs compares);
- their event lines agree apart from times: the start-up lines one by one, then, for each event
  name, the lines of that name in order as far as the shorter run got (how far a run gets before
  it is stopped follows the host's speed);
- the picture the game shows on the settled main menu has the same digest.

Each run has its own data folder and two virtual controllers with an empty QA actions file
(connected, nothing held), under the display this script runs under (xvfb-run).

  python3 scripts/windows-scenario-check.py --wine WINE --wineserver WINESERVER \\
      --windows-game GAME.exe --linux-game GAME --image IMAGE.z64 [--frames 40] [--limit 240]
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

RDRAM_SIZE = 0x900000
SIGNATURE_GUEST = 0x80030000  # fixture texts the game never writes
SIGNATURE_SIZE = 64
PREVIOUS_FRAME_RECORD = 0x801028CC  # word: the record last handed to the display
COLOUR_IMAGE_OFFSET = 0x1910  # word in a frame record: its colour image
TEXT_FADE = 0x800E1202  # halfword: the screen texts' fade-in (255: fully shown)
MENU_CHOICE = 0x800E121C  # halfword: the main menu's cursor, -1 outside the menu
STARTUP_DONE = 0x800E1646  # halfword: non-zero once the start-up screens are over
FRAME_END = "end-canonical-frame\n"
LAST_STARTUP_EVENT = "dravix_device_ready"
# Keys of event lines that hold times (or counts of time) rather than what happened.
TIME_KEY = re.compile(r"(^|_)(ms|us|ns|seconds|time|elapsed|timestamp|fps)($|_)")


class GuestMemory:
    """The guest memory image of a running game, found by its signature in /proc/<pid>/mem."""

    def __init__(self, pid, image):
        self.pid = pid
        rom = SIGNATURE_GUEST - 0x80025C50 + 0x1000
        raw = image[rom:rom + SIGNATURE_SIZE]
        # Guest memory holds 4-byte words with their bytes in host order.
        self.signature = bytes(raw[i ^ 3] for i in range(SIGNATURE_SIZE)) if len(raw) == SIGNATURE_SIZE else b""
        self.base = None
        self.mem = None
        self.last_search = 0.0

    def locate(self):
        if self.base is not None:
            return True
        if not self.signature or time.monotonic() - self.last_search < 1.0:
            return False
        self.last_search = time.monotonic()
        try:
            if self.mem is None:
                self.mem = open(f"/proc/{self.pid}/mem", "rb", buffering=0)
            with open(f"/proc/{self.pid}/maps") as maps:
                regions = maps.read().splitlines()
        except OSError:
            return False
        chunk = 1 << 20
        for line in regions:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if not fields[1].startswith("rw") or end - start < RDRAM_SIZE or end - start > (1 << 30):
                continue
            for at in range(start, end, chunk):
                try:
                    self.mem.seek(at)
                    data = self.mem.read(min(chunk + SIGNATURE_SIZE, end - at))
                except OSError:
                    break
                hit = data.find(self.signature)
                if hit < 0:
                    continue
                base = at + hit - (SIGNATURE_GUEST - 0x80000000)
                if base >= start and base + RDRAM_SIZE <= end:
                    self.base = base
                    return True
        return False

    def read(self, address, size):
        """Guest bytes [address, address + size) in guest order, or None."""
        offset = address & 0x1FFFFFFF
        if offset + size > RDRAM_SIZE or offset % 4 or size % 4 or self.base is None:
            return None
        try:
            self.mem.seek(self.base + offset)
            host = self.mem.read(size)
        except OSError:
            return None
        if len(host) != size:
            return None
        out = bytearray(size)
        for k in range(4):
            out[k::4] = host[k ^ 3::4]
        return bytes(out)

    def word(self, address):
        b = self.read(address, 4)
        return None if b is None else int.from_bytes(b, "big")

    def half(self, address):
        w = self.word(address & ~3)
        if w is None:
            return None
        h = w & 0xFFFF if address & 2 else w >> 16
        return h - 0x10000 if h & 0x8000 else h

    def picture_digest(self):
        """FNV-1a of the 16-bit pixels of the colour image last handed to the display, as the
        scenario harness computes it; None when it cannot be read."""
        record = self.word(PREVIOUS_FRAME_RECORD)
        address = None if record is None else self.word(record + COLOUR_IMAGE_OFFSET)
        pixels = None if address is None else self.read(address, 320 * 240 * 2)
        if pixels is None:
            return None
        digest = 1469598103934665603
        for b in pixels:
            digest = ((digest ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        return digest


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def guest_pids(popen_pid, program_name):
    """The started process and any process running `program_name` (wine may hand the program to a
    process of its own)."""
    pids = [popen_pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != popen_pid:
            cmdline = read_bytes(f"/proc/{entry}/cmdline")
            if program_name.encode() in cmdline:
                pids.append(int(entry))
    return pids


def run(name, command, image, folder, env_paths, limit, settle_frames, min_frames):
    """Runs one game until its main menu has been settled for `settle_frames` frames (and at
    least `min_frames` frames are traced), then stops it. `env_paths` maps a host path to the
    form the game reads (a wine path for the Windows build)."""
    data = os.path.join(folder, "data")
    os.makedirs(data)
    os.makedirs(os.path.join(folder, "xdg"))
    actions = os.path.join(data, "qa-actions.jsonl")
    open(actions, "w").close()
    trace = os.path.join(folder, "trace.txt")
    env = dict(os.environ)
    env.update({
        "VANTORELIUM_DATA_DIR": env_paths(data),
        "XDG_DATA_HOME": os.path.join(folder, "xdg"),
        "VANTORELIUM_TRACE_PATH": env_paths(trace),
        "VANTORELIUM_QA_CONTROLLERS": env_paths(actions),
        "VANTORELIUM_RUN_ID": "windows-scenario",
        "SDL_AUDIODRIVER": "dummy",
    })
    env.pop("VANTORELIUM_FRAME_METRICS", None)
    result = {"name": name, "folder": folder, "ended_by_itself": False, "menu_frame": None, "digest": None}
    start = time.monotonic()
    with open(os.path.join(folder, "out.txt"), "wb") as out, open(os.path.join(folder, "err.txt"), "wb") as err:
        process = subprocess.Popen(command + ["--windowed", env_paths(image)], env=env, stdout=out, stderr=err,
                                   cwd=folder)
    program = os.path.basename(command[-1])
    image_bytes = read_bytes(image)
    memories = {}
    memory = None
    stopped = False
    while True:
        if process.poll() is not None:
            result["ended_by_itself"] = True
            result["status"] = process.returncode
            break
        frames = read_bytes(trace).decode(errors="replace").count(FRAME_END)
        if memory is None and frames > 0:
            for pid in guest_pids(process.pid, program):
                memories.setdefault(pid, GuestMemory(pid, image_bytes))
                if memories[pid].locate():
                    memory = memories[pid]
                    break
        if memory is not None:
            startup_done, choice, fade = memory.half(STARTUP_DONE), memory.half(MENU_CHOICE), memory.half(TEXT_FADE)
            on_menu = startup_done not in (None, 0) and choice is not None and choice >= 0 and fade == 255
            if on_menu and result["menu_frame"] is None:
                result["menu_frame"] = frames
            if result["menu_frame"] is not None and frames >= max(result["menu_frame"] + settle_frames, min_frames):
                # Stopped while the picture is read, so it is one the game showed.
                os.kill(memory.pid, signal.SIGSTOP)
                time.sleep(0.05)
                result["digest"] = memory.picture_digest()
                result["frames"] = frames
                stopped = True
        if stopped or time.monotonic() - start > limit:
            result.setdefault("frames", frames)
            for pid in memories:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            process.kill()
            process.wait()
            break
        time.sleep(0.02)
    result["seconds"] = time.monotonic() - start
    result["out"] = read_bytes(os.path.join(folder, "out.txt")).decode(errors="replace").replace("\r", "")
    result["err"] = read_bytes(os.path.join(folder, "err.txt")).decode(errors="replace").replace("\r", "")
    result["trace"] = read_bytes(trace).decode(errors="replace")
    return result


def first_frames(trace, n):
    end = 0
    for _ in range(n):
        at = trace.find(FRAME_END, end)
        if at < 0:
            return trace[:end]
        end = at + len(FRAME_END)
    return trace[:end]


def event_lines(text):
    """The event lines of standard output as dictionaries without their time keys."""
    events = []
    for line in text.splitlines():
        if not line.startswith('{"event":'):
            continue
        try:
            event = json.loads(line)
        except ValueError:
            events.append({"event": "unparsable", "line": line})
            continue
        event = {k: v for k, v in event.items() if not TIME_KEY.search(k)}
        # The audio tasks' descriptors rotate through three buffers, and which one the first task
        # takes follows how many retraces passed before it (two Linux runs differ there too).
        if event.get("event") == "rsp_task_submit" and event.get("type") == 2:
            event.pop("descriptor", None)
        events.append(event)
    return events


def compare_events(linux, windows):
    """Differences between the two runs' event lines, as texts."""
    problems = []
    a, b = event_lines(linux), event_lines(windows)
    names_a = [e["event"] for e in a]
    names_b = [e["event"] for e in b]
    cut_a = names_a.index(LAST_STARTUP_EVENT) + 1 if LAST_STARTUP_EVENT in names_a else len(a)
    cut_b = names_b.index(LAST_STARTUP_EVENT) + 1 if LAST_STARTUP_EVENT in names_b else len(b)
    if a[:cut_a] != b[:cut_b]:
        problems.append("start-up lines differ:\n  linux:   %s\n  windows: %s" % (
            "\n           ".join(json.dumps(e) for e in a[:cut_a]),
            "\n           ".join(json.dumps(e) for e in b[:cut_b])))
    by_name_a, by_name_b = {}, {}
    for e in a[cut_a:]:
        by_name_a.setdefault(e["event"], []).append(e)
    for e in b[cut_b:]:
        by_name_b.setdefault(e["event"], []).append(e)
    for name in sorted(set(by_name_a) | set(by_name_b)):
        la, lb = by_name_a.get(name, []), by_name_b.get(name, [])
        if not la or not lb:
            problems.append(f"event {name}: {len(la)} lines on linux, {len(lb)} under wine")
            continue
        n = min(len(la), len(lb))
        for k in range(n):
            if la[k] != lb[k]:
                problems.append(f"event {name}, line {k + 1} of {n}:\n  linux:   {json.dumps(la[k])}\n"
                                f"  windows: {json.dumps(lb[k])}")
                break
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--windows-game", required=True)
    parser.add_argument("--linux-game", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--frames", type=int, default=40, help="frames whose trace lines are compared")
    parser.add_argument("--settle", type=int, default=30, help="frames on the settled menu before its picture")
    parser.add_argument("--limit", type=int, default=240, help="seconds a run may take to reach the menu")
    parser.add_argument("--keep", help="keep the runs' folders in this folder")
    args = parser.parse_args()
    for path in (args.windows_game, args.linux_game, args.image):
        if not os.path.isfile(path):
            print(f"windows-scenario-check: {path} is missing")
            return 1

    work = args.keep or tempfile.mkdtemp(prefix="windows-scenario-")
    os.makedirs(work, exist_ok=True)
    subprocess.run([args.wineserver, "-k"], stderr=subprocess.DEVNULL)
    runs = []
    for name, command, paths in (
            ("linux", [args.linux_game], lambda p: p),
            # Under wine a path must carry its drive to count as absolute: Z: is the host's root.
            ("windows", [args.wine, args.windows_game], lambda p: "Z:" + p.replace("/", "\\"))):
        folder = os.path.join(work, name)
        if os.path.exists(folder):
            subprocess.run(["rm", "-rf", folder])
        cpu_before = os.times()
        result = run(name, command, args.image, folder, paths, args.limit, args.settle, args.frames)
        if name == "windows":
            subprocess.run([args.wineserver, "-k"], stderr=subprocess.DEVNULL)
        cpu_after = os.times()
        result["cpu"] = (cpu_after.children_user - cpu_before.children_user) + \
            (cpu_after.children_system - cpu_before.children_system)
        print(f"{name}: {result.get('frames', 0)} frames in {result['seconds']:.1f} s "
              f"(processor {result['cpu']:.1f} s), main menu settled at frame {result['menu_frame']}, "
              f"picture digest {result['digest'] if result['digest'] is None else format(result['digest'], '016x')}")
        runs.append(result)

    problems = []
    for r in runs:
        if r["ended_by_itself"]:
            problems.append(f"{r['name']}: the game ended by itself (status {r.get('status')})")
        fatal = [line for line in r["err"].splitlines() if line.startswith('{"event":"fatal_')]
        if fatal:
            problems.append(f"{r['name']}: fatal line {fatal[0]}")
        if r["menu_frame"] is None:
            problems.append(f"{r['name']}: no settled main menu within {args.limit} s")
        elif r["digest"] is None:
            problems.append(f"{r['name']}: the shown picture could not be read")
        if r["trace"].count(FRAME_END) < args.frames:
            problems.append(f"{r['name']}: only {r['trace'].count(FRAME_END)} frames traced")
    linux, windows = runs
    if first_frames(linux["trace"], args.frames) != first_frames(windows["trace"], args.frames):
        problems.append(f"the first {args.frames} frames' trace lines differ (see {work})")
    if linux["digest"] is not None and linux["digest"] != windows["digest"]:
        problems.append("the main menu's pictures differ")
    problems += compare_events(linux["out"], windows["out"])

    if problems:
        print("windows-scenario-check: the runs differ")
        for p in problems:
            print("  " + p)
        for r in runs:
            print(f"--- {r['name']}: last lines of standard error")
            print("\n".join(r["err"].splitlines()[-15:]))
        return 1
    print(f"windows-scenario-check: the same boot to the main menu under wine as on Linux")
    if not args.keep:
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
