#!/usr/bin/env python3
"""Writes the signed-update tests' archives and signs them with the minisign program.

    make_signed_fixtures.py OUT_DIR MINISIGN

Keys (made once with `minisign -G -W`, no password; test keys, never a release's): test.key
signs, other.key stands for a key the updater was not built with. In OUT_DIR:
  update.zip                  an update: tarnwick_update/ with a file in a new folder
  update.zip.minisig          its signature by test.key (prehashed, minisign's default), with a
                              trusted comment of the team's own that keeps a signing time
  no-timestamp.minisig        its signature by test.key with a trusted comment without one
  other-key.minisig           its signature by other.key
  legacy.minisig              its legacy signature by test.key (minisign -l)
  timestamp-<seconds>.minisig its signature by test.key with minisign's default trusted comment
                              signed at <seconds> (see TIMESTAMPS)
  another.zip                 another update, which the updater would install as well
  another.zip.minisig         that one's signature by test.key
  stamp                       written last
"""
import os
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
# A comment of the team's own: its words after minisign's timestamp field.
OWN_WORDS = "tarnwick 2.0 test update"
TRUSTED_COMMENT = "timestamp:1764999000\t" + OWN_WORDS
# Signing times, in seconds, of the signatures that carry one.
TIMESTAMPS = [1765000000, 1765000100]


def default_comment(timestamp, file):
    """The trusted comment that minisign writes when given none."""
    return "timestamp:%d\tfile:%s\thashed" % (timestamp, file)


def write_update(path, text):
    # Stored members: a byte changed in a member's data is then that member's CRC-32 failure
    # as well as the signature's.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("tarnwick_update/", "")
        archive.writestr("tarnwick_update/assets/", "")
        archive.writestr("tarnwick_update/assets/levels.txt", text)
        archive.writestr("tarnwick_update/version.txt", text)


def sign(minisign, key, archive, signature, legacy=False, comment=TRUSTED_COMMENT):
    command = [minisign, "-S", "-s", os.path.join(HERE, key), "-m", archive, "-x", signature,
               "-t", comment]
    if legacy:
        command.append("-l")
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def main():
    out, minisign = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    update = os.path.join(out, "update.zip")
    another = os.path.join(out, "another.zip")
    write_update(update, "level 1: the signed one\n" * 40)
    write_update(another, "level 1: another one\n" * 40)
    sign(minisign, "test.key", update, update + ".minisig")
    sign(minisign, "test.key", update, os.path.join(out, "no-timestamp.minisig"),
         comment=OWN_WORDS)
    sign(minisign, "other.key", update, os.path.join(out, "other-key.minisig"))
    sign(minisign, "test.key", update, os.path.join(out, "legacy.minisig"), legacy=True)
    sign(minisign, "test.key", another, another + ".minisig")
    for timestamp in TIMESTAMPS:
        sign(minisign, "test.key", update, os.path.join(out, "timestamp-%d.minisig" % timestamp),
             comment=default_comment(timestamp, "update.zip"))
    with open(os.path.join(out, "stamp"), "w", encoding="utf-8") as stamp:
        stamp.write("done\n")


if __name__ == "__main__":
    main()
