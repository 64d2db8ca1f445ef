"""The sample game started as the updater starts it, in an install root as working directory,
without a display (SDL's dummy video driver): what it logs, saves and prints.

Usage: game_run_test.py GAME_V1 GAME_V2
"""

import json
import os
import subprocess
import sys
import tempfile

EVENT_LOG = os.path.join("logs", "event.log")
STATE_LOG = os.path.join("logs", "Game_Logs", "game_transitions.log")
VOLUMES = os.path.join("saves", "constants")


def run_game(game, root, *args, env_seconds=None):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.pop("TARNWICK_SECONDS", None)
    if env_seconds is not None:
        env["TARNWICK_SECONDS"] = env_seconds
    return subprocess.run([game, *args], cwd=root, env=env, timeout=60,
                          capture_output=True, text=True)


def records(root, path):
    full = os.path.join(root, path)
    if not os.path.exists(full):
        return []
    with open(full) as log:
        return [json.loads(line) for line in log]


def events(root):
    return [record["event"].removeprefix("What happened: ") for record in records(root, EVENT_LOG)]


def read(root, path):
    with open(os.path.join(root, path)) as f:
        return f.read()


def check_first_start_after_update(game_v2):
    with tempfile.TemporaryDirectory(prefix="tarnwick-game-") as root:
        os.mkdir(os.path.join(root, "environment"))
        with open(os.path.join(root, "environment", "recentlyupdated"), "w") as marker:
            marker.write("true")
        run = run_game(game_v2, root, "--seconds", "0.2")
        assert run.returncode == 0, run.stderr
        assert "tarnwick v2" in run.stdout.splitlines()[0], run.stdout
        assert "update installed, now running v2" in run.stdout
        assert "volumes: music 50, sfx 50" in run.stdout

        # The game made its logs directory itself; a fresh install root has none.
        logged = events(root)
        assert logged[0] == "Game started: tarnwick v2", logged
        assert logged[1] == "Update installed, now running tarnwick v2", logged
        assert "Music volume file creation: music_volume file created" in logged
        assert "SFX volume file creation: sfx_volume file created" in logged
        assert logged[-1] == "Game closed: tarnwick v2", logged
        assert read(root, os.path.join(VOLUMES, "music_volume")) == "50"
        assert read(root, os.path.join(VOLUMES, "sfx_volume")) == "50"

        transitions = records(root, STATE_LOG)
        assert [(r["from"], r["to"]) for r in transitions] == [
            ("none", "boot"), ("boot", "loading"), ("loading", "menu")], transitions
        assert all(r["type"] == "Game" for r in transitions)
        ticks = [r["ticks"] for r in transitions]
        assert ticks == sorted(ticks) and ticks[2] - ticks[1] >= 200, ticks
        assert not os.path.exists(os.path.join(root, "logs", "error.log"))


def check_later_start_without_update(game_v1):
    with tempfile.TemporaryDirectory(prefix="tarnwick-game-") as root:
        os.makedirs(os.path.join(root, VOLUMES))
        with open(os.path.join(root, VOLUMES, "music_volume"), "w") as volume:
            volume.write("80")
        os.mkdir(os.path.join(root, "logs"))
        run = run_game(game_v1, root, env_seconds="0")
        assert run.returncode == 0, run.stderr
        assert "update installed" not in run.stdout, run.stdout
        # A saved volume is kept; only the missing one gets the default.
        assert "volumes: music 80, sfx 50" in run.stdout, run.stdout
        logged = events(root)
        assert "Music volume file creation: music_volume file exists" in logged
        assert not any(line.startswith("Update installed") for line in logged), logged
        assert "File environment/recentlyupdated does not exist." in logged


def check_command_line(game_v1):
    with tempfile.TemporaryDirectory(prefix="tarnwick-game-") as root:
        version = run_game(game_v1, root, "--version")
        assert (version.returncode, version.stdout) == (0, "tarnwick v1\n"), version
        for args, env_seconds in ((["--seconds", "soon"], None), (["--seconds"], None),
                                  (["--seconds", "-1"], None), (["--fast"], None),
                                  ([], "nan")):
            bad = run_game(game_v1, root, *args, env_seconds=env_seconds)
            assert bad.returncode == 2, (args, env_seconds, bad)
            assert "usage: tarnwick" in bad.stderr, bad.stderr
        # A refused command line starts nothing and writes nothing.
        assert os.listdir(root) == [], os.listdir(root)


def main():
    game_v1, game_v2 = (os.path.abspath(path) for path in sys.argv[1:3])
    check_first_start_after_update(game_v2)
    check_later_start_without_update(game_v1)
    check_command_line(game_v1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
