"""The page in a real browser (Debian's chromium, headless), served from the
build's site folder on 127.0.0.1, against the converter of the native
build: every picture of the golden corpus and every sample through the
file input and through a drop, the canvas against the converter's BMP
file, refusals with the converter's message, Save as BMP and PNG, ZIP
files of several files and of a folder, a 4096x4096 picture read while the
page goes on answering, and no request leaving the page's origin; the same
for the core without WebAssembly's vectors, as a browser without them
gets it, and the features each core needs.

page_test.py SITE ZBMCONV GOLDEN SAMPLES [unittest options]"""

import base64
import functools
import hashlib
import http.server
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp_pipe import Browser, Page, ProtocolError  # noqa: E402

SITE, ZBMCONV, GOLDEN, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]
CONVERT = shutil.which("convert-im6.q16") or shutil.which("convert")


def bmp_rgba(data):
    """The picture of an uncompressed BMP file (what the converter writes:
    2, 4, 8, 24 or 32 bits, BI_RGB) as width, height and RGBA rows, top row
    first, the fourth byte 255. Read here, since ImageMagick cannot read
    2-bit files."""
    offset, = struct.unpack_from("<I", data, 10)
    header_size, width, height, _, bits, compression, _, _, _, used = struct.unpack_from("<IiiHHIIiiI", data, 14)
    assert compression == 0 and height > 0, "the converter writes BI_RGB files bottom-up"
    table_at = 14 + header_size
    entries = used or (1 << bits if bits <= 8 else 0)
    palette = [bytes((data[table_at + 4 * i + 2], data[table_at + 4 * i + 1], data[table_at + 4 * i], 255))
               for i in range(entries)]
    stride = (width * bits + 31) // 32 * 4
    out = bytearray()
    for y in range(height):
        row = data[offset + (height - 1 - y) * stride:offset + (height - y) * stride]
        if bits <= 8:
            for x in range(width):
                bit = x * bits
                index = (row[bit // 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1)
                out += palette[index] if index < len(palette) else b"\0\0\0\xff"
        else:
            step = bits // 8
            rgba = bytearray(b"\xff") * (4 * width)
            for channel in range(3):
                rgba[channel::4] = row[2 - channel:step * width:step]
            out += rgba
    return width, height, bytes(out)


def png_rgba(path):
    """The pixels of a PNG file as ImageMagick reads them (RGBA)."""
    return subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout


def converter(*args):
    return subprocess.run([ZBMCONV, "-q", "-j", "1", *args], capture_output=True)


def golden_cases():
    names = sorted(n[:-4] for n in os.listdir(GOLDEN) if n.endswith(".zbm"))
    return [n for n in names if not n.startswith("refused-")], [n for n in names if n.startswith("refused-")]


class Server:
    """The site folder on 127.0.0.1, on a port of its own."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}

    def log_message(self, *args):
        pass


# Page-side helpers: the canvas as a hash of its RGBA bytes (and base64 on
# request), and a promise that the page is idle: every way in (a change of
# the file input, a drop, a key, a click) starts the page's work before the
# protocol's command returns, so once idle the title is the one it ends on.
CANVAS_HASH = """(async () => {
  const c = document.getElementById('picture');
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
  return {width: c.width, height: c.height, hash: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
})()"""

WAIT_IDLE = """new Promise(resolve => {
  if (document.body.dataset.state === 'idle') return resolve(true);
  const watch = new MutationObserver(() => {
    if (document.body.dataset.state === 'idle') { watch.disconnect(); resolve(true); } });
  watch.observe(document.body, {attributes: true});
})"""


# Every wait for the browser (an answer, an event, a title) ends within
# this many seconds, so that a page that never shows what a test waits for
# fails that test instead of holding up the run.
TIMEOUT = float(os.environ.get("PAGE_TEST_TIMEOUT", "30"))


class PageCase(unittest.TestCase):
    """A browser on the page, its helpers, and a fresh document for every
    test, so that what one test leaves in the queue never fails the next.
    worker_script runs in the page's worker before the worker's own script."""

    worker_script = None
    site = SITE  # the folder served

    @classmethod
    def setUpClass(cls):
        # Each thing goes at the class's end, last made first, even when
        # what comes after it here fails.
        cls.scratch = tempfile.mkdtemp(prefix="q4v-page-test-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.downloads = os.path.join(cls.scratch, "downloads")
        os.mkdir(cls.downloads)
        cls.server = Server(cls.site)
        cls.addClassCleanup(cls.server.close)
        cls.browser = Browser(extra_args=["--lang=en-US"], timeout=TIMEOUT, worker_script=cls.worker_script)
        cls.addClassCleanup(cls.browser.close)
        cls.browser.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath": cls.downloads,
                                                         "eventsEnabled": True})
        cls.page = Page(cls.browser)
        cls.accepted, cls.refused = golden_cases()

    def setUp(self):
        self.page.navigate(self.server.origin + "/index.html")
        type(self).downloads_here = 0

    # Chromium takes some ten downloads from one document in a short
    # while, and drops the next: a case that saves starts on a fresh
    # document when the one open has given its share.
    def room_for_downloads(self, count):
        if type(self).downloads_here + count > 8:
            self.page.navigate(self.server.origin + "/index.html")
            type(self).downloads_here = 0

    # --- the ways in
    def through_input(self, paths):
        self.page.set_files("#open-input", paths)

    def through_drop(self, paths):
        """A drop of paths on the middle of the page, as the browser makes it."""
        data = {"items": [], "files": [os.path.abspath(p) for p in paths], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.page.send("Input.dispatchDragEvent", {"type": kind, "x": 300, "y": 300, "data": data})

    def press(self, key):
        code = {" ": ("Space", 32), "Enter": ("Enter", 13)}[key]
        for kind in ("keyDown", "keyUp"):
            self.page.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code[0],
                                                      "windowsVirtualKeyCode": code[1],
                                                      "text": " " if key == " " and kind == "keyDown" else ""})

    def click(self, selector):
        self.page.click(selector)

    def wait_title(self, title):
        """The page idle with title; a title of another outcome fails at
        once, not when the wait ends."""
        try:
            self.page.evaluate(WAIT_IDLE)
        except ProtocolError:
            self.fail(f"the page was still busy after {TIMEOUT} s, where the title {title!r} was waited for")
        self.assertEqual(self.page.evaluate("document.title"), title)

    def canvas(self):
        return self.page.evaluate(CANVAS_HASH)

    def download(self, action):
        """The bytes and the name of the file that action makes the page save.
        A click on the page's bar first: the user's gesture that lets the
        browser take one more download from the page."""
        self.page.click("#bar", where="corner")
        type(self).downloads_here += 1
        action()
        began = self.browser.wait_event("Browser.downloadWillBegin")
        self.browser.wait_event("Browser.downloadProgress",
                                predicate=lambda p: p["guid"] == began["guid"] and p["state"] != "inProgress")
        with open(os.path.join(self.downloads, began["guid"]), "rb") as f:
            return began["suggestedFilename"], f.read()

    def expect_picture(self, bmp_bytes, label):
        width, height, rgba = bmp_rgba(bmp_bytes)
        shown = self.canvas()
        self.assertEqual((shown["width"], shown["height"]), (width, height), label)
        self.assertEqual(shown["hash"], hashlib.sha256(rgba).hexdigest(), f"{label}: the canvas's pixels")

    def expect_shown_and_saved(self, way, path, expected):
        """The file at path, given to the page by way, shows the pixels of
        the BMP file expected and saves as its bytes."""
        name = os.path.basename(path)
        stem = os.path.splitext(name)[0]
        self.room_for_downloads(1)
        self.page.evaluate("document.title = 'Q4V Load'")
        way([path])
        self.wait_title(f"(1):[1/1]|{name}")
        self.expect_picture(expected, stem)
        saved_name, saved = self.download(lambda: self.click("#save-bmp"))
        self.assertEqual(saved_name, stem + ".BMP")
        self.assertEqual(saved, expected, f"{stem}: Save as BMP")
        self.wait_title(f"{stem}.BMP is saved.")

    def expect_golden_pictures(self, ways):
        for way in ways:
            for name in self.accepted:
                with self.subTest(way=way.__name__, name=name):
                    with open(os.path.join(GOLDEN, name + ".bmp"), "rb") as f:
                        self.expect_shown_and_saved(way, os.path.join(GOLDEN, name + ".zbm"), f.read())

    def expect_a_varied_picture(self):
        """A picture of noise and of repeats in long rows, whose reading
        takes the decoder's paths away from the ends of its buffers (the
        golden pictures are too small for them)."""
        bmp = os.path.join(self.scratch, "varied-640x480.bmp")
        zbm = os.path.join(self.scratch, "varied-640x480.zbm")
        write_varied_bmp(bmp, 640, 480)
        with open(zbm, "wb") as out:
            subprocess.run([ZBMCONV, "-q", "--encode", "-c", bmp], check=True, stdout=out)
        self.expect_shown_and_saved(self.through_input, zbm, converter("-c", zbm).stdout)

    def modules_loaded(self):
        """The core's modules that the page has asked for so far."""
        urls = [e["params"]["request"]["url"] for e in self.browser.seen if e.get("method") == "Network.requestWillBeSent"]
        return {u.rsplit("/", 1)[1] for u in urls if u.endswith(".wasm")}


class PageTest(PageCase):
    def test_each_golden_picture_shows_the_converters_pixels_and_saves_its_bytes(self):
        self.expect_golden_pictures((self.through_input, self.through_drop))

    def test_a_varied_picture_shows_the_converters_pixels_and_saves_its_bytes(self):
        self.expect_a_varied_picture()

    def test_save_as_png_holds_the_converters_pixels(self):
        for name in self.accepted:
            with self.subTest(name=name):
                self.room_for_downloads(1)
                self.through_input([os.path.join(GOLDEN, name + ".zbm")])
                self.wait_title(f"(1):[1/1]|{name}.zbm")
                saved_name, saved = self.download(lambda: self.click("#save-png"))
                self.assertEqual(saved_name, name + ".PNG")
                path = os.path.join(self.scratch, saved_name)
                with open(path, "wb") as f:
                    f.write(saved)
                self.assertEqual(png_rgba(path), png_rgba(os.path.join(GOLDEN, name + ".png")), name)

    def test_each_refused_file_shows_the_converters_message_and_the_queue_goes_on(self):
        follower = os.path.join(GOLDEN, self.accepted[0] + ".zbm")
        for way in (self.through_input, self.through_drop):
            for name in self.refused:
                with self.subTest(way=way.__name__, name=name):
                    with open(os.path.join(GOLDEN, name + ".txt"), encoding="utf-8") as f:
                        message = f.read().rstrip("\n")
                    # The refused file is shown first, the other waits.
                    way([follower, os.path.join(GOLDEN, name + ".zbm")])
                    self.wait_title(f"Error|{name}.zbm")
                    shown = self.page.evaluate("""({hidden: document.getElementById('refusal').hidden,
                        message: document.getElementById('refusal-message').textContent,
                        note: document.getElementById('refusal-note-en').textContent})""")
                    self.assertFalse(shown["hidden"])
                    self.assertEqual(shown["message"], message)
                    self.assertEqual(shown["note"], f"{name}.zbm could not be shown.")
                    self.press(" ")
                    self.wait_title(f"(1):[1/1]|{self.accepted[0]}.zbm")
                    self.assertTrue(self.page.evaluate("document.getElementById('refusal').hidden"))

    def test_samples_dropped_together_show_newest_first_with_the_converters_pixels(self):
        samples = sorted(os.path.join(SAMPLES, n) for n in os.listdir(SAMPLES) if n.upper().endswith(".ZBM"))
        self.assertGreater(len(samples), 1)
        for way in (self.through_input, self.through_drop):
            with self.subTest(way=way.__name__):
                way(samples)
                # The last of the list first, then back to the first, Space
                # and Enter alike; then nothing is left.
                for left, path in zip(range(len(samples), 0, -1), reversed(samples)):
                    self.wait_title(f"({left}):[1/1]|{os.path.basename(path)}")
                    self.expect_picture(converter("-c", path).stdout, path)
                    self.press(" " if left % 2 else "Enter")
                self.wait_title("No Data")

    def test_a_file_chosen_while_others_wait_is_shown_first(self):
        a, b, c = (os.path.join(GOLDEN, n + ".zbm") for n in self.accepted[:3])
        self.through_drop([a, b])
        self.wait_title(f"(2):[1/1]|{os.path.basename(b)}")
        self.through_input([c])
        self.wait_title(f"(2):[1/1]|{os.path.basename(c)}")
        self.press(" ")
        self.wait_title(f"(1):[1/1]|{os.path.basename(a)}")
        self.press(" ")
        self.wait_title("No Data")

    def test_space_steps_on_after_the_mouse_changed_an_option_or_pressed_a_button(self):
        self.room_for_downloads(1)
        a, b, c, d = (os.path.join(GOLDEN, n + ".zbm") for n in self.accepted[:4])
        self.through_input([a, b, c, d])
        self.wait_title(f"(4):[1/1]|{os.path.basename(d)}")
        clicks = (("mode", lambda: self.page.click("input[name=mode][value=fit]"), c),
                  ("follow", lambda: self.page.click("#follow"), b),
                  ("save", lambda: self.download(lambda: self.page.click("#save-bmp")), a))
        for label, click, shown_next in clicks:
            with self.subTest(clicked=label):
                click()
                self.press(" ")
                self.wait_title(f"({[a, b, c].index(shown_next) + 1}):[1/1]|{os.path.basename(shown_next)}")
        self.page.evaluate("""document.getElementById('follow').click();
            document.querySelector('input[name=mode][value=shrink]').click()""")

    def test_a_pasted_file_is_shown(self):
        name = self.accepted[0]
        with open(os.path.join(GOLDEN, name + ".zbm"), "rb") as f:
            data = base64.b64encode(f.read()).decode()
        self.page.evaluate(f"""(() => {{
            const bytes = Uint8Array.from(atob("{data}"), c => c.charCodeAt(0));
            const pasted = new DataTransfer();
            pasted.items.add(new File([bytes], "pasted.zbm"));
            document.dispatchEvent(new ClipboardEvent("paste", {{clipboardData: pasted}}));
        }})()""")
        self.wait_title("(1):[1/1]|pasted.zbm")
        with open(os.path.join(GOLDEN, name + ".bmp"), "rb") as f:
            self.expect_picture(f.read(), "pasted")

    def test_the_drawing_modes_size_the_picture_as_the_viewers_do(self):
        # A view of a known size: the window 800 x 600 less the bar.
        self.page.send("Emulation.setDeviceMetricsOverride", {"width": 800, "height": 600, "deviceScaleFactor": 1,
                                                              "mobile": False})
        try:
            small = os.path.join(GOLDEN, "24bit-33x3.zbm")
            large = os.path.join(self.scratch, "large-1000x700.zbm")
            bmp = os.path.join(self.scratch, "large-1000x700.bmp")
            write_large_bmp(bmp, 1000, 700)
            with open(large, "wb") as out:
                subprocess.run([ZBMCONV, "-q", "--encode", "--fast", "-c", bmp], check=True, stdout=out)
            for path, (w, h) in ((small, (33, 3)), (large, (1000, 700))):
                self.through_input([path])
                self.wait_title(f"(1):[1/1]|{os.path.basename(path)}")
                for mode, follow in (("shrink", False), ("fit", False), ("actual", False), ("shrink", True)):
                    with self.subTest(picture=(w, h), mode=mode, follow=follow):
                        shown = self.page.evaluate(f"""(() => {{
                            document.querySelector('input[name=mode][value={mode}]').click();
                            const follow = document.getElementById('follow');
                            if (follow.checked !== {json.dumps(follow)}) follow.click();
                            const view = document.getElementById('view'), c = document.getElementById('picture');
                            return [view.clientWidth, view.clientHeight, c.clientWidth, c.clientHeight];
                        }})()""")
                        cw, ch = shown[:2]
                        if follow:
                            self.assertEqual((cw, ch), (w, h), "the view takes the picture's size")
                        factor = min(cw / w, ch / h)
                        scaled = (int(w * factor), int(h * factor))
                        expected = {"fit": scaled, "actual": (w, h),
                                    "shrink": (w, h) if w <= cw and h <= ch else scaled}[mode]
                        self.assertEqual(tuple(shown[2:]), expected, shown)
            self.page.evaluate("document.getElementById('follow').checked && document.getElementById('follow').click()")
            self.page.evaluate("document.querySelector('input[name=mode][value=shrink]').click()")
        finally:
            self.page.send("Emulation.clearDeviceMetricsOverride")

    def test_a_large_picture_is_read_while_the_page_answers(self):
        folder = os.path.join(self.scratch, "large")
        os.mkdir(folder)
        bmp = os.path.join(folder, "large4096.bmp")
        write_large_bmp(bmp, 4096, 4096)
        subprocess.run([ZBMCONV, "-q", "--encode", "--fast", "-o", folder, bmp], check=True)
        zbm = os.path.join(folder, "large4096.ZBM")
        self.page.evaluate("document.title = 'Q4V Load'")
        self.through_input([zbm])
        # The change of the input has started the read; the page answers
        # this evaluation while the worker is still reading.
        self.assertEqual(self.page.evaluate("document.body.dataset.state"), "busy")
        self.assertEqual(self.page.evaluate("document.title"), "Q4V Load")
        self.wait_title("(1):[1/1]|large4096.ZBM")
        with open(bmp, "rb") as f:
            self.expect_picture(f.read(), "large4096")

    def test_files_and_a_folder_convert_to_zip_files_with_refusals_listed(self):
        names = self.accepted[:4]
        refused = self.refused[0]
        paths = [os.path.join(GOLDEN, n + ".zbm") for n in names] + [os.path.join(GOLDEN, refused + ".zbm")]
        with open(os.path.join(GOLDEN, refused + ".txt"), encoding="utf-8") as f:
            message = f.read().rstrip("\n")
        for form in ("bmp", "png"):
            with self.subTest(form=form):
                self.room_for_downloads(1)
                self.page.evaluate(f"document.getElementById('format').value = '{form}'")
                zip_name, data = self.download(lambda: self.page.set_files("#convert-files", paths))
                self.assertEqual(zip_name, "converted.zip")
                self.expect_zip(data, {n + "." + form.upper(): n for n in names}, form)
                self.page.evaluate(WAIT_IDLE)
                log = self.page.evaluate("document.getElementById('log').textContent")
                self.assertIn(f"{refused}.zbm: {message}", log)
        # A dropped folder: its ZBM files, in folders below it too, and
        # nothing else.
        folder = os.path.join(self.scratch, "album")
        os.makedirs(os.path.join(folder, "inner"))
        shutil.copy(os.path.join(GOLDEN, names[0] + ".zbm"), os.path.join(folder, "first.zbm"))
        shutil.copy(os.path.join(GOLDEN, names[1] + ".zbm"), os.path.join(folder, "inner", "second.ZBM"))
        shutil.copy(os.path.join(GOLDEN, names[2] + ".bmp"), os.path.join(folder, "not-zbm.bmp"))
        self.room_for_downloads(1)
        self.page.evaluate("document.getElementById('format').value = 'bmp'")
        zip_name, data = self.download(lambda: self.through_drop([folder]))
        self.assertEqual(zip_name, "album.zip")
        self.expect_zip(data, {"album/first.BMP": names[0], "album/inner/second.BMP": names[1]}, "bmp")

    def expect_zip(self, data, expected, form):
        archive = zipfile.ZipFile(io.BytesIO(data))
        self.assertIsNone(archive.testzip())
        self.assertEqual(sorted(archive.namelist()), sorted(expected))
        for entry, name in expected.items():
            if form == "bmp":
                with open(os.path.join(GOLDEN, name + ".bmp"), "rb") as f:
                    self.assertEqual(archive.read(entry), f.read(), entry)
            else:
                path = os.path.join(self.scratch, "entry.png")
                with open(path, "wb") as f:
                    f.write(archive.read(entry))
                self.assertEqual(png_rgba(path), png_rgba(os.path.join(GOLDEN, name + ".png")), entry)

    def test_zz_no_request_left_the_pages_origin(self):
        # Runs last (by name): every request of the whole run.
        urls = [e["params"]["request"]["url"] for e in self.browser.seen if e.get("method") == "Network.requestWillBeSent"]
        self.assertTrue(any(u.endswith("/zbm_core.wasm") for u in urls), urls)
        # This browser has WebAssembly's vectors: the worker never asked
        # for the core without them.
        self.assertEqual(self.modules_loaded(), {"zbm_core.wasm"})
        outside = [u for u in urls if not (u.startswith(self.server.origin + "/") or u.startswith("blob:" + self.server.origin))]
        self.assertEqual(outside, [])


class PlainModuleTest(PageCase):
    """The core without WebAssembly's vectors, as a browser that has none
    gets it: the worker's question of the browser is answered no."""

    worker_script = "WebAssembly.validate = () => false;"

    def test_golden_pictures_show_and_save_as_with_the_vectors(self):
        self.expect_golden_pictures((self.through_input,))
        self.assertEqual(self.modules_loaded(), {"zbm_core_plain.wasm"})

    def test_a_varied_picture_shows_and_saves_as_with_the_vectors(self):
        self.expect_a_varied_picture()
        self.assertEqual(self.modules_loaded(), {"zbm_core_plain.wasm"})

    def test_a_refused_file_shows_the_converters_message(self):
        name = self.refused[0]
        with open(os.path.join(GOLDEN, name + ".txt"), encoding="utf-8") as f:
            message = f.read().rstrip("\n")
        self.through_input([os.path.join(GOLDEN, name + ".zbm")])
        self.wait_title(f"Error|{name}.zbm")
        self.assertEqual(self.page.evaluate("document.getElementById('refusal-message').textContent"), message)


class MissingModuleTest(PageCase):
    """A browser without vectors on a server that lacks the plain module:
    the file is refused with the page's text for it, at once."""

    worker_script = PlainModuleTest.worker_script

    @classmethod
    def setUpClass(cls):
        cls.site = tempfile.mkdtemp(prefix="q4v-page-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site, ignore_errors=True)
        shutil.copytree(SITE, cls.site, dirs_exist_ok=True, ignore=shutil.ignore_patterns("zbm_core_plain.js"))
        super().setUpClass()

    def test_a_file_is_refused_with_the_pages_text_for_a_missing_module(self):
        name = self.accepted[0]
        self.through_input([os.path.join(GOLDEN, name + ".zbm")])
        self.wait_title(f"Error|{name}.zbm")
        self.assertEqual(self.page.evaluate("document.getElementById('refusal-message').textContent"),
                         "The page's ZBM reader (zbm_core) could not be loaded.")


class ModuleFeaturesTest(unittest.TestCase):
    """The plain core needs nothing past WebAssembly's first version, as
    binaryen's validator reads it (Chromium, which has vectors, would run
    a plain core that used them); the vector core is refused by that
    check for its vectors alone."""

    def validate(self, module, *features):
        return subprocess.run(["wasm-opt", "--mvp-features", *features, os.path.join(SITE, module),
                               "-o", os.devnull], capture_output=True, text=True)

    def test_the_plain_core_needs_no_vectors_and_the_other_only_them(self):
        plain = self.validate("zbm_core_plain.wasm")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        vectors = self.validate("zbm_core.wasm")
        self.assertNotEqual(vectors.returncode, 0)
        self.assertIn("SIMD is disabled", vectors.stderr)
        with_vectors = self.validate("zbm_core.wasm", "--enable-simd")
        self.assertEqual(with_vectors.returncode, 0, with_vectors.stderr)


class JapanesePageTest(unittest.TestCase):
    """The interface in Japanese for a browser whose language is Japanese;
    refusals keep the core's text, with the English line under the
    Japanese one."""

    def test_texts_follow_the_browsers_language(self):
        server = Server(SITE)
        browser = Browser(extra_args=["--lang=ja", "--accept-lang=ja"], timeout=TIMEOUT)
        try:
            page = Page(browser)
            page.navigate(server.origin + "/index.html")
            self.assertEqual(page.evaluate("navigator.language"), "ja")
            self.assertEqual(page.evaluate("document.getElementById('open-button').textContent"), "ファイルを読み込む")
            self.assertEqual(page.evaluate("document.getElementById('save-bmp').textContent"), "BMP でセーブ")
            page.set_files("#open-input", [os.path.join(GOLDEN, "refused-bad-signature.zbm")])
            page.evaluate(WAIT_IDLE)
            self.assertEqual(page.evaluate("document.title"), "Error|refused-bad-signature.zbm")
            shown = page.evaluate("""[...document.querySelectorAll('#refusal p')].map(p => p.textContent)""")
            with open(os.path.join(GOLDEN, "refused-bad-signature.txt"), encoding="utf-8") as f:
                message = f.read().rstrip("\n")
            self.assertEqual(shown, [message, "「refused-bad-signature.zbm」は表示できませんでした。",
                                     "refused-bad-signature.zbm could not be shown."])
        finally:
            browser.close()
            server.close()


def write_varied_bmp(path, width, height):
    """A 24-bit picture whose rows are noise, a row above again, or noise
    with runs of one colour in it."""
    noise = random.Random(24)
    stride = width * 3
    rows = []
    for y in range(height):
        kind = y % 3
        if kind == 1:
            row = bytearray(rows[-1])
        else:
            row = bytearray(noise.randbytes(stride))
            if kind == 2:
                at = noise.randrange(stride // 2)
                row[at:at + stride // 3] = bytes([noise.randrange(256)]) * (stride // 3)
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 0, 0, 0, 0))
        f.write(b"".join(reversed(rows)))


def write_large_bmp(path, width, height):
    """A 24-bit picture with a different colour in every row and column."""
    stride = width * 3
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 0, 0, 0, 0))
        columns = bytes(b for x in range(width) for b in (x & 0xFF, (x >> 4) & 0xFF, 0))
        for y in range(height):
            row = bytearray(columns)
            row[2::3] = bytes([y & 0xFF]) * width
            f.write(row)


if __name__ == "__main__":
    unittest.main(verbosity=2)
