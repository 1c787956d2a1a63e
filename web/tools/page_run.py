#!/usr/bin/python3
"""Drives the page in headless Chromium over its DevTools pipe, with the site served from
127.0.0.1 by this script: each step is one argument, run in order, each printing one line.

  page_run.py SITE OUTDIR STEP...
    choose:FILE[,FILE]   choose files with the page's file button (a song, or a MIDI file and its bank)
    drop:FILE[,FILE]     drop the files on the page
    export:s16|f32[@NAME]  Render Wave (16-bit or float); the download lands in OUTDIR/NAME/,
                         by default the format and the step's number (s16-1, f32-2, ...)
    play:SECONDS         Play for SECONDS through the AudioWorklet, then Stop; prints the underruns
    click:SELECTOR       a click on an element, as the listener's
    text:SELECTOR        the text of an element, empty when it is hidden or missing
    wait:EXPRESSION[@S]  until the page's EXPRESSION is true (at most S seconds, 30 by default)
    shot:FILE            a screenshot of the page
    scale:FACTOR         the device scale factor from now on (2: a high-density screen)
    key:KEY              a key pressed and released, as the keyboard gives it (Tab, Enter, " ")
Extra Chromium options come from $PAGE_RUN_FLAGS; $PAGE_RUN_PRELOAD is a script run in the page
before its own (to take away what a browser may lack).
Chromium comes from $CHROMIUM or the PATH (chromium, chromium-browser, google-chrome).
Exit 0 when every step worked; 1 with a message otherwise."""
import base64
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def fail(text):
    print("page_run: " + text, file=sys.stderr)
    sys.exit(1)


def find_chromium():
    named = os.environ.get("CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    fail("no chromium on the PATH (set CHROMIUM)")


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm",
                      ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class Browser:
    """The DevTools protocol over the pipe: fd 3 carries commands in, fd 4 replies and events
    out, each message ending with a NUL byte."""

    def __init__(self, exe, profile):
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile,
                "--remote-debugging-pipe"] + os.environ.get("PAGE_RUN_FLAGS", "").split() + ["about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to start as root with its sandbox

        def wire():
            # Out of the way first, so neither end is closed by the other's move to 3 or 4.
            r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=wire, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(profile, "chromium.log"), "wb"))
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True, timeout=60):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self.receive(deadline)
            if reply is None:
                fail(method + ": no answer from chromium")
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    fail(method + ": " + reply["error"].get("message", "error"))
                return reply.get("result", {})
            self.events.append(reply)

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.from_child], [], [], left)
            if ready:
                chunk = os.read(self.from_child, 1 << 20)
                if not chunk:
                    fail("chromium closed its pipe")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(line)

    def evaluate(self, expression, gesture=False):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True, "userGesture": gesture})
        if "exceptionDetails" in r:
            fail("page script: " + json.dumps(r["exceptionDetails"])[:400])
        return r.get("result", {}).get("value")

    def wait_for(self, expression, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            v = self.evaluate(expression)
            if v:
                return v
            time.sleep(0.05)
        fail("timed out waiting for " + what)

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except SystemExit:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    site, out, steps = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3:]
    os.makedirs(out, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    profile = tempfile.mkdtemp(prefix="page_run.")
    b = Browser(find_chromium(), profile)
    try:
        target = b.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        b.session = b.send("Target.attachToTarget", {"targetId": target, "flatten": True}, session=False)["sessionId"]
        b.send("Emulation.setDeviceMetricsOverride", {"width": 640, "height": 400, "deviceScaleFactor": 1, "mobile": False})
        b.send("Page.enable")
        if os.environ.get("PAGE_RUN_PRELOAD"):
            b.send("Page.addScriptToEvaluateOnNewDocument", {"source": os.environ["PAGE_RUN_PRELOAD"]})
        b.send("Page.navigate", {"url": url})
        b.wait_for("document.readyState === 'complete' && ((window.copperStats && copperStats.ready)"
                   " || !document.getElementById('unsupported').hidden)", 30, "the page's module")
        count = 0
        for step in steps:
            kind, _, arg = step.partition(":")
            count += 1
            if kind == "choose":
                files = [os.path.abspath(f) for f in arg.split(",")]
                loads = b.evaluate("copperStats.loads")
                doc = b.send("DOM.getDocument")["root"]["nodeId"]
                node = b.send("DOM.querySelector", {"nodeId": doc, "selector": "#files"})["nodeId"]
                b.send("DOM.setFileInputFiles", {"files": files, "nodeId": node})
                b.wait_for("copperStats.loads > %d" % loads, 30, "the song to compile")
                load = b.evaluate("copperStats.lastLoad")
                print(json.dumps({"step": step, "ok": load["ok"], "message": load["text"]}))
            elif kind == "drop":
                # A drop event as a drag from the desktop delivers it: a DataTransfer holding the files.
                files = [{"name": os.path.basename(f), "data": base64.b64encode(open(f, "rb").read()).decode()}
                         for f in arg.split(",")]
                loads = b.evaluate("copperStats.loads")
                b.evaluate("""(() => {
                  const t = new DataTransfer();
                  for (const f of %s) t.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name));
                  document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: t, bubbles: true, cancelable: true}));
                })()""" % json.dumps(files))
                b.wait_for("copperStats.loads > %d" % loads, 30, "the song to compile")
                load = b.evaluate("copperStats.lastLoad")
                print(json.dumps({"step": step, "ok": load["ok"], "message": load["text"]}))
            elif kind == "export":
                arg, _, label = arg.partition("@")
                folder = os.path.join(out, label or "%s-%d" % (arg, count))
                os.makedirs(folder, exist_ok=True)
                b.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder,
                                                       "eventsEnabled": True}, session=False)
                b.evaluate("document.getElementById('float').checked = %s" % ("true" if arg == "f32" else "false"))
                exports = b.evaluate("copperStats.exports")
                b.evaluate("document.getElementById('render').click()", gesture=True)
                b.wait_for("copperStats.exports > %d" % exports, 120, "Render Wave")
                result = b.evaluate("copperStats.lastExport")
                if not result["ok"]:
                    fail("Render Wave failed: " + b.evaluate("document.getElementById('message').textContent"))
                name = os.path.join(folder, "Copper_Lanterns - velmoth.wav")
                deadline = time.monotonic() + 60
                while not (os.path.exists(name) and os.path.getsize(name) == result["bytes"]):
                    if time.monotonic() > deadline:
                        fail("the download did not arrive in " + folder)
                    time.sleep(0.05)
                print(json.dumps({"step": step, "file": name, "bytes": result["bytes"], "seconds": result["seconds"],
                                  "speed": result["songSeconds"] / result["seconds"],
                                  "progress": b.evaluate("document.getElementById('progress').getAttribute('aria-valuenow')")}))
            elif kind == "play":
                seconds = float(arg)
                b.evaluate("document.getElementById('play').click()", gesture=True)
                b.wait_for("copperStats.played > 0", 20, "the worklet to play")
                start = time.monotonic()
                time.sleep(seconds)
                stats = b.evaluate("({played: copperStats.played, underruns: copperStats.underruns, playing: copperStats.playing,"
                                   " button: document.getElementById('play').textContent})")
                wall = time.monotonic() - start
                if stats["playing"]:
                    b.evaluate("document.getElementById('play').click()", gesture=True)
                print(json.dumps({"step": step, "seconds": wall, "played_seconds": stats["played"] / 44100,
                                  "underruns": stats["underruns"], "button": stats["button"]}))
            elif kind == "click":
                b.evaluate("document.querySelector(%s).click()" % json.dumps(arg), gesture=True)
                print(json.dumps({"step": step, "ok": True}))
            elif kind == "text":
                print(json.dumps({"step": step, "text": b.evaluate(
                    "(e => e && !e.hidden ? e.textContent : '')(document.querySelector(%s))" % json.dumps(arg))}))
            elif kind == "wait":
                what, _, limit = arg.partition("@")
                b.wait_for(what, float(limit or 30), what)
                print(json.dumps({"step": step, "ok": True}))
            elif kind == "scale":
                b.send("Emulation.setDeviceMetricsOverride", {"width": 640, "height": 400,
                                                              "deviceScaleFactor": float(arg), "mobile": False})
                print(json.dumps({"step": step, "ok": True}))
            elif kind == "key":
                codes = {"Tab": ("Tab", 9, ""), "Enter": ("Enter", 13, "\r"), " ": ("Space", 32, " ")}
                code, vk, text = codes.get(arg, (arg, 0, arg))
                key = {"key": arg, "code": code, "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk}
                b.send("Input.dispatchKeyEvent", {"type": "keyDown", "text": text, **key})
                b.send("Input.dispatchKeyEvent", {"type": "keyUp", **key})
                print(json.dumps({"step": step, "focus": b.evaluate("document.activeElement ? document.activeElement.id : ''")}))
            elif kind == "shot":
                png = b.send("Page.captureScreenshot", {"format": "png"})["data"]
                with open(arg, "wb") as f:
                    f.write(base64.b64decode(png))
                print(json.dumps({"step": step, "file": arg}))
            else:
                fail("unknown step " + step)
        return 0
    finally:
        b.close()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
