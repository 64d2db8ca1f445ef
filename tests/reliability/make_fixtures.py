#!/usr/bin/env python3
"""Writes beforehand what the reliability tests of a Windows build need from Python.

A Windows test program cannot start Python (under Wine, a Windows program starts no Linux
program), so the build runs this script on the build machine instead:

python3 make_fixtures.py OUTDIR writes

- OUTDIR/hostile/base.zip and base.layout, and OUTDIR/hostile/NAME.zip for every archive of
  hostile_archives.py. An archive whose member names hold the sandbox's path is written for
  the sandbox OUTDIR/sandboxes/NAME, where the test for NAME makes its sandbox (the build
  machine's root directory is drive Z: under Wine, so the path names the same place there).
- OUTDIR/hostile/classes.txt: "FILE<TAB>CLASS" lines, the class CPython's zipfile gives each of
  those archives and every truncation of base.zip (cut-N.zip: its first N bytes), as
  tests/zip/zipfile_extract.py classes them.
- OUTDIR/realistic: realistic_update.py's installed game (old/) and update.zip.
- OUTDIR/stamp, last, so that an interrupted run is redone.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_hostile(out_dir, sandboxes):
    hostile = load(os.path.join(HERE, "hostile_archives.py"), "hostile_archives")
    base = hostile.base_archive()
    write(os.path.join(out_dir, "base.zip"), base)
    with open(os.path.join(out_dir, "base.layout"), "w") as f:
        f.write(hostile.layout(base))
    for name in hostile.hostile("/sandbox"):
        archives = hostile.hostile(os.path.join(sandboxes, name))
        write(os.path.join(out_dir, name + ".zip"), archives[name]())
    return base


def class_lines(archives, zipfile_extract):
    with tempfile.TemporaryDirectory() as trees:
        # zipfile warns about duplicate names; only the classes matter here.
        result = subprocess.run(
            [sys.executable, "-W", "ignore::UserWarning", zipfile_extract, trees] + archives,
            check=True, stdout=subprocess.PIPE, text=True)
    return result.stdout


def main():
    out_dir = os.path.abspath(sys.argv[1])
    shutil.rmtree(out_dir, ignore_errors=True)
    hostile_dir = os.path.join(out_dir, "hostile")
    os.makedirs(hostile_dir)
    base = write_hostile(hostile_dir, os.path.join(out_dir, "sandboxes"))

    zipfile_extract = os.path.join(HERE, "..", "zip", "zipfile_extract.py")
    archives = sorted(os.path.join(hostile_dir, f) for f in os.listdir(hostile_dir)
                      if f.endswith(".zip"))
    lines = class_lines(archives, zipfile_extract)
    with tempfile.TemporaryDirectory() as cuts:
        cut_archives = []
        for length in range(len(base)):
            path = os.path.join(cuts, "cut-%d.zip" % length)
            write(path, base[:length])
            cut_archives.append(path)
        lines += class_lines(cut_archives, zipfile_extract)
    with open(os.path.join(hostile_dir, "classes.txt"), "w") as f:
        f.write(lines)

    realistic = os.path.join(out_dir, "realistic")
    os.makedirs(realistic)
    subprocess.run([sys.executable, os.path.join(HERE, "realistic_update.py"), realistic],
                   check=True)
    write(os.path.join(out_dir, "stamp"), b"")


if __name__ == "__main__":
    main()
