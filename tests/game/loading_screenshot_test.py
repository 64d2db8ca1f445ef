"""The sample game on a virtual X screen: while the loading screen runs, screenshots of its window
show the loading text centred, drawn only in greys from 40 to 255, and pulsing; the title and
the update notice are on screen too.

Usage: loading_screenshot_test.py GAME_EXECUTABLE
Exits 77 (skipped) when xvfb-run or xwd is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd  # noqa: E402

SKIPPED = 77
SCREEN = "800x600x24"
WINDOW_TITLE = "tarnwick"
BLACK = (0, 0, 0)
LOADING_DARK, LOADING_LIGHT = 40, 255
# The game draws the loading text centred in the window, with its 40-pixel font; the text's
# ink is centred exactly across and to within the font's ascent/descent difference down.
CENTRE_SLACK_X, CENTRE_SLACK_Y = 3, 20
BAND = 50  # half-height of the strip around the centre line that only the loading text uses
SHOTS = 3  # screenshots checked, from the first that shows the loading text
# Screenshots taken: a window is mapped before the game has drawn into it, which on a slow
# (sanitized, loaded) machine can take longer than one interval; the shots before the first
# drawn frame are left out. All fit into the game's six seconds of loading screen.
MAX_SHOTS = 8

# Runs inside xvfb-run: starts the game, waits until its window is mapped, then takes MAX_SHOTS
# screenshots 0.35 s apart while the loading screen is up, and returns the game's exit status.
# The game runs long enough for a slow machine to map its window in time.
INNER_SCRIPT = r"""
"$GAME" --seconds 6 >game.out 2>&1 &
game=$!
tries=0
until xwd -silent -name "$TITLE" >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$game" 2>/dev/null; then
    echo "the game window never appeared" >&2; kill "$game" 2>/dev/null; wait "$game"; exit 90
  fi
  sleep 0.1
done
for i in $(seq 1 "$MAX_SHOTS"); do
  sleep 0.35
  xwd -silent -name "$TITLE" >"shot$i.xwd" || exit 91
done
wait "$game"
"""


def is_grey(pixel):
    return pixel[0] == pixel[1] == pixel[2]


def is_green(pixel):
    red, green, blue = pixel
    return green > 2 * red + 20 and green > 2 * blue + 20


def ink_around_the_centre(width, height, rows):
    """The pixels other than black in the strip around the centre line."""
    centre_y = height // 2
    return [
        (x, y, rows[y][x])
        for y in range(centre_y - BAND, centre_y + BAND)
        for x in range(width)
        if rows[y][x] != BLACK
    ]


def loading_text_level(name, width, height, rows):
    """Checks the strip around the centre line of one screenshot; gives the text's grey level."""
    ink = ink_around_the_centre(width, height, rows)
    assert len(ink) > 200, "%s: no loading text around the centre (%d pixels)" % (name, len(ink))
    coloured = [pixel for _, _, pixel in ink if not is_grey(pixel)]
    assert not coloured, "%s: loading text has non-grey pixels, e.g. %s" % (name, coloured[:5])
    # Antialiased edges are darker; fully covered pixels carry the drawn grey itself.
    level = max(pixel[0] for _, _, pixel in ink)
    assert LOADING_DARK <= level <= LOADING_LIGHT, "%s: grey level %d out of range" % (name, level)
    xs = [x for x, _, _ in ink]
    ys = [y for _, y, _ in ink]
    ink_x, ink_y = (min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2
    assert abs(ink_x - width / 2) <= CENTRE_SLACK_X, "%s: text centred at x %.1f" % (name, ink_x)
    assert abs(ink_y - height / 2) <= CENTRE_SLACK_Y, "%s: text centred at y %.1f" % (name, ink_y)
    return level


def check_title_and_notice(name, width, height, rows):
    top = [rows[y][x] for y in range(0, height // 4) for x in range(width)]
    bottom = [rows[y][x] for y in range(3 * height // 4, height) for x in range(width)]
    assert (255, 255, 255) in top, "%s: no white title at the top" % name
    assert any(is_green(p) for p in bottom), "%s: no green update notice at the bottom" % name


def main():
    game = os.path.abspath(sys.argv[1])
    missing = [tool for tool in ("xvfb-run", "xwd") if shutil.which(tool) is None]
    if missing:
        print("SKIP: %s not installed (scripts/setup.sh installs them)" % ", ".join(missing))
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="tarnwick-screenshot-") as root:
        # An install root right after an update: the marker is set, nothing else exists yet.
        os.mkdir(os.path.join(root, "environment"))
        with open(os.path.join(root, "environment", "recentlyupdated"), "w") as marker:
            marker.write("true")
        env = dict(os.environ, GAME=game, TITLE=WINDOW_TITLE, MAX_SHOTS=str(MAX_SHOTS))
        env.pop("DISPLAY", None)
        run = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 " + SCREEN, "sh", "-c", INNER_SCRIPT],
            cwd=root, env=env, timeout=60, capture_output=True, text=True)
        with open(os.path.join(root, "game.out")) as out:
            game_output = out.read()
        print(game_output, run.stdout, run.stderr, sep="")
        assert run.returncode == 0, "game or screenshot failed with status %d" % run.returncode
        assert "tarnwick v2" in game_output

        shots = []
        for i in range(1, MAX_SHOTS + 1):
            name = "shot%d" % i
            with open(os.path.join(root, name + ".xwd"), "rb") as shot:
                shots.append((name, *xwd.read_xwd(shot.read())))
        drawn = [i for i, shot in enumerate(shots) if ink_around_the_centre(*shot[1:])]
        assert drawn, "the game drew nothing in %d screenshots" % MAX_SHOTS
        checked = shots[drawn[0]:drawn[0] + SHOTS]
        assert len(checked) == SHOTS, "the first drawn frame came only at %s" % checked[0][0]
        levels = []
        for name, width, height, rows in checked:
            levels.append(loading_text_level(name, width, height, rows))
            check_title_and_notice(name, width, height, rows)
        print("loading text grey levels:", levels)
        assert len(set(levels)) > 1, "the loading text does not pulse: %s" % levels
    return 0


if __name__ == "__main__":
    sys.exit(main())
