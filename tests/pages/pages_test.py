#!/usr/bin/env python3
"""The tools' HTML pages, rendered in headless Chromium: peisim boot --html (the
host build and the firmware image) and trace decode --html. Each page must pass
html5lib's strict parser, carry no script and fetch nothing; the DOM Chromium
builds must hold the 128 bank cells with the roles and colours of the bank's
layout, the modules in dispatch order, the messages in order, the history
oldest first and the stack figures the report measured; the screenshots show
the role colours. The docs' screenshots must be those of the current code.

  PAGES_PEISIM=... PAGES_IMAGE=... PEIM_SOURCE_DIR=... PAGES_OUT=... pages_test.py
  pages_test.py --update-docs   rewrites docs/images/*.png from the current code
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tomllib
import unittest
from pathlib import Path

import html5lib

sys.path.insert(0, str(Path(__file__).resolve().parent))
import browser  # noqa: E402

SOURCE = Path(os.environ.get("PEIM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PEISIM = str(Path(os.environ.get("PAGES_PEISIM", SOURCE / "build/default/tools/peisim/peisim")).resolve())
FWPACK = str(Path(os.environ.get("PAGES_FWPACK", SOURCE / "build/default/tools/fwpack/fwpack")).resolve())
IMAGE = os.environ.get("PAGES_IMAGE", "")
OUT = Path(os.environ.get("PAGES_OUT", SOURCE / "build/pages")).resolve()
OUR_MODULE = "NvmeRecoveryPei"

# ------------------------------------------------ the bank's layout, as the
# trace store keeps it: 0x98 flag, 0x99 count; slot s at 0xA0 + 8 s (GUID
# bytes 0-3, checksum, month, day-hour, hour-minute) with its extra byte at
# 0xCF + 0x10 s; scratch 0x90, 0x91 and 0xC0-0xCE.


def expected_role(index):
    if index == 0x98:
        return "flag", None
    if index == 0x99:
        return "count", None
    for slot in range(4):
        base = 0xA0 + 8 * slot
        if base <= index < base + 4:
            return "slot-guid", slot
        if index == base + 4:
            return "checksum", slot
        if base + 5 <= index < base + 8:
            return "time", slot
        if index == 0xCF + 0x10 * slot:
            return "extra", slot
    if index in (0x90, 0x91) or 0xC0 <= index <= 0xCE:
        return "scratch", None
    return "unused", None


# The legend's colours, as the computed style gives them.
ROLE_COLOURS = {
    "flag": (245, 176, 65), "count": (247, 220, 111), "slot-guid": (133, 193, 233), "checksum": (187, 143, 206),
    "extra": (163, 228, 215), "time": (130, 224, 170), "scratch": (213, 216, 220), "unused": (255, 255, 255),
}


def rgb_text(colour):
    return "rgb({}, {}, {})".format(*colour)


# ------------------------------------------------------------------ helpers

def run_peisim(*arguments, cwd, allowed=(0,)):
    result = subprocess.run([PEISIM, *arguments], cwd=cwd, capture_output=True, text=True, timeout=300)
    if result.returncode not in allowed:
        raise AssertionError(f"peisim {' '.join(arguments)}: status {result.returncode}: {result.stderr}")
    return result.stdout


def parse(text, strict=True):
    parser = html5lib.HTMLParser(strict=strict, namespaceHTMLElements=False)
    return parser.parse(text)


def page_problems(text):
    """What keeps a page from being valid and self-contained."""
    problems = []
    try:
        root = parse(text)
    except html5lib.html5parser.ParseError as error:
        return [f"not valid HTML (html5lib strict): {error}"]
    for element in root.iter():
        tag = local(element.tag)
        if tag in ("script", "link", "iframe", "object", "embed", "img"):
            problems.append(f"<{tag}> element: a page carries everything inline and runs no script")
        for name in ("src", "href", "srcset", "action"):
            if name in element.attrib:
                problems.append(f"<{tag} {name}=...>: nothing is fetched")
        if tag == "style" and re.search(r"url\(|@import", element.text or ""):
            problems.append("the style fetches something (url() or @import)")
    if not text.startswith("<!DOCTYPE html>"):
        problems.append("no <!DOCTYPE html> at the start")
    return problems


def local(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def classes(element):
    return element.get("class", "").split()


def find_all(root, tag, cls=None):
    return [e for e in root.iter() if local(e.tag) == tag and (cls is None or cls in classes(e))]


def text_of(element):
    return "".join(element.itertext())


def box(element):
    return [int(v) for v in element.get("data-probe-box").split(",")]


def grid_problems(grid, bank):
    """The grid against the bank's 256 bytes: 128 cells 0x80-0xFF in rows of 16,
    each with its role, value and the role's colour as the browser computed it."""
    cells = find_all(grid, "td", "cell")
    problems = []
    if len(cells) != 128:
        problems.append(f"{len(cells)} cells, not 128")
    for position, cell in enumerate(cells[:128]):
        index = 0x80 + position
        offset = cell.get("data-offset")
        if offset != f"0x{index:02X}":
            problems.append(f"cell {position} is {offset}, not 0x{index:02X}")
            continue
        role, slot = expected_role(index)
        if cell.get("data-role") != role or f"role-{role}" not in classes(cell):
            problems.append(f"{offset}: role {cell.get('data-role')} ({cell.get('class')}), not {role}")
        if (cell.get("data-slot") or None) != (None if slot is None else str(slot)):
            problems.append(f"{offset}: slot {cell.get('data-slot')}, not {slot}")
        if cell.get("data-value") != f"0x{bank[index]:02X}" or text_of(cell).strip() != f"{bank[index]:02X}":
            problems.append(f"{offset}: shows {text_of(cell)!r} ({cell.get('data-value')}), the bank holds "
                            f"0x{bank[index]:02X}")
        title = cell.get("title", "")
        if not title.startswith(f"0x{index:02X} = 0x{bank[index]:02X}: "):
            problems.append(f"{offset}: title {title!r} names no offset and value")
        if cell.get("data-probe-bg") != rgb_text(ROLE_COLOURS[role]):
            problems.append(f"{offset}: drawn in {cell.get('data-probe-bg')}, a {role} byte is "
                            f"{rgb_text(ROLE_COLOURS[role])}")
    rows = [cells[r * 16:(r + 1) * 16] for r in range(8)] if len(cells) == 128 else []
    for number, row in enumerate(rows):
        tops = {box(c)[1] for c in row}
        lefts = [box(c)[0] for c in row]
        if len(tops) != 1 or lefts != sorted(lefts) or len(set(lefts)) != 16:
            problems.append(f"row {number} is not one line of 16 cells left to right: tops {tops}, lefts {lefts}")
        if number and box(row[0])[1] <= box(rows[number - 1][0])[1]:
            problems.append(f"row {number} is not below row {number - 1}")
    return problems


def legend_problems(root):
    problems = []
    for legend in find_all(root, "ul", "legend"):
        seen = {}
        for item in find_all(legend, "li"):
            swatch = find_all(item, "span", "swatch")
            seen[item.get("data-role")] = swatch[0].get("data-probe-bg") if swatch else None
        for role, colour in ROLE_COLOURS.items():
            if seen.get(role) != rgb_text(colour):
                problems.append(f"legend: {role} drawn in {seen.get(role)}, not {rgb_text(colour)}")
    return problems


def pixel_problems(png, grid, window):
    """The screenshot at the corner of one cell of each role shows the role's colour."""
    wanted = {}
    for cell in find_all(grid, "td", "cell"):
        wanted.setdefault(cell.get("data-role"), box(cell))
    deepest = max(y + h for _, y, _, h in wanted.values()) + 1
    width, height, rows = browser.read_png(png, deepest)
    if (width, height) != window:
        return [f"{png}: {width}x{height}, not {window}"]
    problems = []
    for role, (x, y, w, h) in wanted.items():
        colour = rows[y + 5][x + 5]  # inside the outline of a changed cell, above the digits
        if max(abs(a - b) for a, b in zip(colour, ROLE_COLOURS[role])) > 2:
            problems.append(f"{png}: a {role} cell at ({x}, {y}) shows {colour}, not {ROLE_COLOURS[role]}")
    return problems


# The trace page is shorter than a boot report.
TRACE_WINDOW = (1200, 900)


def render(page, work, window=browser.WINDOW):
    """The probed DOM (parsed) of page, and its screenshot beside it."""
    png = Path(page).with_suffix(".png")
    browser.screenshot(page, png, window)
    return parse(browser.probed_dom(page, work), strict=False), png


def scenario_modules(name, cwd):
    setup = tomllib.loads(run_peisim("scenario", "show", name, cwd=cwd))
    modules = setup.get("module", [])
    before = [m for m in modules if m.get("at") == "before"]
    after = [m for m in modules if m.get("at") != "before"]
    return before, after


def work_dir(name):
    folder = OUT / name
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        if old.is_file():
            old.unlink()
    return folder


# ---------------------------------------------------------- the pages made

def make_boot_page(folder, boots=3):
    """peisim boot default --boots N with its bank kept, one bank file per
    length of run so that every boot's grid has its bank to be checked against."""
    for count in range(1, boots):
        run_peisim("boot", "--boots", str(count), "--cmos", f"bank-{count}.bin", cwd=folder)
    report = run_peisim("boot", "--boots", str(boots), "--cmos", f"bank-{boots}.bin", "--html", "boot.html",
                        "--json", cwd=folder)
    banks = [(folder / f"bank-{n}.bin").read_bytes() for n in range(1, boots + 1)]
    return folder / "boot.html", json.loads(report), banks


def guid_list(folder, scenario):
    before, after = scenario_modules(scenario, folder)
    lines = [f"{m['guid']} {m['name']}" for m in before + after if "message" not in m]
    (folder / "guids.txt").write_text("\n".join(lines) + "\n")
    return folder / "guids.txt"


def make_trace_page(folder):
    """A bank after four boots, decoded with the scenario's module names, as
    after a hang: hang/cmos.bin holds the upper 128 bytes."""
    run_peisim("boot", "--boots", "4", "--cmos", "bank.bin", cwd=folder)
    (folder / "hang").mkdir(exist_ok=True)
    bank = (folder / "bank.bin").read_bytes()
    (folder / "hang/cmos.bin").write_bytes(bank[0x80:])
    guid_list(folder, "default")
    report = run_peisim("trace", "decode", "hang/cmos.bin", "--guids", "guids.txt", "--html", "trace.html",
                        "--json", cwd=folder)
    return folder / "trace.html", json.loads(report), bytes(0x80) + bank[0x80:]


# The docs' screenshots: file name, the page maker, and a note.
DOC_IMAGES = {
    "boot-report.png": (lambda folder: make_boot_page(folder)[0], browser.WINDOW),
    "post-hang-bank.png": (lambda folder: make_trace_page(folder)[0], TRACE_WINDOW),
}
DOC_KEY = "peisim-page-sha256"


def page_digest(page):
    """The page's text, the run's addresses (which move with ASLR) masked."""
    text = Path(page).read_text(encoding="utf-8")
    return hashlib.sha256(re.sub(r"0x[0-9A-Fa-f]{9,16}\b", "0xADDRESS", text).encode()).hexdigest()


# ---------------------------------------------------------------- the tests

class BootPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = work_dir("boot")
        cls.page, cls.report, cls.banks = make_boot_page(cls.folder)
        cls.text = cls.page.read_text(encoding="utf-8")
        cls.dom, cls.png = render(cls.page, cls.folder)
        cls.boots = find_all(cls.dom, "section", "boot")

    def test_page_is_valid_and_self_contained(self):
        self.assertEqual(page_problems(self.text), [])

    def test_outcome_and_level_lead(self):
        body = next(e for e in self.dom.iter() if local(e.tag) == "body")
        first = list(body)[0]
        self.assertEqual((local(first.tag), first.get("id")), ("header", "outcome"))
        self.assertIn("clean", classes(first))
        self.assertEqual(text_of(find_all(first, "b")[0]), str(self.report["boots"][0]["level_decided"]))
        for section, boot in zip(self.boots, self.report["boots"]):
            self.assertEqual(text_of(find_all(section, "b", "level")[0]), str(boot["level_decided"]))

    def test_every_boot_draws_its_bank(self):
        self.assertEqual(len(self.boots), 3)
        for number, (section, bank) in enumerate(zip(self.boots, self.banks), 1):
            grids = find_all(section, "table", "bank-grid")
            self.assertEqual(len(grids), 1)
            self.assertEqual(grid_problems(grids[0], bank), [], f"boot {number}")
        self.assertEqual(legend_problems(self.dom), [])

    def test_screenshot_shows_the_role_colours(self):
        grid = find_all(self.boots[0], "table", "bank-grid")[0]
        self.assertEqual(pixel_problems(self.png, grid, browser.WINDOW), [])

    def test_timeline_lists_the_modules_in_dispatch_order(self):
        before, after = scenario_modules("default", self.folder)
        expected = [m["name"] for m in before] + [OUR_MODULE] + [m["name"] for m in after]
        for section in self.boots:
            entered = [text_of(e) for e in find_all(section, "li", "ev-module") if text_of(e).endswith(" entered")]
            self.assertEqual(entered, [f"module {name} entered" for name in expected])

    def test_timeline_holds_every_message_in_order_and_the_seed_request(self):
        for section, boot in zip(self.boots, self.report["boots"]):
            shown = [text_of(e) for e in find_all(section, "li", "ev-message")]
            wanted = [f"[{m['source']}] {m['text'].rstrip()}" for m in boot["messages"]]
            self.assertEqual(shown, wanted)
            # A module's messages stand between its entry and its return.
            events = find_all(section, "li", "ev")
            items = [text_of(e) for e in events]
            for at, item in enumerate(items):
                source = re.match(r"\[(\w+)\] ", item)
                if "ev-message" in classes(events[at]) and f"module {source[1]} entered" in items:
                    entered = items.index(f"module {source[1]} entered")
                    returned = next(i for i, t in enumerate(items) if t.startswith(f"module {source[1]} returned"))
                    self.assertLess(entered, at, item)
                    self.assertLess(at, returned, item)
            kinds = [e.get("data-kind") for e in find_all(section, "li", "ev")]
            # The seed request comes after the notification is registered, within its dispatch.
            self.assertEqual(kinds.count("seed"), len(boot["seed_requests"]))
            self.assertLess(kinds.index("notify"), kinds.index("seed"))

    def test_history_is_drawn_oldest_first_with_the_module_each_slot_names(self):
        before, after = scenario_modules("default", self.folder)
        last = [m["name"] for m in before + after if "message" not in m][-1]
        for number, section in enumerate(self.boots, 1):
            items = find_all(section, "li", "history-slot")
            # Boot n rotates n - 1 entries into the history: slots 1.. n-1, then slot 0.
            self.assertEqual([i.get("data-slot") for i in items], [str(s) for s in range(1, number)] + ["0"])
            times = [i.get("data-time") for i in items]
            self.assertEqual(times, sorted(times))
            self.assertEqual({i.get("data-module") for i in items}, {last})

    def test_each_boot_lists_the_bytes_it_changed(self):
        previous = bytes(256)
        for section, bank in zip(self.boots, self.banks):
            rows = find_all(section, "tr")
            listed = [r.get("data-offset") for r in rows if r.get("data-offset")]
            changed = [f"0x{i:02X}" for i in range(0x80, 0x100) if previous[i] != bank[i]]
            self.assertEqual(listed, changed)
            outlined = [c.get("data-offset") for c in find_all(section, "td", "changed")]
            self.assertEqual(outlined, changed)
            previous = bank


class FaultPage(unittest.TestCase):
    def test_a_fault_leads_the_page(self):
        folder = work_dir("fault")
        report = json.loads(run_peisim("boot", "fault-no-core-capabilities-msr", "--json", "--html", "fault.html",
                                       cwd=folder, allowed=(1,)))
        text = (folder / "fault.html").read_text(encoding="utf-8")
        self.assertEqual(page_problems(text), [])
        dom, _ = render(folder / "fault.html", folder)
        header = find_all(dom, "header")[0]
        self.assertIn("fault", classes(header))
        faults = [text_of(e) for e in find_all(header, "li", "fault")]
        wanted = [f"boot 1: platform fault {f['kind']}: {f['detail']}" for f in report["boots"][0]["faults"]]
        self.assertTrue(wanted)
        self.assertEqual(faults, wanted)
        # Faults come before anything else in the header but its title.
        self.assertEqual([local(e.tag) for e in list(header)][:2], ["h1", "ul"])


class ImagePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not IMAGE or not Path(IMAGE).is_file():
            raise AssertionError(f"no firmware image at {IMAGE!r}: the build makes it (PAGES_IMAGE)")
        cls.folder = work_dir("image")
        cls.report = json.loads(run_peisim("boot", "--image", IMAGE, "--json", "--coverage", "coverage.txt",
                                           "--html", "image.html", cwd=cls.folder))
        cls.text = (cls.folder / "image.html").read_text(encoding="utf-8")
        cls.dom, _ = render(cls.folder / "image.html", cls.folder)

    def test_page_is_valid_and_self_contained(self):
        self.assertEqual(page_problems(self.text), [])

    def test_stack_bars_carry_the_measured_figures_to_scale(self):
        image = self.report["boots"][0]["image"]
        bars = [e for e in find_all(self.dom, "g", "stack-bar")]
        self.assertEqual([b.get("data-call") for b in bars], [c["what"] for c in image["calls"]])
        for bar, call in zip(bars, image["calls"]):
            self.assertEqual(int(bar.get("data-peak")), call["peak_stack"])
            self.assertEqual(int(bar.get("data-budget")), image["stack_budget"])
            self.assertEqual(text_of(find_all(bar, "text", "figure")[0]),
                             f"{call['peak_stack']} / {image['stack_budget']} bytes")
            budget = float(find_all(bar, "rect", "budget")[0].get("data-probe-width"))
            peak = float(find_all(bar, "rect", "peak")[0].get("data-probe-width"))
            self.assertGreater(budget, 100)
            self.assertAlmostEqual(peak / budget, call["peak_stack"] / image["stack_budget"], delta=1.5 / budget)

    def test_coverage_is_drawn_by_function_as_the_report_counts_it(self):
        lines = (self.folder / "coverage.txt").read_text().splitlines()
        counted = {}
        for line in lines[1:]:
            found = re.match(r"\s+(\S+)\s+RVA .*\s(\d+)/(\d+)\s+blocks", line)
            if found:
                counted[found[1]] = (int(found[2]), int(found[3]))
        bars = {b.get("data-function"): (int(b.get("data-covered")), int(b.get("data-blocks")))
                for b in find_all(self.dom, "g", "coverage-bar")}
        self.assertTrue(counted)
        self.assertEqual(bars, counted)
        totals = re.match(r"image coverage: (\d+) of (\d+) functions, (\d+) of (\d+) basic blocks", lines[0])
        summary = text_of(find_all(find_all(self.dom, "section", "coverage")[0], "p")[0])
        self.assertIn(f"{totals[1]} of {totals[2]} functions and {totals[3]} of {totals[4]} basic blocks", summary)


class TracePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = work_dir("trace")
        cls.page, cls.report, cls.bank = make_trace_page(cls.folder)
        cls.text = cls.page.read_text(encoding="utf-8")
        cls.dom, cls.png = render(cls.page, cls.folder, TRACE_WINDOW)

    def test_page_is_valid_and_self_contained(self):
        self.assertEqual(page_problems(self.text), [])

    def test_grid_draws_the_dump(self):
        grids = find_all(self.dom, "table", "bank-grid")
        self.assertEqual(len(grids), 1)
        self.assertEqual(grid_problems(grids[0], self.bank), [])
        self.assertEqual(legend_problems(self.dom), [])
        self.assertEqual(pixel_problems(self.png, grids[0], TRACE_WINDOW), [])

    def test_summary_and_history_name_the_modules_oldest_first(self):
        summary = self.report["summary"]
        self.assertEqual(text_of(find_all(self.dom, "span")[0]), " or ".join(summary["last_entry"]["modules"]))
        items = find_all(self.dom, "li", "history-slot")
        # Four boots: three entries rotated into slots 1-3, oldest in slot 1; then slot 0.
        self.assertEqual([i.get("data-slot") for i in items], ["1", "2", "3", "0"])
        self.assertEqual([i.get("data-time") for i in items],
                         [s["time"] for s in summary["history_oldest_first"]] + [summary["last_entry"]["time"]])
        self.assertEqual(summary["minutes_after_previous"], 1)
        interval = find_all(self.dom, "p", "interval")[0]
        self.assertEqual(interval.get("data-minutes"), "1")


# The pieces of a volume drawing and their fills.
PIECE_FILLS = {
    "header": (245, 176, 65), "file": (133, 193, 233), "module-file": (46, 134, 193), "pad-file": (213, 216, 220),
    "padding": (247, 220, 111), "free": (255, 255, 255), "file-header": (187, 143, 206), "section": (130, 224, 170),
}
VOLUME_BASE = 0xFFF00000


class VolumePage(unittest.TestCase):
    """fwpack info --html of the module's volume, packed here from the image as the build packs it."""

    @classmethod
    def setUpClass(cls):
        if not IMAGE or not Path(IMAGE).is_file():
            raise AssertionError(f"no firmware image at {IMAGE!r}: the build makes it (PAGES_IMAGE)")
        cls.folder = work_dir("volume")
        for command in (["file", IMAGE, "-o", "peim.ffs"],
                        ["volume", "--fv-base", hex(VOLUME_BASE), "-o", "peim.fv", "--ffs", "peim.ffs"]):
            result = subprocess.run([FWPACK, *command], cwd=cls.folder, capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError(f"fwpack {' '.join(command)}: {result.stderr}")
        result = subprocess.run([FWPACK, "info", "peim.fv", "--base", hex(VOLUME_BASE), "--json", "--html",
                                 "volume.html"], cwd=cls.folder, capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"fwpack info: {result.stderr}")
        cls.info = json.loads(result.stdout)
        cls.text = (cls.folder / "volume.html").read_text(encoding="utf-8")
        cls.dom, _ = render(cls.folder / "volume.html", cls.folder)

    def pieces(self, bar):
        table = [t for t in find_all(self.dom, "table", "pieces") if t.get("data-bar") == bar][0]
        return [(r.get("data-kind"), int(r.get("data-offset")), int(r.get("data-size")), r.get("data-address"))
                for r in find_all(table, "tr", "piece")]

    def assert_tiles(self, pieces, start, end):
        at = start
        for kind, offset, size, address in pieces:
            self.assertEqual(offset, at, f"{kind} at {offset}")
            self.assertGreater(size, 0)
            self.assertEqual(address, f"0x{VOLUME_BASE + offset:X}")
            at = offset + size
        self.assertEqual(at, end)

    def test_page_is_valid_and_self_contained(self):
        self.assertEqual(page_problems(self.text), [])

    def test_the_volume_bar_holds_header_files_padding_and_free_space_to_scale(self):
        volume = self.info["volumes"][0]
        pieces = self.pieces("volume 1")
        self.assert_tiles(pieces, volume["offset"], volume["offset"] + volume["size"])
        self.assertEqual(pieces[0][:3], ("header", volume["offset"], volume["header_length"]))
        files = [(p[1], p[2]) for p in pieces if p[0] in ("file", "module-file", "pad-file")]
        self.assertEqual(files, [(f["offset"], f["size"]) for f in volume["files"]])
        for piece, file in zip([p for p in pieces if p[0] in ("file", "module-file", "pad-file")], volume["files"]):
            wanted = "module-file" if file["module"] else "pad-file" if file["type_name"] == "FFS_PAD" else "file"
            self.assertEqual(piece[0], wanted)
        self.assertIn(("free", volume["free"]["offset"], volume["free"]["size"]), [p[:3] for p in pieces])
        self.assertIn("pad-file", [p[0] for p in pieces])  # the pad file that aligns the module's data
        self.assert_drawn_to_scale("volume 1", volume["size"])

    def test_the_module_file_bar_holds_its_sections(self):
        module = [f for f in self.info["volumes"][0]["files"] if f["module"]][0]
        pieces = self.pieces("module file")
        self.assert_tiles(pieces, module["offset"], module["offset"] + module["size"])
        self.assertEqual([(p[1], p[2]) for p in pieces if p[0] == "section"],
                         [(s["offset"], s["size"]) for s in module["sections"]])
        self.assert_drawn_to_scale("module file", module["size"])

    def assert_drawn_to_scale(self, bar, total):
        svg = [s for s in find_all(self.dom, "svg") if s.get("data-bar") == bar][0]
        rects = find_all(svg, "rect")
        drawn = sum(float(r.get("data-probe-width")) for r in rects)
        self.assertAlmostEqual(drawn, 1000, delta=0.5)
        for rect in rects:
            size = int(rect.get("data-size"))
            self.assertAlmostEqual(float(rect.get("data-probe-width")), 1000 * size / total, delta=0.5)
            kind = rect.get("class")[len("seg-"):]
            self.assertEqual(rect.get("data-probe-fill"), rgb_text(PIECE_FILLS[kind]), kind)


class DocsScreenshots(unittest.TestCase):
    def test_the_docs_show_screenshots_of_the_current_pages(self):
        docs = (SOURCE / "README.md").read_text() + (SOURCE / "docs/scenarios.md").read_text()
        for name, (make, _) in DOC_IMAGES.items():
            with self.subTest(image=name):
                self.assertTrue(f"images/{name}" in docs, f"README.md and docs/scenarios.md show no images/{name}")
                committed = SOURCE / "docs/images" / name
                self.assertTrue(committed.is_file(), f"{committed} is missing")
                page = make(work_dir("docs-" + Path(name).stem))
                self.assertEqual(browser.png_text(committed, DOC_KEY), page_digest(page),
                                 f"{committed} is stale: the page it shows changed; run "
                                 "tests/pages/pages_test.py --update-docs")


class PlantedFaults(unittest.TestCase):
    """The checks above, shown to fail on the faults they exist for."""

    @classmethod
    def setUpClass(cls):
        cls.folder = work_dir("planted")
        cls.page, _, cls.bank = make_trace_page(cls.folder)
        cls.text = cls.page.read_text(encoding="utf-8")

    def planted(self, name, text):
        page = self.folder / f"{name}.html"
        page.write_text(text, encoding="utf-8")
        dom, png = render(page, self.folder, TRACE_WINDOW)
        return dom, png

    def test_a_wrong_role_colour_is_seen_in_the_dom_and_the_screenshot(self):
        text = self.text.replace(".role-checksum { background-color: #bb8fce; }",
                                 ".role-checksum { background-color: #85c1e9; }")
        self.assertNotEqual(text, self.text)
        dom, png = self.planted("wrong-colour", text)
        grid = find_all(dom, "table", "bank-grid")[0]
        self.assertTrue(any("a checksum byte is" in p for p in grid_problems(grid, self.bank)))
        self.assertTrue(any("checksum" in p for p in legend_problems(dom)))
        self.assertTrue(any("a checksum cell" in p for p in pixel_problems(png, grid, TRACE_WINDOW)))

    def test_a_wrong_role_or_value_is_seen(self):
        text = self.text.replace('data-offset="0xA4" data-value=', 'data-offset="0xA4" data-value="0x00" x=', 1)
        text = text.replace('class="cell role-flag"', 'class="cell role-count"', 1)
        dom, _ = self.planted("wrong-role", text)
        problems = grid_problems(find_all(dom, "table", "bank-grid")[0], self.bank)
        self.assertTrue(any(p.startswith("0x98: role") for p in problems), problems)
        self.assertTrue(any(p.startswith("0xA4: shows") for p in problems), problems)

    def test_a_missing_cell_is_seen(self):
        text = re.sub(r'<td class="cell[^>]*data-offset="0xC7"[^>]*>[^<]*</td>', "", self.text, count=1)
        self.assertNotEqual(text, self.text)
        dom, _ = self.planted("missing-cell", text)
        problems = grid_problems(find_all(dom, "table", "bank-grid")[0], self.bank)
        self.assertIn("127 cells, not 128", problems)

    def test_invalid_or_fetching_pages_are_refused(self):
        self.assertTrue(page_problems(self.text.replace("</table>", "</div></table>", 1)))
        self.assertTrue(page_problems(self.text.replace("</body>", "<script>1</script></body>")))
        self.assertTrue(page_problems(self.text.replace("<style>", "<style>@import 'x.css';")))


def update_docs():
    images = SOURCE / "docs/images"
    images.mkdir(parents=True, exist_ok=True)
    for name, (make, window) in DOC_IMAGES.items():
        page = make(work_dir("docs-" + Path(name).stem))
        browser.screenshot(page, images / name, window)
        browser.with_png_text(images / name, DOC_KEY, page_digest(page))
        print(f"wrote {images / name}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--update-docs"]:
        update_docs()
    else:
        unittest.main(verbosity=2)
