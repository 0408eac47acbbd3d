#!/usr/bin/python3
"""Reads the real window through the accessibility bus, as a screen reader such as Orca does.

Usage: read-window.py PROGRAM

Starts PROGRAM on a folder of two pictures under its own Xvfb, session bus and accessibility
bus (dbus-run-session starts at-spi-bus-launcher on demand), then checks what it tells: every
control that takes the focus has a Chinese name of its own, a row reads as its name and size,
the preview describes the picture clicked, Tab walks the controls in reading order, and the
delete question reads with its text and buttons.
Exits 77 (skipped) when Xvfb, dbus-run-session or the AT-SPI Python bindings are missing.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
DEADLINE = 30.0  # seconds any one thing may take to appear

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    print(f"skipped: the AT-SPI bindings are missing ({error})")
    sys.exit(SKIP)


def start_display():
    read_end, write_end = os.pipe()
    # -noreset: the buses' services connect to the display and leave again; a reset when its
    # last client leaves would turn the window away while it starts.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()  # Xvfb writes it once it accepts clients
    if not number:
        raise SystemExit("FAIL: Xvfb did not start")
    return server, ":" + number


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def wait_for(what, probe):
    """probe() until it gives something other than None, or fail after DEADLINE seconds."""
    end = time.monotonic() + DEADLINE
    while True:
        value = probe()
        if value is not None:
            return value
        if time.monotonic() > end:
            raise SystemExit(f"FAIL: timed out waiting for {what}")
        time.sleep(0.05)


def png(width, height):
    rows = b"".join(b"\0" + b"\x20\x60\xa0" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def tree(node, depth=0):
    if node is None or depth > 10:
        return
    yield node
    if node.get_role() == Atspi.Role.TABLE_CELL:
        return
    for i in range(node.get_child_count()):
        yield from tree(node.get_child_at_index(i), depth + 1)


def find(root, role, name=None):
    for node in tree(root):
        if node.get_role() == role and (name is None or node.get_name() == name):
            return node
    return None


def has_state(node, state):
    return node.get_state_set().contains(state)


def focused(root):
    for node in tree(root):
        if has_state(node, Atspi.StateType.FOCUSED) and node.get_role() != Atspi.Role.TABLE_CELL:
            return node
    return None


def english(text):
    text = text.split("当前文件夹：")[0]  # the folder's path is the user's
    for allowed in ("KB", "[i]", "v1.0"):
        text = text.replace(allowed, "")
    return re.search("[A-Za-z]", text) is not None


TAB_STOPS = (Atspi.Role.TEXT, Atspi.Role.PUSH_BUTTON, Atspi.Role.TABLE, Atspi.Role.CHECK_BOX,
             Atspi.Role.COMBO_BOX, Atspi.Role.RADIO_BUTTON)

# Tab from the list onwards, round to the list again; the size box is disabled at start.
TAB_ORDER = ["重新获取图片列表", "筛选图片", "按宽度筛选", "宽度比较方式", "宽度（像素）",
             "按高度筛选", "高度比较方式", "高度（像素）", "按宽高比筛选", "宽高比比较方式", "宽高比",
             "按文件大小筛选", "文件大小比较方式", "删除", "复制", "剪切", "改名",
             "改名模式（[i] 为序号）", "执行", "选择图片文件夹", "图片列表"]


# First the display, then the buses inside it, so that the accessibility bus's services (which
# send the synthesized clicks and keys) know the display.
def run_in_session():
    for tool in ("Xvfb", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return SKIP
    server, display = start_display()
    env = dict(os.environ, YL_ATSPI_SESSION="1", DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        return subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env,
                              timeout=8 * DEADLINE).returncode
    finally:
        server.terminate()
        server.wait(timeout=DEADLINE)


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as home:
        pictures = os.path.join(home, "pictures")
        os.mkdir(pictures)
        with open(os.path.join(pictures, "a.png"), "wb") as f:
            f.write(png(3, 2))
        with open(os.path.join(pictures, "宽.png"), "wb") as f:
            f.write(png(40, 10))
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CACHE_HOME=home + "/.cache", XDG_DATA_HOME=home + "/.local/share",
                   XDG_STATE_HOME=home + "/.local/state", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        window_program = subprocess.Popen([program, pictures], env=env)
        try:
            read(window_program, pictures)
        finally:
            window_program.terminate()
            window_program.wait(timeout=DEADLINE)


def read(window_program, pictures):
    def application():
        if window_program.poll() is not None:
            raise SystemExit("FAIL: the program ended early")
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == "picture-filter":
                return app
        return None

    app = wait_for("the program on the accessibility bus", application)
    table = wait_for("the list", lambda: find(app, Atspi.Role.TABLE, "图片列表"))
    rows = wait_for("the two rows", lambda: table if table.get_n_rows() == 2 else None)

    # The window opens with the focus on "...". With no window manager to activate the window,
    # a click on the preview box, which takes no focus, does.
    preview = find(app, Atspi.Role.IMAGE, "图片预览")
    check(preview is not None, "no picture named 图片预览")
    box = (preview or app).get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")
    first = wait_for("the first focus", lambda: focused(app))
    check(first.get_name() == "选择图片文件夹", f"first focus on {first.get_name()!r}")

    # Every control that takes the focus: a Chinese name of its own, not its group's caption.
    controls = [n for n in tree(app) if n.get_role() in TAB_STOPS
                and has_state(n, Atspi.StateType.FOCUSABLE)]
    check(len(controls) == 23, f"{len(controls)} controls take the focus, not 23")
    names = [c.get_name() for c in controls]
    for control, name in zip(controls, names):
        check(name.strip() != "", f"a {control.get_role_name()} has no name")
        check(names.count(name) == 1, f"{name!r} names {names.count(name)} controls")
        parent = control.get_parent()
        check(parent is None or name != parent.get_name(), f"{name!r} is its group's caption")
        for text in (name, control.get_description()):
            check(not english(text), f"{text!r} is not Chinese")
    for name in ("图片路径", "选择图片文件夹", "宽度比较方式", "宽度（像素）", "高度比较方式",
                 "高度（像素）", "宽高比比较方式", "宽高比", "文件大小比较方式", "文件大小（KB）",
                 "改名模式（[i] 为序号）", "图片列表"):
        check(name in names, f"no control is named {name!r}")
    check(table.get_description() == "共 2 张图片", f"the list says {table.get_description()!r}")

    # Each row reads as its name and its size with the unit.
    spoken = {}
    for row in range(rows.get_n_rows()):
        for column in range(2):
            text = rows.get_accessible_at(row, column).get_name()
            spoken.setdefault(row, set()).add(text)
    row_texts = sorted(t for texts in spoken.values() for t in texts)
    check(len(row_texts) == 2, f"a row's two cells read differently: {row_texts}")
    for text in row_texts:
        check(re.fullmatch(r"(a|宽)\.png，[0-9.]+ KB", text) is not None, f"a row reads {text!r}")

    # A click on a row: the preview tells what it shows.
    wide = next(r for r in range(rows.get_n_rows())
                if rows.get_accessible_at(r, 0).get_name().startswith("宽.png"))
    cell = rows.get_accessible_at(wide, 0)
    box = cell.get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(box.x + box.width // 2, box.y + box.height // 2, "b1c")
    if preview is not None:
        wait_for("the preview's description",
                 lambda: True if preview.get_description() == "预览：宽.png，40×10" else None)

    # Tab, pressed for real, walks the controls in reading order from the list.
    wait_for("the focus on the list", lambda: True if focused(app).get_name() == "图片列表" else None)
    walked = []
    for expected in TAB_ORDER:
        before = focused(app)
        Atspi.generate_keyboard_event(0xFF09, None, Atspi.KeySynthType.SYM)
        now = wait_for(f"the focus to move on from {before.get_name()!r}",
                       lambda: (lambda f: f if f is not None and f.get_name() != before.get_name()
                                else None)(focused(app)))
        walked.append(now.get_name())
    check(walked == TAB_ORDER, f"Tab walks {walked}")

    # "执行" with "删除" chosen asks first; the question reads with its caption, text and
    # buttons, and "否" leaves the pictures alone.
    def click(node):
        extents = node.get_extents(Atspi.CoordType.SCREEN)
        Atspi.generate_mouse_event(extents.x + extents.width // 2,
                                   extents.y + extents.height // 2, "b1c")

    click(find(app, Atspi.Role.PUSH_BUTTON, "执行"))
    question = wait_for("the delete question",
                        lambda: next((n for n in tree(app) if n.get_name() == "核对"
                                      and n.get_role() in (Atspi.Role.DIALOG, Atspi.Role.ALERT)),
                                     None))
    texts = [n.get_name() for n in tree(question)]
    check("真的要删除这2张图片吗？" in texts, f"the question reads {texts}")
    buttons = {n.get_name(): n for n in tree(question) if n.get_role() == Atspi.Role.PUSH_BUTTON}
    check(sorted(name[0] for name in buttons) == ["否", "是"], f"its buttons read {list(buttons)}")
    no = next((node for name, node in buttons.items() if name.startswith("否")), None)
    if no is not None:
        click(no)
        wait_for("the question to close",
                 lambda: None if any(n.get_name() == "核对" for n in tree(app)) else True)
    check(sorted(os.listdir(pictures)) == ["a.png", "宽.png"], "the pictures were touched")


if __name__ == "__main__":
    if "YL_ATSPI_SESSION" not in os.environ:
        sys.exit(run_in_session())
    main()
    if failures:
        sys.exit(1)
    print("The window reads as it should on the accessibility bus.")
