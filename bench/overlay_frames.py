#!/usr/bin/env python3
"""What the screen shows where the quick look and the hold come up, read by its pixels.

Reads the hold's area (1180 x 640 in the middle of a 1920 x 1080 screen) off the root window
(XGetImage, through libX11 itself) as fast as it can and sorts every frame: the game (every
pixel the stand-in game window's colour), blank (one flat colour that is not the game's), the
face (the same as the frame the window settled on: at most 1 % of its rows differ, the bottom
four left out for the quick look's countdown bar), or other (another face, or half drawn).

  bench/overlay_frames.py quicklook SECONDS
      From now (call it as the game starts) for SECONDS: game start -> first frame on screen
      and -> first frame with the face, and the blank and other frames before the face
      settled (its frame 1.5 s after it came).
  bench/overlay_frames.py holds COUNT
      COUNT presses of the hold key (xdotool keydown/keyup grave; the program runs with
      MARROWQUILL_DEV_HOLD_INJECTED=1), each held 0.6 s, 1.5 s apart: per hold, press -> first
      frame with the face and release -> the game again, and the blank and other frames.

Prints one line per quick look or hold, "key=value" pairs; times in milliseconds, "none"
when it never came.
"""
import ctypes
import subprocess
import sys
import time

AREA = (370, 220, 1180, 640)
GAME = 0x2A6F97  # the stand-in window's background


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
    ]


x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("overlay_frames: no X display")
root = x11.XDefaultRootWindow(display)


def rows():
    """The area's rows now, each as bytes (the padding byte cleared)."""
    x, y, w, h = AREA
    img = x11.XGetImage(display, root, x, y, w, h, 0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
    if not img:
        return None
    im = img.contents
    data = bytearray(ctypes.string_at(im.data, im.bytes_per_line * h))
    x11.XFree(im.data)
    x11.XFree(img)
    data[3::4] = bytes(len(data) // 4)
    return [bytes(data[r * im.bytes_per_line:r * im.bytes_per_line + w * 4]) for r in range(h)]


GAME_ROW = GAME.to_bytes(4, "little") * AREA[2]


def flat(frame):
    first = frame[0][:4] * AREA[2]
    return all(r == first for r in frame)


def kind(frame):
    if all(r == GAME_ROW for r in frame):
        return "game"
    return "blank" if flat(frame) else "drawn"


def same(a, b, skip=0):
    n = len(a) - skip
    return sum(1 for i in range(n) if a[i] != b[i]) <= n // 100


reads = []  # seconds per read, for the figures' resolution


def watch(until):
    """Distinct frames until `until` (monotonic seconds): [(time, frame)]."""
    out, last = [], None
    while time.monotonic() < until:
        t = time.monotonic()
        f = rows()
        reads.append(time.monotonic() - t)
        if f is not None and f != last:
            out.append((time.monotonic(), f))
            last = f
        time.sleep(0.002)
    return out


def ms(t):
    return "none" if t is None else str(round(t * 1000))


def sort(frames, face, skip):
    return ["game" if kind(f) == "game" else "blank" if kind(f) == "blank"
            else "face" if same(f, face, skip) else "other" for _, f in frames]


def quicklook(seconds):
    start = time.monotonic()
    frames = watch(start + seconds)
    # The quick look is the longest run of frames that are not the game's; its face, the last
    # of them (the countdown's bar left out).
    runs, begin = [], None
    for i, (_, f) in enumerate(frames + [(None, None)]):
        if f is not None and kind(f) != "game":
            begin = i if begin is None else begin
        elif begin is not None:
            runs.append((begin, i))
            begin = None
    if not runs:
        print("quicklook on_screen_ms=none face_ms=none blank_frames=0 other_frames=0")
        return
    first, end = max(runs, key=lambda r: (frames[r[1] - 1][0] - frames[r[0]][0], r[0]))
    run = frames[first:end]
    face = run[-1][1]
    kinds = sort(run, face, 4)
    at_face = next((i for i, k in enumerate(kinds) if k == "face"), len(kinds))
    before = kinds[:at_face]
    print(f"quicklook on_screen_ms={ms(run[0][0] - start)}"
          f" face_ms={ms(run[at_face][0] - start if at_face < len(run) else None)}"
          f" on_screen_s={run[-1][0] - run[0][0]:.1f} blank_frames={before.count('blank')}"
          f" other_frames={before.count('other')} settled_blank={int(flat(face))}")


def holds(count):
    for n in range(1, count + 1):
        begin = time.monotonic()
        frames = []
        # The key's event leaves as xdotool ends: the press is timed from then.
        subprocess.run(["xdotool", "keydown", "grave"], check=True)
        press = time.monotonic()
        frames += watch(press + 0.6)
        subprocess.run(["xdotool", "keyup", "grave"], check=True)
        release = time.monotonic()
        frames += watch(release + 0.9)
        held = [f for t, f in frames if t < release]
        face = held[-1] if held else None
        if face is None or kind(face) != "drawn":
            print(f"hold {n} face_ms=none gone_ms=none blank_frames="
                  f"{sum(1 for _, f in frames if kind(f) == 'blank')} settled={kind(face) if face else 'none'}")
            continue
        kinds = sort(frames, face, 0)
        first_face = next((t for (t, _), k in zip(frames, kinds) if t >= press and k == "face"), None)
        gone = next((t for (t, _), k in zip(frames, kinds) if t >= release and k == "game"), None)
        print(f"hold {n} face_ms={ms(None if first_face is None else first_face - press)}"
              f" gone_ms={ms(None if gone is None else gone - release)}"
              f" blank_frames={kinds.count('blank')} other_frames={kinds.count('other')}")
        time.sleep(max(0.0, 1.5 - (time.monotonic() - begin)))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("quicklook", "holds"):
        sys.exit(__doc__)
    (quicklook if sys.argv[1] == "quicklook" else holds)(int(sys.argv[2]) if sys.argv[1] == "holds" else float(sys.argv[2]))
    if reads:
        print(f"{sys.argv[1]} screen_read_ms median={ms(sorted(reads)[len(reads) // 2])} max={ms(max(reads))}")
