#!/usr/bin/python3
"""KimSet.exe as a user meets it, under Wine on the X server of $DISPLAY with a
window manager: types a data directory, "Verbinden", edits the grid, deletes a
row after its question, "Aktualisieren", answers the boxes, "Beenden"; checks
the window's geometry and colours against the stored layout, and the table on
disk with dbfread. Screenshots are kept in OUT for a person to look at.

usage: window_under_wine.py WINE_RUN PREFIX KIMSET_EXE DEMO_EXE CLI_EXE OUT
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

import dbfread

WINE_RUN, PREFIX, KIMSET, DEMO, CLI, OUT = sys.argv[1:7]
TAHOMA_DIR = "/usr/share/wine/fonts"  # fonts-wine
# The stored layout at 96 dpi (ui/Form1Layout.h): the window's text is 13
# pixels tall in Tahoma there, so it is used unscaled, as the Qt window is.
CLIENT = (642, 235)
VTARVO = (190, 21, 323, 21)
BUTTON1 = (528, 8, 100, 41)
GRID = (16, 64, 497, 65)
EDIT1 = (190, 140, 121, 21)
BUTTON2 = (325, 135, 100, 33)
BUTTON3 = (528, 184, 100, 41)
GLOW_BORDER = (0xB3, 0xB0, 0xAD)
DIRECTORY_BORDER = (0xAB, 0xAB, 0xAB)
WHITE = (0xFF, 0xFF, 0xFF)

failures = []


def check(condition, what):
    print(("ok      " if condition else "FAILED  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


def wait_for(find, what, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    check(False, what)
    raise SystemExit(finish())


def window_named(name):
    ids = xdotool("search", "--onlyvisible", "--name", "^" + name + "$").split()
    return ids[0] if ids else None


def geometry(window):
    """The window's client area: left and top on the screen, width, height."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return tuple(int(values[k]) for k in
                 ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


class Screen:
    """The whole X screen, taken with xwd: pixels, and a PNG of it."""

    def __init__(self):
        data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
        header = struct.unpack(">25I", data[:100])
        self.width, self.height, self.line = header[4], header[5], header[12]
        self.step = header[11] // 8  # bytes per pixel
        self.little = header[7] == 0
        start = header[0] + header[19] * 12
        self.pixels = data[start : start + self.line * self.height]

    def at(self, x, y):
        at = y * self.line + self.step * x
        b = self.pixels[at : at + self.step]
        if self.little:
            return b[2], b[1], b[0]
        return tuple(b[-3:])

    def save(self, name):
        rows = []
        for y in range(self.height):
            row = bytearray(b"\0")
            for x in range(self.width):
                row += bytes(self.at(x, y))
            rows.append(bytes(row))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        path = os.path.join(OUT, name)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
        print("screenshot: " + path, flush=True)


def click(window, x, y):
    xdotool("mousemove", "--window", window, str(x), str(y))
    time.sleep(0.2)
    xdotool("click", "1")
    time.sleep(0.3)


def centre(box):
    return box[0] + box[2] // 2, box[1] + box[3] // 2


def keys(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.25)


def type_text(text):
    xdotool("type", "--delay", "40", text)
    time.sleep(0.3)


def table(directory):
    t = dbfread.DBF(os.path.join(directory, "kom_acc.dbf"), load=True)
    return t.records, t.deleted


def answer_box(title, key, shot):
    box = wait_for(lambda: window_named(title), "a box titled " + title + " appears")
    time.sleep(1)
    if shot:
        Screen().save(shot)
    keys(key)
    wait_for(lambda: not window_named(title) and "gone", "the box " + title + " closes")
    return box


def finish():
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if failures else 0


os.makedirs(OUT, exist_ok=True)
# A fresh Wine prefix, made on this display; its server ends with the test.
subprocess.run(["rm", "-rf", PREFIX], check=True)
# "ü" on the key left of "1" (unused here), so that typing it needs no remapping
# while Wine runs: Wine knows a keyboard by the keys it had when it started.
subprocess.run(["xmodmap", "-e", "keycode 49 = udiaeresis Udiaeresis"], check=True)
# German, so that Wine's boxes show "Abbrechen".
env = dict(os.environ, LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
# A folder whose name is beyond ASCII, as in a practice: "Daten Müller".
data_dir = os.path.join(OUT, "Daten M\u00fcller")
subprocess.run(["rm", "-rf", data_dir], check=True)
windows_dir = "Z:" + data_dir.replace("/", "\\")
subprocess.run([WINE_RUN, PREFIX, DEMO, windows_dir], check=True, env=env)
rows, _ = table(data_dir)
check(len(rows) == 6, "the demo table has 6 accounts")
# The window's font, Tahoma: Debian's Wine does not find fonts-wine's copy by
# itself, so it goes where Windows keeps its fonts.
fonts = os.path.join(PREFIX, "drive_c", "windows", "Fonts")
for name in ("tahoma.ttf", "tahomabd.ttf"):
    shutil.copyfile(os.path.join(TAHOMA_DIR, name), os.path.join(fonts, name))

# The mouse away from the window, so that no button starts out hot.
xdotool("mousemove", "0", "0")
program = subprocess.Popen([WINE_RUN, PREFIX, KIMSET], env=env)
try:
    form = wait_for(lambda: window_named("Form1"), "the window Form1 appears", 60)
    time.sleep(1.5)
    left, top, width, height = geometry(form)
    check((width, height) == CLIENT,
          "client area %dx%d is the stored %dx%d, as the Qt window's" % ((width, height) + CLIENT))
    screen = Screen()
    # The frame is the window manager's; the window as a whole sits in the middle.
    check(abs((left + width // 2) - screen.width // 2) <= 2,
          "the window is centred across the screen")
    screen.save("kimset-window-wine.png")
    # Controls where the stored layout puts them: the glow buttons' borders,
    # the directory field's border, white between them.
    for name, box in (("Verbinden", BUTTON1), ("Aktualisieren", BUTTON2), ("Beenden", BUTTON3)):
        x, y = left + box[0], top + box[1] + box[3] // 2
        check(screen.at(x, y) == GLOW_BORDER and screen.at(x - 2, y) == WHITE,
              "the button %s has its border at x=%d in #B3B0AD" % (name, box[0]))
        x, y = left + box[0] + box[2] // 2, top + box[1]
        check(screen.at(x, y) == GLOW_BORDER, "the button %s has its top at y=%d" % (name, box[1]))
    x, y = left + VTARVO[0], top + VTARVO[1] + VTARVO[3] // 2
    check(screen.at(x, y) == DIRECTORY_BORDER and screen.at(x + VTARVO[2] - 1, y) == DIRECTORY_BORDER,
          "the directory field spans x=190..512 in its #ABABAB border")
    # While no list is shown the grid has its record-indicator column, in the
    # colour of a grid's fixed cells (not the white of its cells).
    indicator = screen.at(left + GRID[0] + 6, top + GRID[1] + GRID[3] - 8)
    check(indicator != WHITE and min(indicator) > 128,
          "the empty grid shows its indicator column in a light grey: %s" % (indicator,))
    # The captions, in Tahoma: whole, in lines that end before the field beside
    # them (x = 190), and drawn beneath it: its left border is whole where
    # they meet it.
    for name, (caption_top, field) in (("Label1", (24, VTARVO)), ("Label2", (143, EDIT1))):
        ink = [x for y in range(top + caption_top, top + caption_top + 3 * 13)
               for x in range(left + 16, left + field[0] + 20) if max(screen.at(x, y)) < 128
               and not (field[1] <= y - top < field[1] + field[3] and x - left >= field[0])]
        check(ink and max(ink) - left < field[0] - 1,
              "%s is drawn and ends before x=%d (at x=%d)" % (name, field[0], max(ink or [left]) - left))
        border = {screen.at(left + field[0], y) for y in range(top + field[1] + 2, top + field[1] + field[3] - 2)}
        check(len(border) == 1, "nothing is drawn over the left border of the field beside %s: %s"
              % (name, sorted(border)))

    # The folder above typed, F4: the system's folder chooser opens in it; the
    # folder is chosen there by its name, "Verbinden": the grid lists the accounts.
    click(form, *centre(VTARVO))
    type_text(windows_dir.rsplit("\\", 1)[0])
    keys("F4")
    wait_for(lambda: window_named("Select Directory"), "F4 opens the folder chooser")
    time.sleep(1.5)
    Screen().save("kimset-window-wine-chooser.png")
    type_text(os.path.basename(data_dir))
    keys("Return")
    time.sleep(1.0)
    if window_named("Select Directory"):
        keys("Return")  # the chooser went into the folder: choose it
    wait_for(lambda: not window_named("Select Directory") and "gone", "the folder chooser closes")
    click(form, *centre(BUTTON1))
    time.sleep(1.0)
    check(window_named("Kimset") is None, "connecting shows no error box")
    screen = Screen()
    screen.save("kimset-window-wine-listed.png")
    # Listed rows are text in the grid: dark pixels on its first row.
    row_y = top + GRID[1] + 28
    dark = sum(1 for x in range(left + GRID[0] + 20, left + GRID[0] + 200)
               if max(screen.at(x, row_y)) < 128 or max(screen.at(x, row_y + 2)) < 128
               or max(screen.at(x, row_y - 2)) < 128)
    check(dark > 5, "the grid shows the listed rows")

    # Tab goes into the grid, on the first cell: typing edits it, Enter writes it.
    click(form, *centre(VTARVO))
    keys("Tab")
    type_text("neu@praxis.kim")
    keys("Return")
    time.sleep(0.5)
    rows, _ = table(data_dir)
    check(rows[0]["ACC_MAIL"] == "neu@praxis.kim", "the edited address is in the table")

    # Ctrl+Del asks first: "Abbrechen" keeps the row, "OK" deletes it.
    keys("Down", "ctrl+Delete")
    answer_box("Best\u00e4tigen", "Escape", "kimset-window-wine-question.png")
    rows, deleted = table(data_dir)
    check(len(rows) == 6 and not deleted, "Abbrechen keeps the row")
    keys("ctrl+Delete")
    answer_box("Best\u00e4tigen", "Return", None)
    rows, deleted = table(data_dir)
    check(len(rows) == 5 and len(deleted) == 1 and deleted[0]["ACC_ID"] == 2,
          "OK deletes the current (second) row")

    # Text that is no number: the error box, nothing written.
    click(form, *centre(EDIT1))
    keys("End", "shift+Home")
    type_text("sieben")
    click(form, *centre(BUTTON2))
    answer_box("Kimset", "Return", "kimset-window-wine-error.png")
    rows, _ = table(data_dir)
    check([r["ACC_CMID"] for r in rows] == [1, 3, 1, 2, 3],
          "a refused number writes nothing: %s" % [r["ACC_CMID"] for r in rows])

    # The new number, "Aktualisieren", the restart prompt.
    click(form, *centre(EDIT1))
    keys("End", "shift+Home")
    type_text("7")
    click(form, *centre(BUTTON2))
    answer_box("Kimset", "Return", "kimset-window-wine-prompt.png")
    rows, _ = table(data_dir)
    check([r["ACC_CMID"] for r in rows] == [7] * 5, "every account has the number 7")

    # Listed again; another program changes the rows meanwhile, so that the
    # table refuses an edit of the listed first row: the error box, nothing
    # written, and the edit is kept: leaving the row writes it over what the
    # table holds now.
    click(form, *centre(BUTTON1))
    time.sleep(1.0)
    subprocess.run([WINE_RUN, PREFIX, CLI, "set", windows_dir, "9"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    click(form, *centre(VTARVO))
    keys("Tab")
    type_text("fremd")
    keys("Return")
    answer_box("Kimset", "Return", "kimset-window-wine-refused.png")
    rows, _ = table(data_dir)
    check(rows[0]["ACC_MAIL"] == "neu@praxis.kim" and rows[0]["ACC_CMID"] == 9,
          "the refused edit wrote nothing")
    keys("Down")
    time.sleep(1.5)
    check(window_named("Kimset") is None, "leaving the row shows no error box")
    rows, _ = table(data_dir)
    check(rows[0]["ACC_MAIL"] == "fremd" and rows[0]["ACC_CMID"] == 9,
          "the kept edit is written when the row is left")

    # A row inserted with Ins and filled in, not yet left: "Beenden" ends the
    # program and writes nothing.
    keys("Insert")
    type_text("neu2")
    keys("Return")
    Screen().save("kimset-window-wine-inserted.png")
    click(form, *centre(BUTTON3))
    try:
        program.wait(timeout=20)
        check(program.returncode == 0, "Beenden ends the program normally")
        rows, _ = table(data_dir)
        check(len(rows) == 5 and all(r["ACC_MAIL"] != "neu2" for r in rows),
              "closing the window wrote nothing of the inserted row")
    except subprocess.TimeoutExpired:
        check(False, "Beenden ends the program")

    # At 144 dpi the font is 17 pixels high; the whole layout follows the
    # height of its text over 13, as the Qt window does.
    subprocess.run([WINE_RUN, PREFIX, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                    "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    # Started as KIMŠET.exe: the title of its boxes is the name with every
    # letter after the first in lower case, beyond Latin-1 too.
    renamed = os.path.join(OUT, "KIM\u0160ET.exe")
    shutil.copyfile(KIMSET, renamed)
    program = subprocess.Popen([WINE_RUN, PREFIX, renamed], env=env)
    form = wait_for(lambda: window_named("Form1"), "the window Form1 appears at 144 dpi", 60)
    time.sleep(1.5)
    left, top, width, height = geometry(form)
    scale = width / CLIENT[0]
    check(1.4 < scale < 1.7 and abs(height - round(CLIENT[1] * scale)) <= 1,
          "at 144 dpi the client area %dx%d is the stored one scaled by %.3f" % (width, height, scale))
    screen = Screen()
    screen.save("kimset-window-wine-144dpi.png")
    x, y = left + round(BUTTON3[0] * scale), top + round((BUTTON3[1] + BUTTON3[3] / 2) * scale)
    check(GLOW_BORDER in (screen.at(x, y), screen.at(x + 1, y), screen.at(x - 1, y)),
          "at 144 dpi the button Beenden has its border at the scaled position")
    # A folder of 470 characters without a space, that does not exist: the
    # error box names it and stays inside the screen, its lines broken after
    # the path's backslashes.
    missing = "C:\\Praxis" + "\\VerzeichnisDerPraxis" * 22
    click(form, round((VTARVO[0] + VTARVO[2] / 2) * scale), round((VTARVO[1] + VTARVO[3] / 2) * scale))
    xdotool("type", "--delay", "8", missing)
    time.sleep(0.3)
    click(form, round((BUTTON1[0] + BUTTON1[2] / 2) * scale), round((BUTTON1[1] + BUTTON1[3] / 2) * scale))
    box = wait_for(lambda: window_named("Kim\u0161et"), "the error box is titled Kim\u0161et")
    time.sleep(1)
    box_left, box_top, box_width, box_height = geometry(box)
    Screen().save("kimset-window-wine-long-path.png")
    check(box_left >= 0 and box_left + box_width <= Screen().width and box_width > 300,
          "the box naming a path of %d characters lies inside the screen: x=%d, %dx%d"
          % (len(missing), box_left, box_width, box_height))
    keys("Return")
    wait_for(lambda: not window_named("Kim\u0161et") and "gone", "the error box closes")
    click(form, round((BUTTON3[0] + BUTTON3[2] / 2) * scale), round((BUTTON3[1] + BUTTON3[3] / 2) * scale))
    try:
        program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        check(False, "Beenden ends the program at 144 dpi")
finally:
    if program.poll() is None:
        program.kill()
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=PREFIX))
sys.exit(finish())
