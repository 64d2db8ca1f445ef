#!/usr/bin/env python3
"""Power cuts during an update: whenever the power goes, the next run of the updater must end
with the whole new version installed.

Method
------
The install root lies on a small file system (ext4; XFS and FAT32 too where they can be made)
in a sparse image file attached to a loop device. While the test runs, the kernel's writeback is
held back (vm.dirty_* sysctls; ext4 mounted with commit=600 and noauto_da_alloc, XFS's periodic
log force slowed), so a write reaches the image only when a program forces it there (fsync,
syncfs, a journal commit that one of them caused). The loop device writes into the image file's page
cache, which a plain read of the file sees: a copy of the image taken while nothing writes is
what the disk holds after a power cut at that moment.

Each case lays out version 1 of the game with update.zip (version 2) beside it, then
  1. runs the updater once undisturbed, to learn when its steps happen (the lines of
     logs/event.log as they appear, the game's signal, the exit), and checks that it installs;
  2. runs it again from the same start; at moments spread over the run and after its end it
     stops the run's process group (the updater and the game it started) with SIGSTOP, waits
     until every task is stopped and the loop device is idle, copies the image and lets the
     group go on;
  3. repairs each copy as the system would after the cut (e2fsck -fy; for XFS mounting replays
     the log, then xfs_repair), mounts it, checks what the disk held, runs the updater again on
     it and checks the result.

The rule checked on each copy:
  - after the rerun the install root holds exactly version 2, byte for byte (logs/,
    environment/, saves/, the updater itself and its lock file aside), and no update.zip,
    .tarnwick-merge, tarnwick_update* folder or .extract-*.part file;
  - when the run had ended with status 0 before the cut, the disk held all that before the
    rerun, and environment/recentlyupdated held "true";
  - a saved constant that exists holds a whole value (its old or its new one); once the game
    had signalled, through a file outside the image, that it had saved them, each holds its
    new value.

Moments are set by what the run has done, not by the clock alone: a share of the bytes the
extraction writes (/proc/PID/io; the workers write the update folder's members there in place,
and a cut note tells how many files the folder held), an event-log line, the game's signal, the updater's exit, each
with a delay. A cut falls between system calls: a thread inside fsync or syncfs stops only when
the call returns, so a copy never holds part of one flush (the file system's journal keeps
those whole). One case cuts a run mid-merge, then cuts the rerun on that disk at several
moments and checks what a third run makes of each.

FAT32
-----
Linux's vfat writes a renamed entry's start cluster and size into its new directory only when
the moved file or folder itself is written back; the directory's own sectors may reach the disk
first. The FAT32 image (mkfs.vfat -F 32, 32 KiB clusters) is mounted as a desktop mounts a
removable disk, less `flush` (which would write every file out at its close); a copy is repaired
with fsck.vfat -a, as a boot does, and what fsck.vfat -n still finds then is noted. The merge is
cut more often there. FAT has no symlinks and no modes beyond read-only; the cases need neither.

Where this kernel has no vfat (a container's), the FAT cases run in a user-mode Linux kernel
(package user-mode-linux, its modules loaded with insmod): it boots on this machine's root
through hostfs with this script as its init, which mounts /proc, /sys and a tmpfs for its work,
runs the cases there by the same method (loop device, held-back writeback of the guest's
kernel, SIGSTOP, copy) and leaves its status in a file on the host; its output comes on this
one's. The updater, the game, python and the tools run from the host's disk, the images and
copies are in the guest's memory; each copy goes to the host to be repaired (fsck.vfat's many
small reads take seconds there, minutes in the guest), then back. exFAT is left out where
neither kernel has Linux's exfat driver (this user-mode kernel has none).

Needs root, loop devices, mkfs.ext4 and e2fsck, and exits with 77 (skipped) without them;
without user-mode Linux or dosfstools, FAT is left out and says why. Mounts, loop devices and
sysctls are released and restored however the test ends; a guardian process does it when this
one is killed outright.

Usage: power_cut_test.py --updater PATH --game PATH [--fs ext4|xfs|vfat|exfat]... [--case NAME]...
"""

import argparse
import concurrent.futures
import contextlib
import ctypes
import dataclasses
import errno
import hashlib
import json
import os
import random
import shutil
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zipfile
from typing import Callable, Optional

SKIP = 77

UPDATE_FOLDER = "tarnwick_update_v2"
ROOT_DIR = "install"  # the install root, below the file system's root (which holds lost+found)
IGNORED_ENTRIES = {"logs", "environment", "saves", "updater", ".tarnwick-updater.lock"}
SIGNAL_ENV = "POWER_CUT_GAME_DONE"
# Read by the tunable build of the updater (updater_tunable), the one this test runs; the shipped
# program reads no environment.
INSTALL_WORKERS = "4"

# What power_cut_game saves; keep in step with power_cut_game.cpp.
CONSTANTS = {
    "music_volume": b"0.8",
    "high_score": b"48213",
    "player_name": (
        b"Wenna Tarnwick of the Lower Fens, keeper of the eastern lighthouse, who crossed the "
        b"salt marsh in one night and brought the lantern oil back before the tide turned; "
        b"long may her name stand in the book of the harbour."),
}

# The updater's lines in logs/event.log (docs/game-developers.md, "Log formats").
UNPACKING = "Unpacking update from"
MERGE_STARTED = "Moving files from"
MERGED = "Update unpacked and merged successfully!"
ARCHIVE_REMOVED = "Removed update zip"
GAME_LAUNCHED = "tarnwick launched successfully!"

# The step a run had reached, by its last line in the event log (first match wins).
PHASES = [
    ("Updater started", "starting"),
    (UNPACKING, "extracting"),
    (MERGE_STARTED, "merging"),
    (MERGED, "merged"),
    (ARCHIVE_REMOVED, "archive removed"),
    ("Directory created: environment", "writing marker"),
    ("Constant 'true' written to environment/recentlyupdated", "marker written"),
    ("Launching tarnwick", "launching"),
    (GAME_LAUNCHED, "game running"),
    ("Directory created: saves/constants", "game saving"),
    ("Constant '", "game saving"),
    ("Updater finished", "finished"),
]

CHECK_WORKERS = 4  # the reruns mostly sleep (the updater's pause after starting the game)
RUN_TIMEOUT = 60.0
COPY_CHUNK = 4 << 20


class HarnessError(Exception):
    """The test could not do what it set out to do (as opposed to the updater breaking a rule)."""


class Skip(Exception):
    """This machine cannot run the test."""


# -------------------------------------------------------------------------------------------
# Commands
# -------------------------------------------------------------------------------------------

def run(argv, timeout=120, ok_codes=(0,)):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                            stdin=subprocess.DEVNULL)
    if result.returncode not in ok_codes:
        output = (result.stderr or result.stdout).strip().splitlines()
        raise HarnessError(f"{' '.join(argv)}: exit {result.returncode}: "
                           f"{' | '.join(output[-3:])}")
    return result


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_text(path):
    with open(path) as f:
        return f.read().strip()


# -------------------------------------------------------------------------------------------
# Writeback held back, and put back
# -------------------------------------------------------------------------------------------

VM = "/proc/sys/vm/"
XFS_SYNC = "/proc/sys/fs/xfs/xfssyncd_centisecs"
# Each pair is one setting: writing the ratio zeroes the bytes and back.
DIRTY_PAIRS = [("dirty_background_ratio", "dirty_background_bytes"),
               ("dirty_ratio", "dirty_bytes")]
HELD = {
    VM + "dirty_writeback_centisecs": "0",  # no periodic writeback at all
    VM + "dirty_expire_centisecs": "360000",
    VM + "dirty_background_ratio": "90",
    VM + "dirty_ratio": "90",
}


class Writeback:
    """The machine's writeback settings: saved, held back for the test, restored."""

    def __init__(self, with_xfs):
        names = ["dirty_writeback_centisecs", "dirty_expire_centisecs"]
        names += [name for pair in DIRTY_PAIRS for name in pair]
        self.saved = {VM + name: read_text(VM + name) for name in names}
        self.held = dict(HELD)
        if with_xfs and os.path.exists(XFS_SYNC):
            self.saved[XFS_SYNC] = read_text(XFS_SYNC)
            self.held[XFS_SYNC] = "720000"  # the largest: no log force of its own

    def hold(self):
        for path, value in self.held.items():
            write_text(path, value)

    def restore(self):
        failures = []
        plain = [path for path in self.saved
                 if not any(path.endswith("/" + name) for pair in DIRTY_PAIRS for name in pair)]
        writes = [(path, self.saved[path]) for path in plain]
        for ratio, size in DIRTY_PAIRS:
            chosen = size if int(self.saved[VM + size]) != 0 else ratio
            writes.append((VM + chosen, self.saved[VM + chosen]))
        for path, value in writes:
            try:
                write_text(path, value)
            except OSError as error:
                failures.append(f"{path}: {error}")
        return failures


# -------------------------------------------------------------------------------------------
# Process groups
# -------------------------------------------------------------------------------------------

def group_processes(pgid):
    """{pid: parent pid} of the group's processes, zombies included."""
    members = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid:
            members[int(entry)] = int(fields[1])
    return members


def group_members(pgid):
    return list(group_processes(pgid))


def task_states(pid):
    states = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return states
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass
    return states


def group_alive(pgid):
    return any(state not in "ZX" for pid in group_members(pgid) for state in task_states(pid))


def reap_orphans(pgid, leader):
    """Waits for the group's processes whose parent ended (this process adopts them)."""
    for pid in group_members(pgid):
        if pid == leader:
            continue
        with contextlib.suppress(ChildProcessError, OSError):
            os.waitpid(pid, os.WNOHANG)


def stop_group(pgid, timeout=30.0):
    """SIGSTOP to the group, then waits until every thread of it has stopped (one inside a
    system call, say fsync, stops only when the call returns)."""
    try:
        os.killpg(pgid, signal.SIGSTOP)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while True:
        processes = group_processes(pgid)
        states = {pid: task_states(pid) for pid in processes}
        if all(s in "TtZX" or (s == "D" and waits_for_vfork_child(pid, processes, states))
               for pid, tasks in states.items() for s in tasks):
            return
        if time.monotonic() > deadline:
            shown = " ".join(f"{pid}:{''.join(tasks)}" for pid, tasks in states.items())
            raise HarnessError(f"process group {pgid} did not stop within {timeout:.0f} s "
                               f"(task states {shown})")
        time.sleep(0.001)


def waits_for_vfork_child(pid, processes, states):
    """A process starting a program with vfork (posix_spawn) sleeps until the child has
    exec'd; a child stopped before that holds it there. Such a child still runs its parent's
    executable."""
    with contextlib.suppress(OSError):
        exe = os.readlink(f"/proc/{pid}/exe")
        return any(parent == pid and states.get(child) and
                   all(s in "Tt" for s in states[child]) and
                   os.readlink(f"/proc/{child}/exe") == exe
                   for child, parent in processes.items())
    return False


def continue_group(pgid):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(pgid, signal.SIGCONT)


def kill_group(pgid, leader=None, timeout=10.0):
    """SIGKILL to the group (stopped members too), then waits until only zombies are left;
    the leader is left to its Popen."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(pgid, signal.SIGKILL)
    deadline = time.monotonic() + timeout
    while group_alive(pgid) and time.monotonic() < deadline:
        reap_orphans(pgid, leader)
        time.sleep(0.01)
    reap_orphans(pgid, leader)


def poll_promptly():
    """Cuts are timed by polling every half millisecond; on a busy machine a higher priority
    keeps the poller on time. What it starts runs at the usual priority (reset on fork)."""
    with contextlib.suppress(OSError, AttributeError):
        os.sched_setscheduler(0, os.SCHED_OTHER | os.SCHED_RESET_ON_FORK, os.sched_param(0))
        os.setpriority(os.PRIO_PROCESS, 0, -10)


def become_subreaper():
    """Orphaned games are adopted by this process, which waits for them: the machine's init may
    not, and zombies would pile up."""
    with contextlib.suppress(OSError, AttributeError):
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


# -------------------------------------------------------------------------------------------
# The work folder and everything the test holds in it
# -------------------------------------------------------------------------------------------

class Workspace:
    """The temporary folder holding images, copies and mount points. Mounts, loop devices and
    process groups are found from the system when released, so that the guardian, a forked
    copy of this process, can release them too."""

    def __init__(self, path):
        self.path = os.path.realpath(path)
        self.groups_file = os.path.join(self.path, "process-groups")
        self.lock = threading.Lock()
        self.count = 0

    def new_path(self, name):
        with self.lock:
            self.count += 1
            return os.path.join(self.path, f"{self.count:04}-{name}")

    def new_dir(self, name):
        path = self.new_path(name)
        os.mkdir(path)
        return path

    def register_group(self, pgid):
        with self.lock, open(self.groups_file, "a") as f:
            f.write(f"{pgid}\n")

    def mounts(self):
        points = []
        with open("/proc/self/mountinfo") as f:
            for line in f:
                point = line.split()[4].encode().decode("unicode_escape")
                if point.startswith(self.path + "/"):
                    points.append(point)
        return sorted(points, key=len, reverse=True)

    def loop_devices(self):
        devices = []
        for name in os.listdir("/sys/block"):
            with contextlib.suppress(OSError):
                if read_text(f"/sys/block/{name}/loop/backing_file").startswith(self.path + "/"):
                    devices.append("/dev/" + name)
        return devices

    def release(self, writeback):
        """Ends the test's processes, unmounts, detaches, restores the sysctls and deletes the
        folder; returns what could not be done."""
        failures = []
        with contextlib.suppress(OSError):
            with open(self.groups_file) as f:
                for pgid in {int(line) for line in f if line.strip()}:
                    if any(self._inside(pid) for pid in group_members(pgid)):
                        kill_group(pgid)
        for point in self.mounts():
            try:
                unmount(point)
            except HarnessError as error:
                failures.append(str(error))
        for device in self.loop_devices():
            with contextlib.suppress(HarnessError):
                run(["losetup", "-d", device])
        if writeback is not None:
            failures += writeback.restore()
        shutil.rmtree(self.path, ignore_errors=True)
        return failures

    def _inside(self, pid):
        with contextlib.suppress(OSError):
            return os.readlink(f"/proc/{pid}/cwd").startswith(self.path + "/")
        return False


def start_guardian(workspace, writeback):
    """Forks a process that releases everything if this one dies without saying it did."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(write_end)
            os.setsid()
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            message = b""
            while chunk := os.read(read_end, 64):
                message += chunk
            if message != b"released":
                failures = workspace.release(writeback)
                print("power_cut guardian: the test ended early; released its mounts, loop "
                      "devices and sysctls" + "".join(f"\n  {f}" for f in failures),
                      file=sys.stderr, flush=True)
        finally:
            os._exit(0)
    os.close(read_end)
    return pid, write_end


def stop_guardian(guardian):
    pid, write_end = guardian
    os.write(write_end, b"released")
    os.close(write_end)
    with contextlib.suppress(ChildProcessError):
        os.waitpid(pid, 0)


# -------------------------------------------------------------------------------------------
# Images, loop devices, mounts
# -------------------------------------------------------------------------------------------

LOOP_LOCK = threading.Lock()  # losetup --find picks a free device: one at a time


@dataclasses.dataclass(frozen=True)
class FileSystem:
    name: str
    image_mib: int
    mkfs: tuple
    mount_options: str
    repair: Callable[["FileSystem", str, "Workspace"], str]  # -> a note; raises RepairFailed
    # Cuts in the merge as shares of its length; None: the case's own. Where renames are not
    # journalled (FAT), the merge is where a disk can lose the most, so it is cut more often.
    merge_percents: Optional[tuple] = None


class RepairFailed(Exception):
    pass


def attach(image):
    with LOOP_LOCK:
        return run(["losetup", "--find", "--show", image]).stdout.strip()


def detach(device):
    run(["losetup", "-d", device])


def mount(device, point, options):
    run(["mount", "-o", options, device, point])


def unmount(point):
    for _ in range(50):
        result = subprocess.run(["umount", point], capture_output=True, text=True)
        if result.returncode == 0:
            return
        time.sleep(0.1)
    result = subprocess.run(["umount", "-l", point], capture_output=True, text=True)
    if result.returncode != 0:
        raise HarnessError(f"umount {point}: {result.stderr.strip()}")


@contextlib.contextmanager
def mounted(fs, image, workspace):
    """The image on a loop device, mounted; yields (mount point, device)."""
    device = attach(image)
    try:
        point = workspace.new_dir("mnt")
        mount(device, point, fs.mount_options)
        try:
            yield point, device
        finally:
            unmount(point)
            os.rmdir(point)
    finally:
        detach(device)


def make_image(fs, path):
    with open(path, "wb") as f:
        f.truncate(fs.image_mib << 20)
    run([*fs.mkfs, path])


def data_extents(fd, size):
    """The image's (start, end) ranges that may hold data; holes read as zeros anyway."""
    extents, offset = [], 0
    try:
        while offset < size:
            start = os.lseek(fd, offset, os.SEEK_DATA)
            offset = os.lseek(fd, start, os.SEEK_HOLE)
            extents.append((start, offset))
    except OSError as error:
        if error.errno != errno.ENXIO:  # ENXIO: no data past offset
            return [(0, size)]
    return extents


def copy_image(source, target):
    """A plain read of the image: what the disk holds now. Holes and zero blocks stay holes."""
    zero = bytes(COPY_CHUNK)
    with open(source, "rb", buffering=0) as src, open(target, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        for start, end in data_extents(src.fileno(), size):
            for offset in range(start, end, COPY_CHUNK):
                chunk = os.pread(src.fileno(), min(COPY_CHUNK, end - offset), offset)
                if chunk != zero[:len(chunk)]:
                    os.pwrite(dst.fileno(), chunk, offset)
        dst.truncate(size)


def wait_disk_idle(device, timeout=10.0):
    """Waits until the loop device has nothing in flight and its counters stand still: a
    journal commit that a stopped program started may still be on its way."""
    stat = f"/sys/block/{os.path.basename(device)}/stat"
    deadline = time.monotonic() + timeout
    last, calm = None, 0
    while calm < 3:
        fields = read_text(stat).split()
        counters = (fields[0], fields[4])  # reads and writes completed
        calm = calm + 1 if fields[8] == "0" and counters == last else 0
        last = counters
        if time.monotonic() > deadline:
            raise HarnessError(f"{device} did not fall idle within {timeout:.0f} s")
        time.sleep(0.005)


def repair_ext4(fs, copy, workspace):
    result = subprocess.run(["e2fsck", "-fy", copy], capture_output=True, text=True,
                            timeout=300, stdin=subprocess.DEVNULL)
    if result.returncode >= 4:
        last = " | ".join(result.stdout.strip().splitlines()[-3:])
        raise RepairFailed(f"e2fsck -fy left errors (exit {result.returncode}): {last}")
    return "e2fsck repaired" if result.returncode else ""


def repair_xfs(fs, copy, workspace):
    """Mounting replays the log; xfs_repair -L, which throws the log away, only when that
    fails."""
    note = ""
    try:
        with mounted(fs, copy, workspace):
            pass
        zero_log = []
    except HarnessError as error:
        note = f"log not replayed by mounting ({error}); xfs_repair -L"
        zero_log = ["-L"]
    result = subprocess.run(["xfs_repair", *zero_log, "-f", copy], capture_output=True,
                            text=True, timeout=300, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        last = " | ".join(result.stderr.strip().splitlines()[-3:])
        raise RepairFailed(f"xfs_repair failed (exit {result.returncode}): {last}")
    return note


# What fsck.vfat says after any cut of a mounted disk: the mount's dirty bit, set in the boot
# sector and not in its backup.
FSCK_VFAT_ROUTINE = ("fsck.fat ", "There are differences between boot sector and its backup",
                     "This is mostly harmless", "65:01/00", "Not automatically fixing this",
                     "Dirty bit is set", "Automatically removing dirty bit",
                     "*** Filesystem was changed", "Writing changes", "Leaving filesystem")


def fsck_vfat_findings(output, copy):
    return [line.strip() for line in output.splitlines()
            if line.strip() and not line.strip().startswith(FSCK_VFAT_ROUTINE)
            and not line.startswith(copy + ":")]  # the count of files and clusters


def repair_vfat(fs, copy, workspace):
    """fsck.vfat -a, as a boot would run it; then -n, whose findings go into the note (fsck.vfat
    4.2 reports orphaned long-name parts again after deleting them, which the kernel skips)."""
    try:
        result = subprocess.run(["fsck.vfat", "-a", copy], capture_output=True, text=True,
                                timeout=300, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as timeout:
        said = (timeout.stdout or b"").decode(errors="replace")
        raise RepairFailed(f"fsck.vfat -a did not end within {timeout.timeout:.0f} s: "
                           f"{examples(fsck_vfat_findings(said, copy)[-4:], 4)}") from None
    found = fsck_vfat_findings(result.stdout, copy)
    if result.returncode not in (0, 1):  # 1: errors found (and with -a, repaired)
        raise RepairFailed(f"fsck.vfat -a failed (exit {result.returncode}): "
                           f"{examples(found or [result.stderr.strip()], 4)}")
    check = subprocess.run(["fsck.vfat", "-n", copy], capture_output=True, text=True,
                           timeout=300, stdin=subprocess.DEVNULL)
    notes = [f"fsck.vfat repaired: {examples(found, 2)}"] if found else []
    if check.returncode != 0:
        notes.append(f"fsck.vfat -n then found: "
                     f"{examples(fsck_vfat_findings(check.stdout, copy), 2)}")
    return "; ".join(notes)


EXT4 = FileSystem(
    name="ext4", image_mib=256,
    # Inode tables written now, not by a kernel thread in the middle of a run.
    mkfs=("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"),
    # A journal commit only when a program forces one; no flush on a rename over a file, which
    # other file systems do not have.
    mount_options="commit=600,noauto_da_alloc",
    repair=repair_ext4)

XFS = FileSystem(
    name="xfs", image_mib=320,  # mkfs.xfs's smallest
    mkfs=("mkfs.xfs", "-q", "-f"),
    mount_options="nouuid",  # copies of one image are mounted side by side
    repair=repair_xfs)

VFAT_MERGE_PERCENTS = (10, 20, 35, 50, 65, 80, 90)

VFAT = FileSystem(
    # 32 KiB clusters, as on a FAT32 disk of 32 GB or more, on the smallest size FAT32 allows
    # them on (sparse: only what is written takes room).
    name="vfat", image_mib=2100,
    mkfs=("mkfs.vfat", "-F", "32", "-s", "64", "-n", "TARNWICK"),
    # A desktop's mount of a removable disk (udisks: uid=,gid=,shortname=mixed,utf8=1,flush)
    # less `flush`, which writes each file out when it is closed, so that a write reaches the
    # disk only when a program forces it there, as on the other file systems. No `quiet`: the
    # updater's chmod of the game to 755 is what the mount shows anyway, and a mode FAT cannot
    # hold is ignored without an error.
    mount_options=f"uid={os.getuid()},gid={os.getgid()},shortname=mixed,utf8=1",
    repair=repair_vfat,
    merge_percents=VFAT_MERGE_PERCENTS)


# -------------------------------------------------------------------------------------------
# Trees of files
# -------------------------------------------------------------------------------------------

Tree = dict  # relative path ("a/b") -> content


@dataclasses.dataclass
class Layout:
    """An install root holding version 1, and version 2 in update.zip."""
    old: Tree
    new: Tree
    old_constants: dict = dataclasses.field(default_factory=dict)

    def expected(self):
        """Version 2 installed: each of its top-level entries replaces the root's, whole."""
        replaced = {path.split("/")[0] for path in self.new}
        kept = {p: c for p, c in self.old.items() if p.split("/")[0] not in replaced}
        return Expected(kept | self.new, set(self.old))


@dataclasses.dataclass
class Expected:
    files: Tree
    old_paths: set

    def __post_init__(self):
        self.digests = {p: (len(c), hashlib.sha256(c).digest()) for p, c in self.files.items()}
        self.dirs = {p.rsplit("/", i)[0] for p in self.files for i in range(1, p.count("/") + 1)}


WORDS = ("lantern", "marsh", "tide", "harbour", "fen", "gull", "salt", "reed", "keeper", "oil")


def content(rng, size):
    """Bytes that Deflate shrinks a little: random runs mixed with lines of text."""
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.6:
            out += rng.randbytes(rng.randint(256, 4096))
        else:
            line = f"{rng.choice(WORDS)} {rng.randint(0, 99999)} {rng.choice(WORDS)}\n"
            out += line.encode() * rng.randint(4, 60)
    return bytes(out[:size])


def files_under(rng, folder, stem, count, sizes, subfolders=("textures", "sounds", "maps")):
    return {f"{folder}/{subfolders[i % len(subfolders)]}/{stem}_{i:03}.dat":
            content(rng, rng.randint(*sizes)) for i in range(count)}


def write_archive(layout, path):
    with zipfile.ZipFile(path, "w") as archive:
        folders = sorted({p.rsplit("/", i)[0] for p in layout.new
                          for i in range(1, p.count("/") + 1)})
        for folder in [""] + folders:
            name = f"{UPDATE_FOLDER}/{folder}/" if folder else f"{UPDATE_FOLDER}/"
            archive.writestr(zipfile.ZipInfo(name, (2024, 5, 17, 9, 41, 0)), b"")
        for path, data in layout.new.items():
            info = zipfile.ZipInfo(f"{UPDATE_FOLDER}/{path}", (2024, 5, 17, 9, 41, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = (0o100755 if path == "tarnwick" else 0o100644) << 16
            archive.writestr(info, data)


def lay_out(root, layout, updater, archive):
    for path, data in layout.old.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)
    os.chmod(os.path.join(root, "tarnwick"), 0o755)
    os.makedirs(os.path.join(root, "logs"))
    if layout.old_constants:
        os.makedirs(os.path.join(root, "saves", "constants"))
        for name, value in layout.old_constants.items():
            with open(os.path.join(root, "saves", "constants", name), "wb") as f:
                f.write(value)
    shutil.copy(updater, os.path.join(root, "updater"))
    os.chmod(os.path.join(root, "updater"), 0o755)
    shutil.copy(archive, os.path.join(root, "update.zip"))


# -------------------------------------------------------------------------------------------
# The cases' trees
# -------------------------------------------------------------------------------------------

def new_assets_layout(game):
    """v2 replaces assets/ (200 files) by 400 other files, some of a few hundred KB."""
    rng = random.Random(1)
    old = {"tarnwick": game, "data/version.txt": b"1\n", "readme.txt": b"tarnwick 1\n"}
    old |= files_under(rng, "assets", "tile", 200, (4 << 10, 40 << 10))
    new = {"data/version.txt": b"2\n", "data/credits.txt": content(rng, 3000)}
    new |= files_under(rng, "assets", "sprite", 360, (8 << 10, 80 << 10))
    new |= files_under(rng, "assets", "pack", 40, (200 << 10, 700 << 10), ("music", "levels"))
    return Layout(old, new)


def new_executable_layout(game):
    """v2 brings its own game executable (the same program with other bytes appended, which an
    ELF file runs with) and large data packs."""
    rng = random.Random(2)
    old = {"tarnwick": game + b"\0tarnwick build 1\n",
           "paks/base.pak": content(rng, 3 << 20), "data/version.txt": b"1\n"}
    new = {f"paks/{name}.pak": content(rng, 4 << 20) for name in ("base", "coast", "fens", "town")}
    new |= {"tarnwick": game + b"\0tarnwick build 2, the tide release\n" * 40,
            "data/version.txt": b"2\n"}
    return Layout(old, new)


def saved_constants_layout(game):
    """v2's game saves its constants as soon as the updater starts it, over those of v1 (a
    shell script)."""
    rng = random.Random(3)
    old = {"tarnwick": b"#!/bin/sh\nexit 0\n"}
    old |= files_under(rng, "assets", "tile", 50, (4 << 10, 20 << 10))
    new = {"tarnwick": game}
    new |= files_under(rng, "assets", "sprite", 100, (40 << 10, 120 << 10))
    olds = {"music_volume": b"0.5", "high_score": b"1200", "player_name": b"Wenna"}
    return Layout(old, new, olds)


def many_entries_layout(game):
    """v2 replaces 24 top-level folders and 6 files and adds 8 folders, so a merge cut early
    leaves some entries replaced and some not."""
    rng = random.Random(4)
    old = {"tarnwick": game}
    for region in range(24):
        old |= {f"region_{region:02}/old_{i}.map": content(rng, 20 << 10) for i in range(5)}
    old |= {f"settings_{i}.cfg": f"v1 setting {i}\n".encode() for i in range(6)}
    new = {}
    for region in range(32):
        new |= {f"region_{region:02}/new_{i}.map": content(rng, 60 << 10) for i in range(6)}
    new |= {f"settings_{i}.cfg": f"v2 setting {i} {'x' * i}\n".encode() for i in range(6)}
    new |= {"paks/world.pak": content(rng, 4 << 20)}
    return Layout(old, new)


# -------------------------------------------------------------------------------------------
# Moments
# -------------------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Moment:
    """When to cut: `delay` seconds of run time after the trigger, which is the run's start
    ("start"), the first event-log line beginning with `line` ("line"), the game's signal
    ("signal"), the updater's exit ("exit"), or the updater having written `written` bytes
    ("written": a point of the extraction whatever its speed in this run)."""
    label: str
    trigger: str
    delay: float = 0.0
    line: str = ""
    written: int = 0


@dataclasses.dataclass
class Timeline:
    """When an undisturbed run reached its steps, in seconds from its start, and how many
    bytes the updater had written when its merge started."""
    lines: dict
    signal: Optional[float]
    exit: float
    written_by_merge: int

    def at(self, line):
        if line not in self.lines:
            raise HarnessError(f"the undisturbed run never logged '{line}'")
        return self.lines[line]


def extraction_moments(timeline, percents):
    """Points of the extraction by the share of its bytes written."""
    return [Moment(f"extraction {p}%", "written", written=timeline.written_by_merge * p // 100)
            for p in percents]


def merge_moments(timeline, percents):
    length = timeline.at(MERGED) - timeline.at(MERGE_STARTED)
    return [Moment("merge started", "line", line=MERGE_STARTED)] + [
        Moment(f"merge {p}%", "line", length * p / 100, MERGE_STARTED) for p in percents]


def install_moments(extraction_percents, game_percents=()):
    """Moments over a whole first run: the extraction, the merge, each step after it, the
    game's saving, the updater's pause and after its exit."""
    def plan(timeline, fs):
        moments = extraction_moments(timeline, extraction_percents)
        moments += merge_moments(timeline, fs.merge_percents or (50,))
        moments += [Moment("merge done", "line", line=MERGED),
                    Moment("archive removed", "line", line=ARCHIVE_REMOVED),
                    Moment("game launched", "line", line=GAME_LAUNCHED)]
        if game_percents and timeline.signal is not None:
            saving = timeline.signal - timeline.at(GAME_LAUNCHED)
            moments += [Moment(f"game saving {p}%", "line", saving * p / 100, GAME_LAUNCHED)
                        for p in game_percents]
        # The updater's pause runs on while the cuts before stop the group, so this one comes
        # soon after the signal.
        moments += [Moment("game signalled", "signal"),
                    Moment("updater pausing", "signal", 0.2),
                    Moment("1 s after exit", "exit", 1.0),
                    Moment("3 s after exit", "exit", 3.0)]
        return moments
    return plan


def rerun_moments(timeline, fs):
    """Moments over a rerun that finds a merge cut short: once it has settled the work folder
    (it logs the unpacking after that), its extraction, its merge, and after its exit."""
    moments = [Moment("work folder settled", "line", line=UNPACKING)]
    moments += extraction_moments(timeline, (10, 40, 75))
    moments += merge_moments(timeline, fs.merge_percents or (25, 60))
    moments += [Moment("merge done", "line", line=MERGED),
                Moment("archive removed", "line", line=ARCHIVE_REMOVED),
                Moment("1 s after exit", "exit", 1.0)]
    return [dataclasses.replace(m, label="rerun " + m.label) for m in moments]


# -------------------------------------------------------------------------------------------
# A watched run of the updater
# -------------------------------------------------------------------------------------------

class EventLog:
    """The lines of logs/event.log as they appear, each with the run time it was first seen."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.lines = []  # (time, text without "What happened: ")

    def read(self, now):
        try:
            fd = os.open(self.path, os.O_RDONLY)
        except FileNotFoundError:
            return
        try:
            while data := os.pread(fd, 1 << 16, self.offset):
                self.offset += len(data)
                self.partial += data
        finally:
            os.close(fd)
        *complete, self.partial = self.partial.split(b"\n")
        for raw in complete:
            try:
                text = json.loads(raw).get("event", "")
            except ValueError:
                text = raw.decode(errors="replace")
            self.lines.append((now, text.removeprefix("What happened: ")))

    def first(self, prefix):
        return next((t for t, text in self.lines if text.startswith(prefix)), None)

    def phase(self):
        if not self.lines:
            return "not started"
        last = self.lines[-1][1]
        return next((name for prefix, name in PHASES if last.startswith(prefix)), last[:30])


@dataclasses.dataclass
class Cut:
    moment: Moment
    at: float  # run time
    phase: str
    exit_code: Optional[int]  # the run's status when it had ended before the cut
    signalled: bool
    image: str


def bytes_written(pid):
    """What the process has written so far (write calls, all threads), 0 once it is gone."""
    with contextlib.suppress(OSError, StopIteration, ValueError):
        with open(f"/proc/{pid}/io") as f:
            return int(next(line for line in f if line.startswith("wchar:")).split()[1])
    return 0


def run_env(signal_path=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TARNWICK_") and k != SIGNAL_ENV}
    env["TARNWICK_INSTALL_WORKERS"] = INSTALL_WORKERS
    if signal_path:
        env[SIGNAL_ENV] = signal_path
    return env


class WatchedRun:
    """The updater started in an install root, in a process group of its own that the game it
    starts joins; time is run time, which stands still while the group is stopped."""

    def __init__(self, workspace, root, device, image, signal_path):
        self.workspace, self.root, self.device, self.image = workspace, root, device, image
        self.signal_path = signal_path
        self.log = EventLog(os.path.join(root, "logs", "event.log"))
        self.signal_time = None
        self.exit_time = None
        self.exit_code = None
        self.written = 0
        self.written_by_merge = None
        self.paused = 0.0
        self.output = workspace.new_path("updater-output.txt")
        self.started = time.monotonic()
        with open(self.output, "wb") as out:
            self.proc = subprocess.Popen(["./updater"], cwd=root, env=run_env(signal_path),
                                         start_new_session=True, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT)
        self.pgid = self.proc.pid
        workspace.register_group(self.pgid)

    def now(self):
        return time.monotonic() - self.started - self.paused

    def poll(self):
        now = self.now()
        self.written = max(self.written, bytes_written(self.proc.pid))
        self.log.read(now)
        if self.written_by_merge is None and self.log.first(MERGE_STARTED) is not None:
            self.written_by_merge = self.written
        if self.signal_time is None and os.path.exists(self.signal_path):
            self.signal_time = now
        if self.exit_time is None and self.proc.poll() is not None:
            self.exit_time, self.exit_code = now, self.proc.returncode
        return now

    def due(self, moment):
        if moment.trigger == "written":
            return 0.0 if self.written >= moment.written else None
        trigger = {"start": 0.0, "line": self.log.first(moment.line),
                   "signal": self.signal_time, "exit": self.exit_time}[moment.trigger]
        return None if trigger is None else trigger + moment.delay

    def ended(self):
        return self.exit_time is not None and not group_alive(self.pgid)

    def cut(self, moment, copy):
        """Stops the group, copies the disk, lets the group go on."""
        stopped = time.monotonic()
        at = self.now()
        stop_group(self.pgid)
        wait_disk_idle(self.device)
        self.log.read(at)
        if self.signal_time is None and os.path.exists(self.signal_path):
            self.signal_time = at
        ended = self.proc.poll() is not None
        if ended and self.exit_time is None:
            self.exit_time, self.exit_code = at, self.proc.returncode
        copy_image(self.image, copy)
        continue_group(self.pgid)
        self.paused += time.monotonic() - stopped
        return Cut(moment, at, self.log.phase(), self.exit_code if ended else None,
                   self.signal_time is not None, copy)

    def finish(self):
        kill_group(self.pgid, self.proc.pid)
        self.proc.wait()

    def output_tail(self):
        with open(self.output, errors="replace") as f:
            return " | ".join(f.read().strip().splitlines()[-3:])


def watch(run_, moments, workspace, limit):
    """Cuts the run at each moment as it comes; returns the cuts and the moments that never
    came (a line never logged, say)."""
    pending, cuts, never = list(moments), [], []
    last_group_check = 0.0
    while pending:
        now = run_.poll()
        due = [m for m in pending if (t := run_.due(m)) is not None and t <= now]
        for moment in sorted(due, key=run_.due):
            cuts.append(run_.cut(moment, workspace.new_path("copy.img")))
            pending.remove(moment)
        if run_.exit_time is not None and now - last_group_check > 0.05:
            last_group_check = now
            if not group_alive(run_.pgid):  # nothing will log, write or signal any more
                run_.poll()  # what the group did last, say the game's signal, before it ended
                never += [m for m in pending if run_.due(m) is None]
                pending = [m for m in pending if m not in never]
        if now > limit:
            raise HarnessError(f"the run had not reached every moment after {limit:.0f} s "
                               f"(left: {', '.join(m.label for m in pending)})")
        time.sleep(0.0005)
    return cuts, never


# -------------------------------------------------------------------------------------------
# Checks of a disk
# -------------------------------------------------------------------------------------------

def scan_root(root, problems):
    """The install root's files (size and digest) and folders, the ignored entries aside."""
    files, dirs = {}, set()

    def failed(error):
        problems.append(f"cannot read {os.path.relpath(error.filename, root)}: {error.strerror}")

    for folder, subdirs, names in os.walk(root, onerror=failed):
        rel = os.path.relpath(folder, root)
        if rel == ".":
            subdirs[:] = [d for d in subdirs if d not in IGNORED_ENTRIES]
            names = [n for n in names if n not in IGNORED_ENTRIES]
        else:
            dirs.add(rel)
        for name in names:
            path = os.path.join(folder, name)
            key = os.path.relpath(path, root)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as error:
                problems.append(f"cannot read {key}: {error.strerror}")
                continue
            files[key] = (len(data), hashlib.sha256(data).digest())
    return files, dirs


def leftover_kind(path, expected):
    top, name = path.split("/")[0], os.path.basename(path)
    if top == "update.zip":
        return "update.zip still there"
    if top == ".tarnwick-merge":
        return "merge work folder .tarnwick-merge left"
    if top.startswith("tarnwick_update"):
        return f"update folder {top} left"
    if name.startswith(".extract-") and name.endswith(".part"):
        return "pending .extract-*.part files left"
    if path in expected.old_paths:
        return "files of the old version left"
    return "unexpected entries"


def examples(paths, limit=3):
    shown = ", ".join(paths[:limit])
    return shown + (f", ... ({len(paths)} in all)" if len(paths) > limit else "")


def tree_problems(root, expected):
    """How the install root differs from version 2 installed, grouped into a few lines."""
    problems = []
    files, dirs = scan_root(root, problems)
    missing, empty, wrong, leftovers = [], [], [], {}
    for path, (size, digest) in sorted(expected.digests.items()):
        found = files.get(path)
        if found is None:
            missing.append(path)
        elif found != (size, digest):
            (empty if found[0] == 0 else wrong).append(f"{path} ({found[0]} of {size} bytes)")
    extra = sorted(set(files) - set(expected.digests)) + sorted(dirs - expected.dirs)
    for path in extra:
        leftovers.setdefault(leftover_kind(path, expected), []).append(path)
    for label, paths in (("empty", empty), ("with other content", wrong),
                         ("missing", missing)):
        if paths:
            problems.append(f"{len(paths)} files {label}: {examples(paths)}")
    for kind, paths in leftovers.items():
        problems.append(f"{kind}: {examples(paths)}")
    return problems


def constant_problems(root, layout, signalled):
    problems = []
    for name, value in CONSTANTS.items():
        path = os.path.join(root, "saves", "constants", name)
        try:
            with open(path, "rb") as f:
                held = f.read()
        except FileNotFoundError:
            if signalled:
                problems.append(f"constant {name} missing though the game had saved it")
            continue
        except OSError as error:
            problems.append(f"constant {name} unreadable: {error.strerror}")
            continue
        whole = {value, layout.old_constants.get(name)}
        if held not in whole:
            problems.append(f"constant {name} holds {len(held)} bytes {held[:24]!r}, "
                            f"not a whole value")
        elif signalled and held != value:
            problems.append(f"constant {name} holds its old value {held!r} though the game "
                            f"had saved {value!r}")
    return problems


def problems_before_rerun(root, layout, expected, cut):
    """What the disk held right after the cut, repaired, before anything ran on it."""
    problems = constant_problems(root, layout, cut.signalled)
    if cut.exit_code == 0:
        held = tree_problems(root, expected)
        marker = os.path.join(root, "environment", "recentlyupdated")
        try:
            with open(marker, "rb") as f:
                value = f.read()
            if value.strip() != b"true":
                held.append(f"environment/recentlyupdated holds {value[:24]!r}")
        except OSError as error:
            held.append(f"environment/recentlyupdated: {error.strerror}")
        if held:
            problems.append("the run had ended with status 0, yet: " + "; ".join(held))
    return problems


def run_to_end(workspace, root):
    """The updater run on a repaired disk until it and the game it starts have ended; returns
    its status and the error-log lines it added."""
    errors = os.path.join(root, "logs", "error.log")
    before = os.path.getsize(errors) if os.path.exists(errors) else 0
    proc = subprocess.Popen(["./updater"], cwd=root, env=run_env(), start_new_session=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    workspace.register_group(proc.pid)
    try:
        code = proc.wait(timeout=RUN_TIMEOUT)
        deadline = time.monotonic() + 10
        while group_alive(proc.pid) and time.monotonic() < deadline:
            reap_orphans(proc.pid, proc.pid)
            time.sleep(0.02)
    except subprocess.TimeoutExpired:
        code = None
    finally:
        kill_group(proc.pid, proc.pid)
        proc.wait()
    added = []
    with contextlib.suppress(OSError), open(errors, "rb") as f:
        f.seek(before)
        for raw in f.read().splitlines():
            with contextlib.suppress(ValueError):
                added.append(json.loads(raw).get("error", "")
                             .removeprefix("What happened: "))
    return code, added


@dataclasses.dataclass
class Outcome:
    label: str
    at: Optional[float]
    phase: str
    notes: list = dataclasses.field(default_factory=list)
    failure: str = ""  # the copy could not be repaired or mounted, or the moment never came
    before: list = dataclasses.field(default_factory=list)  # the rule broken before the rerun
    after: list = dataclasses.field(default_factory=list)  # ... and after it

    def ok(self):
        return not (self.failure or self.before or self.after)

    def verdict(self):
        if self.ok():
            return "ok"
        parts = [self.failure] if self.failure else []
        if self.before:
            parts.append("before the rerun: " + "; ".join(self.before))
        if self.after:
            parts.append("after the rerun: " + "; ".join(self.after))
        return "FAIL: " + " -- ".join(parts)


def staged_files(root):
    """How many files the cut left in the update folder, where the workers write the members in
    place (the folder is emptied before the extraction and merged only after it ended)."""
    folder = os.path.join(root, UPDATE_FOLDER)
    return sum(len(files) for _, _, files in os.walk(folder))


def check_copy(fs, workspace, layout, expected, cut):
    """Repairs a copy, checks what it held, runs the updater on it and checks the result."""
    outcome = outcome_of(cut)
    try:
        try:
            note = fs.repair(fs, cut.image, workspace)
        except RepairFailed as failure:
            outcome.failure = str(failure)
            return outcome
        if note:
            outcome.notes.append(note)
        try:
            with mounted(fs, cut.image, workspace) as (point, _):
                root = os.path.join(point, ROOT_DIR)
                outcome.before = problems_before_rerun(root, layout, expected, cut)
                if staged := staged_files(root):
                    outcome.notes.append(f"{staged} files in the update folder")
                code, errors = run_to_end(workspace, root)
                outcome.notes.append(f"rerun {'timed out' if code is None else f'exit {code}'}")
                outcome.after = tree_problems(root, expected)
                if code not in (0, 1):
                    outcome.after.insert(0, f"the rerun ended with {code}")
                if outcome.after and errors:
                    shown = [e.replace(root, "<root>") for e in errors]
                    outcome.after.append(f"the rerun logged: {examples(shown, 2)}")
        except HarnessError as error:
            outcome.failure = f"the repaired copy could not be used: {error}"
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(cut.image)
    return outcome


def outcome_of(cut):
    phase = cut.phase
    if cut.exit_code is not None:
        phase += f", exited {cut.exit_code}"
    if cut.signalled:
        phase += ", game signalled"
    return Outcome(cut.moment.label, cut.at, phase)


def check_all(fs, workspace, layout, expected, cuts):
    with concurrent.futures.ThreadPoolExecutor(CHECK_WORKERS) as pool:
        futures = [pool.submit(check_copy, fs, workspace, layout, expected, cut)
                   for cut in cuts]
        return [future.result() for future in futures]


# -------------------------------------------------------------------------------------------
# Runs on an image
# -------------------------------------------------------------------------------------------

@dataclasses.dataclass
class Context:
    workspace: Workspace
    updater: str
    layouts: dict  # case name -> Layout
    archives: dict  # case name -> update.zip on the host


def start_image(fs, ctx, layout, archive):
    """Version 1 with update.zip on a fresh file system, all of it on the disk (unmounted)."""
    image = ctx.workspace.new_path(f"{fs.name}-start.img")
    make_image(fs, image)
    with mounted(fs, image, ctx.workspace) as (point, _):
        root = os.path.join(point, ROOT_DIR)
        os.mkdir(root)
        lay_out(root, layout, ctx.updater, archive)
    return image


@contextlib.contextmanager
def running(fs, ctx, image):
    """The updater started on a copy of `image`, mounted; ended and cleaned up afterwards."""
    work = ctx.workspace.new_path("run.img")
    copy_image(image, work)
    try:
        with mounted(fs, work, ctx.workspace) as (point, device):
            run_ = WatchedRun(ctx.workspace, os.path.join(point, ROOT_DIR), device, work,
                              ctx.workspace.new_path("game-done"))
            try:
                yield run_
            finally:
                run_.finish()
    finally:
        os.remove(work)


def undisturbed_run(fs, ctx, image, layout, expected):
    """Runs the updater to its end: when its steps came, and how its result differs from
    version 2 installed (the test's own check that layout, archive and comparison agree, and
    that the game saves what CONSTANTS say)."""
    with running(fs, ctx, image) as run_:
        limit = RUN_TIMEOUT
        while not run_.ended():
            if run_.poll() > limit:
                raise HarnessError(f"the undisturbed run did not end within {limit:.0f} s")
            time.sleep(0.0005)
        run_.poll()
        if run_.exit_code != 0:
            return None, [f"the undisturbed run ended with {run_.exit_code} (last step: "
                          f"{run_.log.phase()}; output: {run_.output_tail()})"]
        problems = tree_problems(run_.root, expected)
        problems += constant_problems(run_.root, layout, signalled=True)
        if run_.signal_time is None:
            problems.append(f"the game never signalled through {SIGNAL_ENV}")
        lines = {}
        for t, text in run_.log.lines:
            for prefix in (UNPACKING, MERGE_STARTED, MERGED, ARCHIVE_REMOVED, GAME_LAUNCHED):
                if text.startswith(prefix):
                    lines.setdefault(prefix, t)
        return Timeline(lines, run_.signal_time, run_.exit_time,
                        run_.written_by_merge or 0), problems


def cut_run(fs, ctx, image, moments, limit):
    """Runs the updater on a copy of `image`, cut at each moment; returns the cuts and the
    moments that never came."""
    with running(fs, ctx, image) as run_:
        return watch(run_, moments, ctx.workspace, limit)


# -------------------------------------------------------------------------------------------
# Cases
# -------------------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    layout: Callable[[bytes], Layout]
    moments: Callable[[Timeline], list]
    cut_the_rerun: bool = False  # cut the first run mid-merge, then its rerun at the moments


CASES = [
    Case("new-assets", new_assets_layout, install_moments((5, 15, 30, 45, 60, 75, 90))),
    Case("new-executable", new_executable_layout, install_moments((20, 50, 80))),
    Case("saved-constants", saved_constants_layout,
         install_moments((30, 70), game_percents=(20, 50, 80))),
    Case("cut-in-rerun", many_entries_layout, rerun_moments, cut_the_rerun=True),
]


class Results:
    def __init__(self):
        self.outcomes = []  # (file system, case, Outcome)

    def add(self, fs, case, outcome):
        self.outcomes.append((fs.name, case.name, outcome))
        at = "" if outcome.at is None else f"t={outcome.at:6.3f}s"
        notes = f" ({', '.join(outcome.notes)})" if outcome.notes else ""
        print(f"  [{fs.name}] {case.name:15} {outcome.label:24} {at:9} "
              f"{outcome.phase:34} {outcome.verdict()}{notes}", flush=True)

    def failed(self):
        return [entry for entry in self.outcomes if not entry[2].ok()]


def describe(timeline):
    merge = timeline.at(MERGED) - timeline.at(MERGE_STARTED)
    return (f"extraction {timeline.at(MERGE_STARTED) - timeline.at(UNPACKING):.3f} s "
            f"({timeline.written_by_merge / 1e6:.0f} MB written), merge {merge:.3f} s, "
            f"exit at {timeline.exit:.2f} s")


def run_case(fs, case, ctx, results):
    layout = ctx.layouts[case.name]
    expected = layout.expected()
    image = start_image(fs, ctx, layout, ctx.archives[case.name])
    try:
        if case.cut_the_rerun:
            first_cut = cut_mid_merge(fs, case, ctx, image, layout, expected, results)
            os.remove(image)
            if first_cut is None:
                return
            image = first_cut
        timeline, wrong = undisturbed_run(fs, ctx, image, layout, expected)
        if wrong:
            results.add(fs, case, Outcome("undisturbed run", None, "", failure="; ".join(wrong)))
            return
        moments = case.moments(timeline, fs)
        print(f"  [{fs.name}] {case.name}: undisturbed run: {describe(timeline)}; "
              f"{len(moments)} cuts", flush=True)
        cuts, never = cut_run(fs, ctx, image, moments, timeline.exit + RUN_TIMEOUT)
        for moment in never:
            results.add(fs, case, Outcome(moment.label, None, "",
                                          failure="the run never got there"))
        for outcome in check_all(fs, ctx.workspace, layout, expected, cuts):
            results.add(fs, case, outcome)
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(image)


MID_MERGE_ATTEMPTS = 5


def cut_mid_merge(fs, case, ctx, image, layout, expected, results):
    """The first run cut a quarter into its merge; returns that disk, repaired, as the start
    of the runs to cut next (None when there is none)."""
    timeline, wrong = undisturbed_run(fs, ctx, image, layout, expected)
    if wrong:
        results.add(fs, case, Outcome("undisturbed first run", None, "",
                                      failure="; ".join(wrong)))
        return None
    merge = timeline.at(MERGED) - timeline.at(MERGE_STARTED)
    moment = Moment("first run: merge 25%", "line", merge / 4, MERGE_STARTED)
    # A merge of milliseconds on a busy machine may be over before the stop lands, leaving no
    # merge to recover from: such a cut is made again.
    for _ in range(MID_MERGE_ATTEMPTS):
        cuts, never = cut_run(fs, ctx, image, [moment], timeline.exit + RUN_TIMEOUT)
        if never:
            results.add(fs, case, Outcome(moment.label, None, "",
                                          failure="the run never got there"))
            return None
        cut = cuts[0]
        if cut.phase == "merging":
            break
        os.remove(cut.image)
    else:
        results.add(fs, case, Outcome(moment.label, None, "", failure=(
            f"in {MID_MERGE_ATTEMPTS} attempts the stop landed after the merge (last: "
            f"{cut.phase})")))
        return None
    try:
        note = fs.repair(fs, cut.image, ctx.workspace)
    except RepairFailed as failure:
        results.add(fs, case, dataclasses.replace(outcome_of(cut), failure=str(failure)))
        os.remove(cut.image)
        return None
    print(f"  [{fs.name}] {case.name}: first run cut at {moment.label.split(': ')[1]} "
          f"(t={cut.at:.3f}s, {cut.phase}){', ' + note if note else ''}; "
          f"its rerun is cut next", flush=True)
    return cut.image


def prepare(args, workspace, cases):
    """The cases' trees and archives, made once for every file system."""
    with open(args.game, "rb") as f:
        game = f.read()
    layouts, archives = {}, {}
    for case in cases:
        layouts[case.name] = case.layout(game)
        archives[case.name] = workspace.new_path(f"{case.name}.zip")
        write_archive(layouts[case.name], archives[case.name])
    return Context(workspace, os.path.abspath(args.updater), layouts, archives)


# -------------------------------------------------------------------------------------------
# Set-up
# -------------------------------------------------------------------------------------------

def require_machine():
    """Raises Skip when this machine cannot cut power under a file system."""
    if os.geteuid() != 0:
        raise Skip("needs root (loop devices, mounts and vm sysctls)")
    for tool in ("losetup", "mount", "umount", "mkfs.ext4", "e2fsck"):
        if shutil.which(tool) is None:
            raise Skip(f"{tool} not found")
    with open("/proc/filesystems") as f:
        if "ext4" not in f.read().split():
            raise Skip("the kernel has no ext4")
    if not os.access(VM + "dirty_writeback_centisecs", os.W_OK):
        raise Skip("/proc/sys/vm is read-only here")
    if subprocess.run(["losetup", "--find"], capture_output=True).returncode != 0:
        raise Skip("no free loop device (losetup --find failed)")


def probe_mount(workspace):
    """One small ext4 image mounted and unmounted: a container may lack the rights."""
    image = workspace.new_path("probe.img")
    make_image(dataclasses.replace(EXT4, image_mib=16), image)
    try:
        with mounted(EXT4, image, workspace):
            pass
    except HarnessError as error:
        raise Skip(f"cannot mount a loop device: {error}") from None
    finally:
        os.remove(image)


def kernel_has(name):
    with open("/proc/filesystems") as f:
        return name in f.read().split()


def kernel_loads(name):
    """Whether the running kernel has this file system, loading its module if need be."""
    if not kernel_has(name) and os.geteuid() == 0 and shutil.which("modprobe"):
        subprocess.run(["modprobe", "-q", name], capture_output=True)
    return kernel_has(name)


def file_systems(wanted, fat_in_guest=False):
    """The file systems to test on this kernel and those to test in a user-mode kernel (FAT
    always there with `fat_in_guest`); says why any other is left out. Raises Skip when none of
    those wanted is left."""
    here, guest, left_out = [EXT4], [], []
    if all(shutil.which(t) for t in ("mkfs.xfs", "xfs_repair")) and kernel_has("xfs"):
        here.append(XFS)
    else:
        left_out.append(("xfs", "mkfs.xfs/xfs_repair (package xfsprogs) or the kernel's xfs "
                                "missing"))
    if not all(shutil.which(t) for t in ("mkfs.vfat", "fsck.vfat")):
        left_out.append(("vfat", "mkfs.vfat/fsck.vfat (package dosfstools) missing"))
    elif not fat_in_guest and kernel_loads("vfat"):
        here.append(VFAT)
    elif (problem := uml_problem(FAT_MODULES)) is None:
        guest.append(VFAT)
    else:
        left_out.append(("vfat", f"this kernel has no vfat and {problem}"))
    # exFAT: Linux's driver only, as a player's system mounts it; a FUSE driver writes in
    # an order of its own.
    if kernel_has("exfat") or uml_problem((EXFAT_MODULE,)) is None:
        left_out.append(("exfat", "this test has no exFAT set-up yet"))
    else:
        left_out.append(("exfat", "neither this kernel nor the user-mode kernel has an exFAT "
                                  "driver (the only one, exfat-fuse, is not the kernel's)"))
    if wanted:
        here = [fs for fs in here if fs.name in wanted]
        guest = [fs for fs in guest if fs.name in wanted]
        left_out = [(name, why) for name, why in left_out if name in wanted]
    for name, why in left_out:
        print(f"power_cut: {name} not tested: {why}", flush=True)
    if not here and not guest:
        raise Skip(f"file system {', '.join(wanted)} not available here")
    return here, guest


# -------------------------------------------------------------------------------------------
# File systems this kernel lacks: the test run again inside a user-mode Linux kernel
# -------------------------------------------------------------------------------------------

UML_KERNEL = "linux.uml"
UML_MODULES = "/usr/lib/uml/modules"  # <kernel version>/kernel/...
FAT_MODULES = ("fs/nls/nls_cp437.ko", "fs/nls/nls_iso8859-1.ko", "fs/fat/fat.ko",
               "fs/fat/vfat.ko")  # in the order they load
EXFAT_MODULE = "fs/exfat/exfat.ko"
LOOP_MODULE = "drivers/block/loop.ko"
# The guest's work folder is a tmpfs in its memory: images, archives and every copy of one
# cut run (about 1.5 GB for the largest case).
UML_MEMORY = "3G"
UML_WORK_SIZE = "85%"
RB_POWER_OFF = 0x4321FEDC


def uml_modules():
    """The module tree of the installed user-mode kernel, or None."""
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        version = subprocess.run([UML_KERNEL, "--version"], capture_output=True, text=True,
                                 timeout=30, stdin=subprocess.DEVNULL).stdout.strip()
        tree = os.path.join(UML_MODULES, version, "kernel")
        if version and os.path.isdir(tree):
            return tree
    return None


def uml_problem(modules):
    """Why a user-mode kernel cannot mount a file system with these modules, or None."""
    if shutil.which(UML_KERNEL) is None:
        return f"{UML_KERNEL} (package user-mode-linux) is missing"
    if shutil.which("insmod") is None:
        return "insmod (package kmod) is missing"
    tree = uml_modules()
    if tree is None:
        return f"the user-mode kernel's modules are not under {UML_MODULES}"
    missing = [m for m in (*modules, LOOP_MODULE) if not os.path.exists(os.path.join(tree, m))]
    if missing:
        return f"the user-mode kernel lacks {', '.join(os.path.basename(m) for m in missing)}"
    return None


def test_in_uml(args, systems):
    """Boots a user-mode kernel on this machine's root (hostfs) whose init is this test, run
    for `systems`; its output comes on this one's, its status through a file. The programs
    under test and the tools run from this machine's disk; the disks they cut are in the
    guest's memory."""
    host_dir = tempfile.mkdtemp(prefix="power-cut-uml-")
    try:
        argv = [sys.executable, "-u", os.path.abspath(__file__),
                "--updater", os.path.abspath(args.updater), "--game", os.path.abspath(args.game),
                "--time-limit", str(args.time_limit), "--uml-guest", host_dir]
        argv += [a for fs in systems for a in ("--fs", fs.name)]
        argv += [a for case in args.case or () for a in ("--case", case)]
        os.mkdir(os.path.join(host_dir, HOST_REPAIRS))
        init = os.path.join(host_dir, "init")
        # The kernel starts init with no PATH.
        write_text(init, "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n"
                         f"exec {shlex.join(argv)}\n")
        os.chmod(init, 0o755)
        print(f"power_cut: {', '.join(fs.name for fs in systems)} tested in a user-mode Linux "
              f"kernel ({UML_KERNEL}, mem={UML_MEMORY}), this kernel having no driver",
              flush=True)
        # The guest's console writes to this one's output; what the kernel says of itself
        # while starting goes to a file, shown only when it fails.
        sys.stdout.flush()
        console = os.dup(sys.stdout.fileno())
        command = [UML_KERNEL, f"mem={UML_MEMORY}", "root=/dev/root", "rootfstype=hostfs",
                   "rootflags=/", "rw", f"init={init}", "loglevel=2", "con=null",
                   f"con0=null,fd:{console}"]
        kernel_output = os.path.join(host_dir, "kernel-output")
        try:
            with open(kernel_output, "wb") as out:
                guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         pass_fds=(console,))
        finally:
            os.close(console)
        try:
            deadline, done = time.monotonic() + args.time_limit + 600, set()
            while guest.poll() is None:
                serve_repairs(host_dir, systems, done)
                if time.monotonic() > deadline:
                    raise HarnessError("the user-mode kernel did not power off in time")
                time.sleep(0.05)
        finally:
            if guest.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(guest.pid, signal.SIGKILL)
                guest.wait()
        try:
            return int(read_text(os.path.join(host_dir, "status")))
        except (OSError, ValueError):
            with open(kernel_output, errors="replace") as f:
                said = " | ".join(f.read().strip().splitlines()[-5:])
            raise HarnessError(f"the user-mode kernel ended (exit {guest.returncode}) without "
                               f"the test's status; it said: {said}") from None
    finally:
        shutil.rmtree(host_dir, ignore_errors=True)


HOST_REPAIRS = "repairs"  # the folder, in the host's folder, of copies the host repairs
REPAIR_WAIT = 600.0


def repair_on_host(host_dir):
    """A repair for the guest: the copy handed to this test's host side, which runs the file
    system's own repair on it. fsck.vfat reads and seeks a few times per cluster of a lost
    chain; on the host that takes seconds, in the user-mode kernel (every system call a trap
    into it) minutes."""
    folder = os.path.join(host_dir, HOST_REPAIRS)

    def repair(fs, copy, workspace):
        shared = os.path.join(folder, os.path.basename(copy))
        copy_image(copy, shared)
        with open(shared, "rb+") as f:
            os.fsync(f.fileno())  # the guest's writeback is held back
        with open(shared + ".part", "w") as f:
            f.write(fs.name)
            os.fsync(f.fileno())
        os.rename(shared + ".part", shared + ".request")
        deadline = time.monotonic() + REPAIR_WAIT
        while os.path.basename(shared) + ".result" not in os.listdir(folder):
            if time.monotonic() > deadline:
                raise RepairFailed(f"the host did not repair {os.path.basename(copy)}")
            time.sleep(0.05)
        outcome = json.loads(read_text(shared + ".result"))
        with open(shared, "rb") as f:  # what the guest cached of it is the copy before repair
            os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        copy_image(shared, copy)
        for path in (shared, shared + ".request", shared + ".result"):
            os.remove(path)
        if outcome["failure"]:
            raise RepairFailed(outcome["failure"])
        return outcome["note"]
    return repair


def serve_repairs(host_dir, systems, done):
    """The host side of repair_on_host: repairs each copy the guest hands over."""
    folder = os.path.join(host_dir, HOST_REPAIRS)
    by_name = {fs.name: fs for fs in systems}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".request") or name in done:
            continue
        done.add(name)
        copy = os.path.join(folder, name.removesuffix(".request"))
        outcome = {"note": "", "failure": ""}
        try:
            outcome["note"] = by_name[read_text(os.path.join(folder, name))].repair(
                None, copy, None)
        except RepairFailed as failure:
            outcome["failure"] = str(failure)
        write_text(copy + ".result.part", json.dumps(outcome))
        os.rename(copy + ".result.part", copy + ".result")


def guest_init(args):
    """This test as the user-mode kernel's init: mounts /proc, /sys and a tmpfs for its work,
    loads the modules, runs, leaves its status in the host's folder and powers off."""
    code = 1
    try:
        with contextlib.suppress(termios.error):  # lines end in \n on the host's output too
            attributes = termios.tcgetattr(1)
            attributes[1] &= ~termios.ONLCR
            termios.tcsetattr(1, termios.TCSANOW, attributes)
        run(["mount", "-t", "proc", "proc", "/proc"])
        run(["mount", "-t", "sysfs", "sysfs", "/sys"])
        work = os.path.join(args.uml_guest, "work")
        os.mkdir(work)
        run(["mount", "-t", "tmpfs", "-o", f"size={UML_WORK_SIZE}", "work", work])
        os.environ["TMPDIR"] = tempfile.tempdir = work
        tree = uml_modules()
        modules = [*FAT_MODULES, LOOP_MODULE] if "vfat" in args.fs else [LOOP_MODULE]
        for module in modules:
            run(["insmod", os.path.join(tree, module)])
        here, _ = file_systems(args.fs)
        repair = repair_on_host(args.uml_guest)
        code = test_here(args, [dataclasses.replace(fs, repair=repair) for fs in here])
    except Skip as reason:
        print(f"power_cut: skipped in the user-mode kernel: {reason}", flush=True)
        code = SKIP
    except BaseException as error:  # whatever it is, the kernel must still power off
        print(f"power_cut: FAILED in the user-mode kernel: {error!r}", flush=True)
    finally:
        with open(os.path.join(args.uml_guest, "status"), "w") as f:
            f.write(f"{code}\n")
            f.flush()
            os.fsync(f.fileno())
        os.sync()
        ctypes.CDLL(None).reboot(RB_POWER_OFF)
    return code


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--updater", required=True,
                        help="the updater program to test: updater_tunable, which takes its "
                             "worker count from the environment")
    parser.add_argument("--game", required=True, help="power_cut_game, installed as v2's game")
    parser.add_argument("--fs", action="append", choices=("ext4", "xfs", "vfat", "exfat"),
                        help="test only this file system (repeatable); vfat is FAT32, run in "
                             "a user-mode Linux kernel where this one has no vfat")
    parser.add_argument("--case", action="append", choices=[c.name for c in CASES],
                        help="run only this case (repeatable)")
    parser.add_argument("--time-limit", type=float, default=540.0,
                        help="give up, failing, when a new case would start after this many "
                             "seconds")
    parser.add_argument("--fat-in-user-mode-kernel", action="store_true",
                        help="test FAT in a user-mode Linux kernel even where this one has "
                             "vfat, so that this machine's writeback settings stay untouched "
                             "and other tests may run meanwhile")
    # Set by the test itself when it runs as a user-mode kernel's init: the host's folder.
    parser.add_argument("--uml-guest", help=argparse.SUPPRESS)
    return parser.parse_args()


def raise_on_signals():
    def stop(number, _frame):
        raise SystemExit(f"power_cut: stopped by signal {number}")
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)


def run_all(args, workspace, systems, cases):
    ctx = prepare(args, workspace, cases)
    results, started = Results(), time.monotonic()
    print(f"  [fs] {'case':15} {'cut at':24} {'run time':9} {'what the run had reached':34} "
          f"outcome", flush=True)
    for fs in systems:
        for case in cases:
            if time.monotonic() - started > args.time_limit:
                raise HarnessError(f"time limit of {args.time_limit:.0f} s reached before "
                                   f"{fs.name} {case.name}")
            run_case(fs, case, ctx, results)
    return results, time.monotonic() - started


def report(results, seconds):
    failed = results.failed()
    print(f"power_cut: {len(results.outcomes)} cuts checked in {seconds:.0f} s, "
          f"{len(failed)} broke the rule", flush=True)
    for fs_name, case_name, outcome in failed:
        print(f"  failed: {fs_name} {case_name}, cut at {outcome.label} ({outcome.phase})")
    return 1 if failed else 0


def test_here(args, systems):
    """The cases on each of `systems`, on this kernel; returns the exit status."""
    try:
        require_machine()
    except Skip as reason:
        print(f"power_cut: skipped: {reason}", flush=True)
        return SKIP
    cases = [c for c in CASES if not args.case or c.name in args.case]
    become_subreaper()
    raise_on_signals()
    workspace = Workspace(tempfile.mkdtemp(prefix="power-cut-"))
    writeback = Writeback(with_xfs=XFS in systems)
    guardian = start_guardian(workspace, writeback)
    poll_promptly()
    try:
        probe_mount(workspace)
        writeback.hold()
        results, seconds = run_all(args, workspace, systems, cases)
        return report(results, seconds)
    except Skip as reason:
        print(f"power_cut: skipped: {reason}", flush=True)
        return SKIP
    except HarnessError as error:
        print(f"power_cut: FAILED: {error}", flush=True)
        return 1
    except KeyboardInterrupt:
        print("power_cut: interrupted", flush=True)
        return 130
    finally:
        failures = workspace.release(writeback)
        stop_guardian(guardian)
        for failure in failures:
            print(f"power_cut: cleanup: {failure}", file=sys.stderr, flush=True)


def main():
    args = parse_args()
    for path in (args.updater, args.game):
        if not os.access(path, os.X_OK):
            print(f"power_cut: {path} is not an executable file", file=sys.stderr)
            return 2
    if args.uml_guest:
        return guest_init(args)
    try:
        here, guest = file_systems(args.fs, args.fat_in_user_mode_kernel)
    except Skip as reason:
        print(f"power_cut: skipped: {reason}", flush=True)
        return SKIP
    codes = []
    if here:
        codes.append(test_here(args, here))
    if guest:
        raise_on_signals()
        try:
            codes.append(test_in_uml(args, guest))
        except HarnessError as error:
            print(f"power_cut: FAILED: {error}", flush=True)
            codes.append(1)
    failed = [code for code in codes if code not in (0, SKIP)]
    if failed:
        return failed[0]
    return SKIP if all(code == SKIP for code in codes) else 0


if __name__ == "__main__":
    sys.exit(main())
