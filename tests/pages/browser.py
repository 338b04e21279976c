"""Headless Chromium for the page tests: a page rendered to a PNG screenshot,
and its DOM as the browser built it, with networking off and a fresh profile.
Where Chromium cannot start, BrowserError says why: the tests fail, they do
not skip.

A probe (a copy of the page with one script at its end) writes what the
browser computed into the DOM before --dump-dom prints it: each bank cell's
background colour and box, each legend swatch's colour, each bar's width. The
page itself carries no script."""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

WINDOW = (1200, 1800)
TIMEOUT_SECONDS = 120

# Networking off: no proxy is reachable, no host name resolves, and the
# browser's own background traffic (updates, sync, QUIC) is switched off.
FLAGS = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-extensions", "--force-device-scale-factor=1",
    "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
]

PROBE = """<script>
for (const e of document.querySelectorAll('td.cell, .legend .swatch')) {
  const s = getComputedStyle(e), r = e.getBoundingClientRect();
  e.setAttribute('data-probe-bg', s.backgroundColor);
  e.setAttribute('data-probe-box', [r.x, r.y, r.width, r.height].map(Math.round).join(','));
}
for (const e of document.querySelectorAll('svg rect')) {
  e.setAttribute('data-probe-width', e.getBoundingClientRect().width.toFixed(3));
  e.setAttribute('data-probe-fill', getComputedStyle(e).fill);
}
document.body.setAttribute('data-probe-scripts', 'ran');
</script>"""


class BrowserError(Exception):
    pass


def chromium():
    path = shutil.which("chromium")
    if path is None:
        raise BrowserError("chromium is not installed (scripts/install-deps installs Debian's chromium package)")
    return path


def run(arguments, url):
    with tempfile.TemporaryDirectory(prefix="pages-profile-") as profile:
        command = [chromium(), *FLAGS, f"--user-data-dir={profile}", *arguments, url]
        if os.geteuid() == 0:  # Chromium's sandbox refuses to run as root
            command.insert(1, "--no-sandbox")
        try:
            result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT_SECONDS,
                                    stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise BrowserError(f"chromium did not finish within {TIMEOUT_SECONDS} s: {' '.join(command)}")
        except OSError as error:
            raise BrowserError(f"chromium cannot start: {error}")
    if result.returncode != 0:
        tail = "\n".join(result.stderr.strip().splitlines()[-5:])
        raise BrowserError(f"chromium exited with status {result.returncode}: {tail}")
    return result


def screenshot(page, png, window=WINDOW):
    """Renders page (a file) to png at window (width, height). (Headless Chromium takes no
    screenshot with scripts disabled; the pages carry none, which the tests check.)"""
    arguments = [f"--screenshot={png}", f"--window-size={window[0]},{window[1]}"]
    if Path(png).exists():
        Path(png).unlink()
    result = run(arguments, Path(page).resolve().as_uri())
    if not Path(png).is_file():
        raise BrowserError(f"chromium wrote no screenshot {png}: {result.stderr.strip()[-300:]}")


def probed_dom(page, work):
    """The DOM Chromium builds from a copy of page with the probe at its end."""
    text = Path(page).read_text(encoding="utf-8")
    if "</body>" not in text:
        raise AssertionError(f"{page}: no </body>")
    probe = Path(work) / (Path(page).stem + ".probe.html")
    probe.write_text(text.replace("</body>", PROBE + "</body>"), encoding="utf-8")
    dom = run([f"--window-size={WINDOW[0]},{WINDOW[1]}", "--dump-dom"], probe.resolve().as_uri()).stdout
    if 'data-probe-scripts="ran"' not in dom:
        raise BrowserError(f"chromium dumped no probed DOM for {probe}: {dom[:200]!r}")
    return dom


# ------------------------------------------------------------------ PNG

def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG file")
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def read_png(path, rows_wanted=None):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG; only its
    first rows_wanted rows are decoded when that is given."""
    data = Path(path).read_bytes()
    width = height = None
    packed = b""
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise AssertionError(f"{path}: PNG depth {depth} colour type {colour} interlace {interlace}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            packed += body
    raw = zlib.decompress(packed)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height if rows_wanted is None else min(height, rows_wanted)):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, [[tuple(row[x * channels:x * channels + 3]) for x in range(width)] for row in rows]


def png_text(path, key):
    for kind, body in png_chunks(Path(path).read_bytes()):
        if kind == b"tEXt" and body.startswith(key.encode() + b"\0"):
            return body[len(key) + 1:].decode("latin-1")
    return None


def with_png_text(path, key, value):
    """Rewrites the PNG at path with a tEXt chunk key=value after its header."""
    data = Path(path).read_bytes()
    chunks = [(k, b) for k, b in png_chunks(data) if not (k == b"tEXt" and b.startswith(key.encode() + b"\0"))]
    out = bytearray(data[:8])
    for kind, body in chunks:
        for k, b in ([(kind, body), (b"tEXt", key.encode() + b"\0" + value.encode("latin-1"))]
                     if kind == b"IHDR" else [(kind, body)]):
            out += struct.pack(">I", len(b)) + k + b + struct.pack(">I", zlib.crc32(k + b) & 0xFFFFFFFF)
    Path(path).write_bytes(bytes(out))
