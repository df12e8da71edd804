#!/usr/bin/env python3
"""Boots the Windows build of the fixture game under wine and the Linux build of it, each on the
synthetic cartridge image to its main menu, and checks that both runs went the same way:

- neither stops on its own nor writes a fatal line;
- both reach the main menu (read from the game's memory) within the time limit;
- the first frames of their frame traces agree line by line (the frames before the first
  timing-dependent animation step, as the Linux scenario's check of two runs compares);
- their event lines agree apart from times: the start-up lines one by one, then, for each event
  name, the lines of that name in order as far as the shorter run got (how far a run gets before
  it is stopped follows the host's speed). A name only the run with more frames wrote is one the
  other did not get to (a new largest patch of a later frame); the lines a retrace writes when it
  finds a graphics task still running while an audio task waits follow the host's timing alone
  and are left out;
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
# Frames of the settled menu whose pictures are read: at least the first number, then on until the
# run has shown a picture the other run showed too, or the second number is reached. The menu is
# animated by retraces and a run on the software device can show one picture for ten frames or
# more (the renderer behind, once its shaders compile): a slow run (the sanitizer build on two
# loaded cores drew 78 frames in 53 s) may show a single picture of the animation, which the other
# run then meets only after more of its frames.
PICTURE_FRAMES = 30
PICTURE_FRAMES_MOST = 400
LAST_STARTUP_EVENT = "dravix_device_ready"
# Written when a retrace finds a graphics task still running while an audio task waits (and when
# the audio queue did not drain in time): how often follows the host's timing, not the game.
TIMING_EVENTS = {"rsp_task_yield_ignored", "rsp_task_yielded_check", "audio_fifo_drain_timeout"}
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
                    # Guest memory, not a copy of the image: its last frame record is a guest
                    # address inside it.
                    self.base = base
                    record = self.word(PREVIOUS_FRAME_RECORD)
                    if record is not None and 0x80000000 < record < 0x80000000 + RDRAM_SIZE:
                        return True
                    self.base = None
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


def guest_pids(popen_pid, program_path):
    """The started process and any other process started with `program_path` (wine may run the
    program in a process of its own)."""
    pids = [popen_pid]
    wanted = os.path.basename(program_path).encode()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in (popen_pid, os.getpid(), os.getppid()):
            arguments = read_bytes(f"/proc/{entry}/cmdline").split(b"\0")
            if any(a.replace(b"\\", b"/").endswith(b"/" + wanted) or a == wanted for a in arguments):
                pids.append(int(entry))
    return pids


def process_cpu_seconds(pid):
    """Processor time (user and system) of a running process so far, 0 when it cannot be read."""
    fields = read_bytes(f"/proc/{pid}/stat").decode(errors="replace").rsplit(")", 1)[-1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK") if len(fields) > 12 else 0.0


class GameRun:
    """One game run until its main menu has been settled for `settle_frames` frames (and at least
    `min_frames` frames are traced). `env_path` maps a host path to the form the game reads (a wine
    path for the Windows build)."""

    def __init__(self, name, command, image, folder, env_path, settle_frames, min_frames):
        self.name, self.folder, self.image = name, folder, image
        self.settle_frames, self.min_frames = settle_frames, min_frames
        data = os.path.join(folder, "data")
        os.makedirs(data)
        os.makedirs(os.path.join(folder, "xdg"))
        actions = os.path.join(data, "qa-actions.jsonl")
        open(actions, "w").close()
        self.trace_path = os.path.join(folder, "trace.txt")
        env = dict(os.environ)
        env.update({
            "VANTORELIUM_DATA_DIR": env_path(data),
            "XDG_DATA_HOME": os.path.join(folder, "xdg"),
            "VANTORELIUM_TRACE_PATH": env_path(self.trace_path),
            "VANTORELIUM_QA_CONTROLLERS": env_path(actions),
            "VANTORELIUM_RUN_ID": "windows-scenario",
            "SDL_AUDIODRIVER": "dummy",
        })
        env.pop("VANTORELIUM_FRAME_METRICS", None)
        self.ended_by_itself = False
        self.status = None
        self.menu_frame = None
        self.digests = []  # of the pictures shown on the settled menu, frame after frame
        self.other = None  # the run whose pictures this one's are compared with
        self.last_picture_frame = None
        self.frames = 0
        self.cpu = 0.0
        self.start = time.monotonic()
        with open(os.path.join(folder, "out.txt"), "wb") as out, \
                open(os.path.join(folder, "err.txt"), "wb") as err:
            self.process = subprocess.Popen(command + ["--windowed", env_path(image)], env=env, stdout=out,
                                            stderr=err, cwd=folder)
        # Under wine the program may run in a process other than the one started.
        self.program = command[-1] if len(command) > 1 else None
        self.image_bytes = read_bytes(image)
        self.memories = {}
        self.memory = None
        self.done = False

    def poll(self):
        """Looks at the game once; True once it has ended or has been stopped."""
        if self.done:
            return True
        if self.process.poll() is not None:
            self.ended_by_itself = True
            self.status = self.process.returncode
            self.finish()
            return True
        self.frames = read_bytes(self.trace_path).decode(errors="replace").count(FRAME_END)
        if self.memory is None and self.frames > 0:
            for pid in guest_pids(self.process.pid, self.program) if self.program else [self.process.pid]:
                self.memories.setdefault(pid, GuestMemory(pid, self.image_bytes))
                if self.memories[pid].locate():
                    self.memory = self.memories[pid]
                    break
        if self.memory is None:
            return False
        m = self.memory
        startup_done, choice, fade = m.half(STARTUP_DONE), m.half(MENU_CHOICE), m.half(TEXT_FADE)
        if self.menu_frame is None and startup_done not in (None, 0) and choice is not None and choice >= 0 \
                and fade == 255:
            self.menu_frame = self.frames
        first = max(self.menu_frame + self.settle_frames, self.min_frames) if self.menu_frame is not None else None
        if first is not None and self.frames >= first and self.frames != self.last_picture_frame:
            # Stopped while the picture is read, so it is one the game showed. The renderer can
            # lag the game by a frame or two, so the pictures of a few frames are kept.
            os.kill(m.pid, signal.SIGSTOP)
            time.sleep(0.05)
            digest = m.picture_digest()
            os.kill(m.pid, signal.SIGCONT)
            self.last_picture_frame = self.frames
            if digest is not None:
                self.digests.append(digest)
            met = self.other is not None and set(self.digests) & set(self.other.digests)
            if self.frames >= first + (PICTURE_FRAMES if met else PICTURE_FRAMES_MOST):
                self.finish()
                return True
        return False

    def finish(self):
        """Stops the game (when it still runs) and collects what it wrote."""
        if not self.done:
            for pid in self.memories or [self.process.pid]:
                self.cpu = max(self.cpu, process_cpu_seconds(pid))
            for pid in {self.process.pid, self.memory.pid if self.memory else self.process.pid}:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.process.kill()
            self.process.wait()
            self.done = True
            self.seconds = time.monotonic() - self.start
        self.out = read_bytes(os.path.join(self.folder, "out.txt")).decode(errors="replace").replace("\r", "")
        self.err = read_bytes(os.path.join(self.folder, "err.txt")).decode(errors="replace").replace("\r", "")
        self.trace = read_bytes(self.trace_path).decode(errors="replace")
        self.frames = max(self.frames, self.trace.count(FRAME_END))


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
        if event.get("event") in TIMING_EVENTS:
            continue
        event = {k: v for k, v in event.items() if not TIME_KEY.search(k)}
        # The audio tasks' descriptors rotate through three buffers, and which one the first task
        # takes follows how many retraces passed before it (two Linux runs differ there too).
        if event.get("event") == "rsp_task_submit" and event.get("type") == 2:
            event.pop("descriptor", None)
        events.append(event)
    return events


def compare_events(linux, windows, linux_frames, windows_frames):
    """Differences between the two runs' event lines, as texts. A name only one run wrote is a
    difference unless that run traced more frames than the other (the other did not get there)."""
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
            further = linux_frames > windows_frames if la else windows_frames > linux_frames
            if not further:
                problems.append(f"event {name}: {len(la)} lines on linux, {len(lb)} under wine "
                                f"({linux_frames} and {windows_frames} frames)")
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
    parser.add_argument("--limit", type=int, default=420, help="seconds a run may take to reach the menu")
    parser.add_argument("--keep", help="keep the runs' folders in this folder")
    args = parser.parse_args()
    # The games run in folders of their own.
    args.windows_game, args.linux_game, args.image = (
        os.path.abspath(p) for p in (args.windows_game, args.linux_game, args.image))
    for path in (args.windows_game, args.linux_game, args.image):
        if not os.path.isfile(path):
            print(f"windows-scenario-check: {path} is missing")
            return 1

    work = args.keep or tempfile.mkdtemp(prefix="windows-scenario-")
    os.makedirs(work, exist_ok=True)
    subprocess.run([args.wineserver, "-k"], stderr=subprocess.DEVNULL)
    # Both games run at the same time (each has the processor time it needs at its own pace: the
    # checks do not depend on timing).
    runs = []
    for name, command, env_path in (
            ("linux", [args.linux_game], lambda p: p),
            # Under wine a path must carry its drive to count as absolute: Z: is the host's root.
            ("windows", [args.wine, args.windows_game], lambda p: "Z:" + p.replace("/", "\\"))):
        folder = os.path.join(work, name)
        if os.path.exists(folder):
            subprocess.run(["rm", "-rf", folder])
        runs.append(GameRun(name, command, args.image, folder, env_path, args.settle, args.frames))
    runs[0].other, runs[1].other = runs[1], runs[0]
    start = time.monotonic()
    while not all([r.poll() for r in runs]):  # each run looked at on every pass
        if time.monotonic() - start > args.limit:
            break
        time.sleep(0.02)
    for r in runs:
        r.finish()
    subprocess.run([args.wineserver, "-k"], stderr=subprocess.DEVNULL)
    for r in runs:
        digest = " ".join(sorted({format(d, "016x") for d in r.digests})) or "none"
        print(f"{r.name}: {r.frames} frames in {r.seconds:.1f} s (game process {r.cpu:.1f} s of processor time), "
              f"main menu settled at frame {r.menu_frame}, picture digests {digest}")

    problems = []
    for r in runs:
        if r.ended_by_itself:
            problems.append(f"{r.name}: the game ended by itself (status {r.status})")
        fatal = [line for line in r.err.splitlines() if line.startswith('{"event":"fatal_')]
        if fatal:
            problems.append(f"{r.name}: fatal line {fatal[0]}")
        if r.menu_frame is None:
            problems.append(f"{r.name}: no settled main menu within {args.limit} s")
        elif not r.digests:
            problems.append(f"{r.name}: the shown picture could not be read")
        if r.frames < args.frames:
            problems.append(f"{r.name}: only {r.frames} frames traced")
    linux, windows = runs
    if first_frames(linux.trace, args.frames) != first_frames(windows.trace, args.frames):
        problems.append(f"the first {args.frames} frames' trace lines differ (see {work})")
    # The same picture shown on the settled menu by both (the renderer's lag decides which frames
    # show it).
    if linux.digests and not set(linux.digests) & set(windows.digests):
        problems.append("the main menu's pictures differ")
    problems += compare_events(linux.out, windows.out, linux.frames, windows.frames)

    if problems:
        print("windows-scenario-check: the runs differ")
        for p in problems:
            print("  " + p)
        for r in runs:
            print(f"--- {r.name}: last lines of standard error")
            print("\n".join(r.err.splitlines()[-15:]))
        return 1
    print(f"windows-scenario-check: the same boot to the main menu under wine as on Linux")
    if not args.keep:
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
