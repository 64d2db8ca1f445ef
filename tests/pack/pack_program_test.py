#!/usr/bin/env python3
"""update-pack as a team runs it, and its archives as the usual tools read them.

    pack_program_test.py UPDATE_PACK UPDATE_CHECK UPDATER SIGNED_UPDATER SIGNING_DIR

Every archive it writes opens without a warning in Python's zipfile, bsdtar, 7-Zip and
`unzip -t`, and update-check finds nothing in it; the same tree gives the same bytes under
another time zone and umask; SOURCE_DATE_EPOCH sets the members' time and not the signature's;
`minisign -V` accepts its signatures; with --since it packs what changed and refuses an update the
updater would refuse on the last release, leaving nothing behind.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

UPDATE_PACK, UPDATE_CHECK, UPDATER, SIGNED_UPDATER, SIGNING = sys.argv[1:6]
PASSWORD = "tarnwick test password"
NAMES = ["assets/Música/cañón.ogg", "assets/日本語/テキスト.txt", "assets/данные.json",
         "assets/empty.txt", "assets/noise.bin", "tools/run.sh", "tarnwick"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def make_build(root):
    write(os.path.join(root, "tarnwick"), "#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(root, "tarnwick"), 0o755)
    write(os.path.join(root, "assets/Música/cañón.ogg"), "ogg " * 5000)
    write(os.path.join(root, "assets/日本語/テキスト.txt"), "テキスト\n" * 100)
    write(os.path.join(root, "assets/данные.json"), '{"level": 1}\n')
    write(os.path.join(root, "assets/empty.txt"), "")
    write(os.path.join(root, "assets/noise.bin"), os.urandom(100000))
    write(os.path.join(root, "tools/run.sh"), "#!/bin/sh\necho tool\n")
    os.chmod(os.path.join(root, "tools/run.sh"), 0o755)
    os.makedirs(os.path.join(root, "assets/empty folder"))


def run(args, env=None, umask=None, **kwargs):
    environment = dict(os.environ)
    environment.pop("SOURCE_DATE_EPOCH", None)
    environment.update(env or {})
    preexec = (lambda: os.umask(umask)) if umask is not None else None
    return subprocess.run(args, capture_output=True, text=True, env=environment,
                          preexec_fn=preexec, **kwargs)


class PackProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwick-pack-")
        self.build = os.path.join(self.dir, "build")
        make_build(self.build)
        self.out = os.path.join(self.dir, "out")
        os.makedirs(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def pack(self, *extra, env=None, umask=None, name="update.zip", expect=0, **kwargs):
        result = run([UPDATE_PACK, self.build, "-o", os.path.join(self.out, name), *extra],
                     env=env, umask=umask, **kwargs)
        self.assertEqual(result.returncode, expect, result.stdout + result.stderr)
        return result

    def test_every_reader_opens_it_without_a_warning(self):
        result = self.pack("--version", "2.0")
        self.assertEqual(result.stderr, "", "no progress bar off a terminal")
        archive = os.path.join(self.out, "update.zip")
        with zipfile.ZipFile(archive) as opened:
            self.assertIsNone(opened.testzip())
            infos = opened.infolist()
            names = [info.filename for info in infos]
            self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
            for name in NAMES:
                self.assertIn("tarnwick_update_2.0/" + name, names)
            self.assertIn("tarnwick_update_2.0/assets/empty folder/", names)
            for info in infos:
                self.assertTrue(info.flag_bits & 0x800, info.filename)
                self.assertEqual(info.extra, b"", info.filename)
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                mode = info.external_attr >> 16
                if info.filename.endswith(("/tarnwick", "/run.sh")):
                    self.assertEqual(mode, 0o100755, info.filename)
            noise = opened.getinfo("tarnwick_update_2.0/assets/noise.bin")
            self.assertEqual(noise.compress_type, zipfile.ZIP_STORED)
            music = opened.getinfo("tarnwick_update_2.0/assets/Música/cañón.ogg")
            self.assertEqual(music.compress_type, zipfile.ZIP_DEFLATED)
        for command, ok in ((["bsdtar", "-tvf", archive], None),
                            (["7z", "t", archive], "Everything is Ok"),
                            (["unzip", "-t", archive], "No errors detected")):
            checked = run(command)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            self.assertNotIn("warning", (checked.stdout + checked.stderr).lower(), command)
            if ok:
                self.assertIn(ok, checked.stdout)
        listed = run(["bsdtar", "-tf", archive]).stdout
        self.assertIn("tarnwick_update_2.0/assets/Música/cañón.ogg", listed)
        self.assert_only_the_execute_bit_finding(archive)

    def assert_only_the_execute_bit_finding(self, archive, *options):
        """update-check finds nothing but what is true of every program other than the game: the
        updater applies no stored mode, so Linux drops its recorded execute bit."""
        checked = run([UPDATE_CHECK, *options, archive])
        findings = checked.stdout.split("\nFindings")[1].split("\n\n")[0].splitlines()[1:]
        self.assertEqual(len(findings), 1, checked.stdout)
        self.assertIn('/tools/run.sh": is stored with mode 0755', findings[0])
        self.assertEqual(checked.returncode, 2, checked.stdout)

    def test_the_same_bytes_under_another_time_zone_and_umask(self):
        self.pack(name="a.zip", env={"TZ": "UTC"}, umask=0o022)
        for path, _, files in os.walk(self.build):
            for name in files:
                os.utime(os.path.join(path, name), (1, 1))
        self.pack(name="b.zip", env={"TZ": "Pacific/Chatham"}, umask=0o077)
        with open(os.path.join(self.out, "a.zip"), "rb") as a, \
                open(os.path.join(self.out, "b.zip"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_source_date_epoch_sets_the_members_time_not_the_signatures(self):
        password = os.path.join(self.dir, "password")
        write(password, PASSWORD + "\n")
        self.pack("--version", "3.1", "--sign", os.path.join(SIGNING, "encrypted.key"),
                  "--password-file", password, env={"SOURCE_DATE_EPOCH": "1700000000"})
        archive = os.path.join(self.out, "update.zip")
        with zipfile.ZipFile(archive) as opened:
            self.assertEqual(opened.infolist()[0].date_time, (2023, 11, 14, 22, 13, 20))
        verified = run(["minisign", "-Vm", archive, "-p", os.path.join(SIGNING, "test.pub")])
        self.assertEqual(verified.returncode, 0, verified.stderr)
        with open(archive + ".minisig") as signature:
            comment = signature.read().splitlines()[2]
        fields = comment[len("trusted comment: "):].split("\t")
        signed_at = int(fields[0][len("timestamp:"):])
        self.assertLess(abs(signed_at - time.time()), 600)
        self.assertIn("version:3.1", fields)
        key = open(os.path.join(SIGNING, "test.pub")).read().splitlines()[1]
        self.assert_only_the_execute_bit_finding(archive, "--public-key", key)

    def test_password_from_a_descriptor_and_a_wrong_one(self):
        read_end, write_end = os.pipe()
        os.write(write_end, (PASSWORD + "\n").encode())
        os.close(write_end)
        self.pack("--sign", os.path.join(SIGNING, "encrypted.key"), "--password-fd",
                  str(read_end), pass_fds=(read_end,))
        os.close(read_end)
        self.assertEqual(sorted(os.listdir(self.out)), ["update.zip", "update.zip.minisig"])
        shutil.rmtree(self.out)
        os.makedirs(self.out)
        password = os.path.join(self.dir, "password")
        write(password, "not it\n")
        result = self.pack("--sign", os.path.join(SIGNING, "encrypted.key"), "--password-file",
                           password, expect=1)
        self.assertIn("wrong password", result.stderr)
        self.assertEqual(os.listdir(self.out), [])

    def test_an_unencrypted_key_as_minisign_makes_it(self):
        self.pack("--sign", os.path.join(SIGNING, "test.key"))
        archive = os.path.join(self.out, "update.zip")
        verified = run(["minisign", "-Vm", archive, "-p", os.path.join(SIGNING, "test.pub")])
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_since_packs_what_changed_and_names_what_stays(self):
        last = os.path.join(self.dir, "last")
        shutil.copytree(self.build, last, symlinks=True)
        write(os.path.join(last, "assets/old.txt"), "only in the last release")
        write(os.path.join(last, "retired.txt"), "gone from the build")
        result = self.pack("--since", last)
        self.assertIn("Changed since the last release, packed whole:\n  assets\n", result.stdout)
        self.assertIn('Only the last release has "retired.txt"', result.stdout)
        self.assertIn("removed  assets/old.txt", result.stdout)
        with zipfile.ZipFile(os.path.join(self.out, "update.zip")) as opened:
            tops = {name.split("/")[1] for name in opened.namelist() if name.count("/") > 1 or
                    not name.endswith("/")}
        self.assertEqual(tops, {"assets"})

    def test_refuses_where_the_updater_would_fail_on_the_last_release(self):
        last = os.path.join(self.dir, "last")
        shutil.copytree(self.build, last, symlinks=True)
        # The last release recorded an update signed later than this one: the updater refuses it.
        write(os.path.join(last, "environment/updatetimestamp"), "99999999999")
        write(os.path.join(last, "assets/new.txt"), "x")
        result = self.pack("--since", last, "--sign", os.path.join(SIGNING, "test.key"), expect=1)
        self.assertIn("older than the installed update", result.stdout + result.stderr)
        self.assertIn("refused", result.stderr)
        self.assertEqual(os.listdir(self.out), [])

    def test_refusals_leave_nothing(self):
        os.rename(os.path.join(self.build, "tarnwick"), os.path.join(self.build, "tarnwick.exe"))
        result = self.pack(expect=1)
        self.assertIn('"tarnwick.exe": the build holds no "tarnwick"', result.stderr)
        self.assertEqual(os.listdir(self.out), [])
        result = run([UPDATE_PACK, self.build])
        self.assertEqual(result.returncode, 1)
        self.assertIn("no output given", result.stderr)

    def test_the_updater_installs_it(self):
        self.install(UPDATER)

    def test_the_updater_built_with_the_key_installs_it_signed(self):
        self.install(SIGNED_UPDATER, "--sign", os.path.join(SIGNING, "test.key"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "root/update.zip.minisig")))

    def install(self, updater, *options):
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "logs"))
        shutil.copy(updater, os.path.join(root, "updater"))
        write(os.path.join(root, "saves/constants/music_volume"), "80")
        # A game the updater cannot start: the run ends at once, without the pause after a start.
        write(os.path.join(self.build, "tarnwick"), "not a program")
        self.pack(*options)
        for name in os.listdir(self.out):
            shutil.move(os.path.join(self.out, name), os.path.join(root, name))
        installed = run([os.path.join(root, "updater")], cwd=root)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        for name in NAMES:
            with open(os.path.join(self.build, name), "rb") as a, \
                    open(os.path.join(root, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertTrue(os.path.isdir(os.path.join(root, "assets/empty folder")))
        with open(os.path.join(root, "saves/constants/music_volume")) as volume:
            self.assertEqual(volume.read(), "80")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
