"""The page's read of the three bench pictures in headless Chromium (the
core in WebAssembly, in a worker, as the page runs it) beside the same read
built natively, its two steps apart (the decode, and the rows to RGBA for
the canvas), and the compressed size of the .wasm; both cores, the one
with WebAssembly's vectors and the plain one. A benchmark: it
measures and prints, and asserts nothing.

web_bench.py SITE WEB_DECODE_NATIVE [ROUNDS]   (make bench-web)"""

import functools
import gzip
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from cdp_pipe import Browser, Page  # noqa: E402

CORES = ("zbm_core", "zbm_core_plain")

WORKER = """onmessage = async (event) => {
  importScripts(event.data.core + ".js");
  const m = await ZbmCore();
  const medians = {};
  for (const name of event.data.names) {
    const bytes = new Uint8Array(await (await fetch(name + ".zbm")).arrayBuffer());
    const at = m._malloc(bytes.length);
    m.HEAPU8.set(bytes, at);
    const decode = [], rows = [];
    for (let round = 0; round < event.data.rounds; round++) {
      const start = performance.now();
      const picture = m._WebPictureRead(at, bytes.length);
      const decoded = performance.now();
      if (m._WebPictureResult(picture) !== 1 || !m._WebPictureRgba(picture)) throw new Error(name + " refused");
      rows.push(performance.now() - decoded);
      decode.push(decoded - start);
      m._WebPictureFree(picture);
    }
    m._free(at);
    const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
    medians[name] = [median(decode), median(rows)];
  }
  postMessage(medians);
};
"""

RUN = """new Promise((resolve, reject) => {
  const worker = new Worker("bench_worker.js");
  worker.onmessage = (event) => resolve(event.data);
  worker.onerror = (event) => reject(event.message);
  worker.postMessage({core: %s, names: %s, rounds: %d});
})"""


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def main():
    site, native = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    folder = tempfile.mkdtemp(prefix="q4v-web-bench-")
    try:
        for core in CORES:
            for name in (core + ".js", core + ".wasm"):
                shutil.copy(os.path.join(site, name), folder)
        with open(os.path.join(folder, "bench_worker.js"), "w") as f:
            f.write(WORKER)
        with open(os.path.join(folder, "index.html"), "w") as f:
            f.write("<!DOCTYPE html><title>bench</title>")
        native_ms = json.loads(subprocess.run([native, folder, str(rounds)], check=True, capture_output=True,
                                              text=True).stdout)
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        browser = Browser(timeout=600)
        try:
            page = Page(browser)
            page.navigate(f"http://127.0.0.1:{httpd.server_address[1]}/index.html")
            wasm_ms = {}
            for core in CORES:
                wasm_ms[core] = page.evaluate(RUN % (json.dumps(core), json.dumps(list(native_ms)), rounds))
            version = browser.send("Browser.getVersion")["product"]
        finally:
            browser.close()
            httpd.shutdown()
        for core in CORES:
            with open(os.path.join(site, core + ".wasm"), "rb") as f:
                wasm = f.read()
            with open(os.path.join(site, core + ".js"), "rb") as f:
                script = f.read()
            print(f"{core}: the page's read of the 2048x2048 bench pictures, ms, median of {rounds} ({version}):")
            print(f"{'picture':10} {'step':7} {'native':>8} {'wasm':>8} {'ratio':>6}")
            for name, native_steps in native_ms.items():
                for step, native_step, wasm_step in zip(("decode", "rows"), native_steps, wasm_ms[core][name]):
                    print(f"{name:10} {step:7} {native_step:8.2f} {wasm_step:8.2f} {wasm_step / native_step:6.2f}")
                native_all, wasm_all = sum(native_steps), sum(wasm_ms[core][name])
                print(f"{name:10} {'both':7} {native_all:8.2f} {wasm_all:8.2f} {wasm_all / native_all:6.2f}")
            print(f"{core}.wasm: {len(wasm)} bytes, {len(gzip.compress(wasm, 9))} gzip -9; "
                  f"{core}.js: {len(script)} bytes, {len(gzip.compress(script, 9))} gzip -9")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
