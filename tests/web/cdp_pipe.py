"""Headless Chromium driven over the DevTools protocol through a pipe
(--remote-debugging-pipe: requests on descriptor 3, answers and events on
descriptor 4, each message JSON ended by a NUL byte), so that nothing but
the browser and the standard library is needed."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


class ProtocolError(Exception):
    pass


class Browser:
    def __init__(self, chromium="chromium", extra_args=(), timeout=30, worker_script=None):
        """timeout bounds every wait for an answer or an event; worker_script
        (JavaScript) runs in each worker of a page before the worker's own
        script."""
        self.timeout = timeout
        self.worker_script = worker_script
        self.profile = tempfile.mkdtemp(prefix="q4v-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [chromium, "--headless", "--remote-debugging-pipe", f"--user-data-dir={self.profile}",
                "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions",
                "--disable-gpu", "--disable-dev-shm-usage", "--mute-audio", *extra_args]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        args.append("about:blank")

        def descriptors():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        try:
            self.process = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=descriptors,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        finally:
            os.close(to_browser_r)
            os.close(from_browser_w)
        self._next_id = 0
        self._answers = {}
        self._answer_ready = threading.Condition()
        self._write_lock = threading.Lock()
        self.events = queue.Queue()
        self.seen = []  # every event, in the order it came
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            pending += chunk
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                message = json.loads(raw)
                if "id" in message:
                    with self._answer_ready:
                        self._answers[message["id"]] = message
                        self._answer_ready.notify_all()
                else:
                    self.seen.append(message)
                    if message.get("method") == "Target.attachedToTarget":
                        self._watch(message)
                    self.events.put(message)
        with self._answer_ready:
            self._answers[None] = None
            self._answer_ready.notify_all()

    def _watch(self, message):
        # A worker of a page that auto-attaches (Page.__init__): its network
        # is watched from its first request, then it is let run.
        session = message["params"]["sessionId"]
        self.post("Network.enable", session=session)
        if self.worker_script and message["params"]["targetInfo"]["type"] == "worker":
            self.post("Runtime.evaluate", {"expression": self.worker_script}, session=session)
        if message["params"].get("waitingForDebugger"):
            self.post("Runtime.runIfWaitingForDebugger", session=session)

    def post(self, method, params=None, session=None):
        """Sends a request without waiting for its answer; its id."""
        with self._answer_ready:
            self._next_id += 1
            request_id = self._next_id
        message = {"id": request_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        with self._write_lock:
            os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return request_id

    def send(self, method, params=None, session=None):
        request_id = self.post(method, params, session)
        with self._answer_ready:
            if not self._answer_ready.wait_for(lambda: request_id in self._answers or None in self._answers,
                                               self.timeout):
                raise ProtocolError(f"{method}: no answer in {self.timeout} s")
            if request_id not in self._answers:
                raise ProtocolError(f"{method}: the browser has gone")
            answer = self._answers.pop(request_id)
        if "error" in answer:
            raise ProtocolError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def wait_event(self, method, session=None, predicate=lambda params: True):
        """The next event `method` (of session) whose params satisfy
        predicate; events before it are dropped. Other events keep coming
        (the network's, the console's), so the wait has one deadline for
        them all."""
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                event = self.events.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise ProtocolError(f"no {method} event in {self.timeout} s")
            if event.get("method") == method and (session is None or event.get("sessionId") == session) \
                    and predicate(event.get("params", {})):
                return event["params"]

    def close(self):
        try:
            self.send("Browser.close")
        except (ProtocolError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """One tab, attached with its own session."""

    def __init__(self, browser):
        self.browser = browser
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Network", "DOM"):
            self.send(f"{domain}.enable")
        self.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})

    def send(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def navigate(self, url):
        self.send("Page.navigate", {"url": url})
        self.browser.wait_event("Page.loadEventFired", self.session)

    def evaluate(self, expression):
        """The value of expression (a promise is waited for)."""
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, selector, where="middle"):
        """A click of the mouse in the middle of the element at selector (or
        near its bottom right corner)."""
        point = "[r.left + r.width / 2, r.top + r.height / 2]" if where == "middle" else "[r.right - 2, r.bottom - 2]"
        box = self.evaluate(f"""(() => {{ const r = document.querySelector({json.dumps(selector)})
            .getBoundingClientRect(); return {point}; }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1], "button": "left",
                                                   "clickCount": 1})

    def set_files(self, selector, paths):
        """Chooses paths in the file input at selector, as a user would."""
        found = self.send("Runtime.evaluate", {"expression": f"document.querySelector({json.dumps(selector)})"})
        self.send("DOM.setFileInputFiles", {"files": [os.path.abspath(p) for p in paths],
                                            "objectId": found["result"]["objectId"]})
