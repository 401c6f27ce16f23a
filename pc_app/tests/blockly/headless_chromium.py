"""Debian's Chromium, headless, driven over the DevTools protocol on a pipe (no network socket,
no third-party client): commands go to the browser's descriptor 3, replies and events come back
on its descriptor 4, each message one JSON text ended by a NUL byte."""

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
# Generous: a machine under load may take long to start a browser, and nothing here waits
# longer than needed.
TIMEOUT_S = 60


class BrowserError(RuntimeError):
    pass


class HeadlessChromium:
    def __init__(self):
        self._profile = tempfile.mkdtemp(prefix="chromium-profile-")
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()

        def wire_pipes():
            # Out of the way first: either end may itself be descriptor 3 or 4.
            ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_read, from_browser_write)]
            for target, end in zip((3, 4), ends):
                os.dup2(end, target)

        self._process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", f"--user-data-dir={self._profile}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire_pipes, close_fds=False)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        self._session = None
        self._context = None

    # ---- protocol

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self._from_browser], [], [], remaining)[0]:
                raise BrowserError("no answer from the browser")
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("the browser closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, session=True, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session and self._session:
            message["sessionId"] = self._session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise BrowserError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self._events.append(reply)

    def wait_event(self, method):
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            for event in self._events:
                if event.get("method") == method:
                    self._events.remove(event)
                    return event.get("params", {})
            self._events.append(self._read_message(deadline))

    # ---- a page

    def open(self, url, width=1400, height=800):
        """Loads the URL into the browser's one tab and waits for its load event."""
        if self._session is None:
            # A context of its own: the browser puts the default context's downloads into the
            # user's download directory whatever a client asks. Its local storage lasts as long
            # as the browser, shared by the pages loaded in turn, as in one browser session.
            self._context = self.send("Target.createBrowserContext", session=False)["browserContextId"]
            target = self.send("Target.createTarget", session=False, url="about:blank",
                               browserContextId=self._context)["targetId"]
            self._session = self.send("Target.attachToTarget", session=False, targetId=target,
                                      flatten=True)["sessionId"]
            self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                      mobile=False)
            self.send("Page.enable")
        self.send("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        """The value of a JavaScript expression (awaited when it is a promise) in the page."""
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError(details.get("exception", {}).get("description") or details.get("text"))
        return result["result"].get("value")

    def wait_for(self, expression):
        """Waits until a JavaScript expression is true in the page."""
        deadline = time.monotonic() + TIMEOUT_S
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise BrowserError(f"still false: {expression}")
            time.sleep(0.05)

    def set_input_files(self, selector, paths):
        document = self.send("DOM.getDocument")["root"]["nodeId"]
        node = self.send("DOM.querySelector", nodeId=document, selector=selector)["nodeId"]
        self.send("DOM.setFileInputFiles", nodeId=node, files=[str(p) for p in paths])

    def download(self, directory, click_expression):
        """Runs the JavaScript that starts a download and returns the downloaded file's suggested
        name and bytes."""
        self.send("Browser.setDownloadBehavior", session=False, behavior="allow",
                  browserContextId=self._context, downloadPath=str(directory), eventsEnabled=True)
        self.evaluate(click_expression)
        started = self.wait_event("Browser.downloadWillBegin")
        while True:
            progress = self.wait_event("Browser.downloadProgress")
            if progress["guid"] == started["guid"] and progress["state"] != "inProgress":
                break
        if progress["state"] != "completed":
            raise BrowserError(f"download {progress['state']}")
        path = progress.get("filePath") or os.path.join(directory, started["suggestedFilename"])
        with open(path, "rb") as downloaded:
            data = downloaded.read()
        os.remove(path)  # so that the next download keeps its name
        return started["suggestedFilename"], data

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        try:
            self.send("Browser.close", session=False)
            self._process.wait(timeout=TIMEOUT_S)
        except (BrowserError, OSError, subprocess.TimeoutExpired):
            self._process.kill()
            self._process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        shutil.rmtree(self._profile, ignore_errors=True)
