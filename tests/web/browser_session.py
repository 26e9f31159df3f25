#!/usr/bin/env python3
"""The console page in a real browser: `varnex --serve` on a pseudo-terminal that plays the
serial device, headless Chromium driven over its DevTools protocol. Usage:
browser_session.py VARNEX_EXECUTABLE. Exits 0 when every case passes."""
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import tty
import urllib.request

import websocket  # python3-websocket

VARNEX = sys.argv[1] if len(sys.argv) > 1 else "varnex"
WAIT = 60.0          # generous: the machine may be busy; nothing is timed
FIRST_SESSION_PORT = 23600   # this program's block of session ports


def wait_for(what, condition, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


class Device:
    """The master side of a pseudo-terminal; the program opens the slave as its serial port."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.received = b""

    def unplug(self):
        """The device goes away, as a USB adapter pulled out: the program's end hangs up."""
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None

    def read(self):
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            self.received += chunk
        return self.received

    def write(self, data):
        view = memoryview(data)
        while view:
            select.select([], [self.master], [], WAIT)
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                pass
            self.read()   # the program's writes to the device must not block it


class Server:
    """`varnex --serve` as a child process, its log collected from standard error."""

    def __init__(self, device_path, config_dir, extra):
        env = dict(os.environ, XDG_CONFIG_HOME=config_dir)
        env.pop("QT_QPA_PLATFORM", None)
        self.process = subprocess.Popen(
            [VARNEX, "--serve", "--device", device_path, "--share-port", "0",
             "--session-port", str(FIRST_SESSION_PORT), "--max-clients", "8",
             "--direct-port", "0", "--web-port", "0"] + extra,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        os.set_blocking(self.process.stderr.fileno(), False)
        self.log = ""
        announced = wait_for("the server's ports", lambda: re.search(r"直连端口(\d+).*网页端口(\d+)", self.read_log()))
        self.direct_port, self.web_port = int(announced.group(1)), int(announced.group(2))

    def read_log(self):
        try:
            chunk = self.process.stderr.read()
        except BlockingIOError:
            chunk = None
        if chunk:
            self.log += chunk.decode("utf-8", "replace")
        if self.process.poll() is not None and not chunk:
            os.set_blocking(self.process.stderr.fileno(), True)
            self.log += self.process.stderr.read().decode("utf-8", "replace")
            raise AssertionError("the server ended (status %d):\n%s" % (self.process.returncode, self.log))
        return self.log

    def url(self):
        return "http://127.0.0.1:%d/" % self.web_port

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Browser:
    """Headless Chromium and its DevTools connection; one page (tab) per open()."""

    def __init__(self, profile):
        self.process = subprocess.Popen(
            [shutil.which("chromium") or "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--remote-debugging-port=0", "--user-data-dir=" + profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        wait_for("Chromium's DevTools port", lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1)
        port = int(open(port_file).read().split("\n")[0])
        version = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/version" % port))
        self.socket = websocket.create_connection(version["webSocketDebuggerUrl"], timeout=WAIT)
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def open(self, url):
        target = self.call("Target.createTarget", {"url": url})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session)

    def freeze(self, frozen):
        """Stops (or lets go on) the whole browser, as a tab that hangs: it reads nothing more."""
        os.killpg(self.process.pid, signal.SIGSTOP if frozen else signal.SIGCONT)

    def close(self):
        os.killpg(self.process.pid, signal.SIGCONT)
        os.killpg(self.process.pid, signal.SIGKILL)   # the browser and its helpers
        self.process.wait()


class Page:
    def __init__(self, browser, session):
        self.browser, self.session = browser, session

    def evaluate(self, expression):
        result = self.browser.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                                   self.session)
        return result.get("result", {}).get("value")

    def state(self):
        return self.evaluate("document.getElementById('state') && document.getElementById('state').dataset.state")

    def state_text(self):
        return self.evaluate("document.getElementById('state').textContent") or ""

    def screen(self):
        text = self.evaluate("(document.querySelector('.xterm-rows') || {}).textContent") or ""
        return text.replace("\u00a0", " ")   # the terminal draws some blanks as no-break spaces

    def wait_state(self, state):
        wait_for("the page's state " + state, lambda: self.state() == state)

    def wait_screen(self, text):
        wait_for(repr(text) + " on the page", lambda: text in self.screen())

    def type(self, text):
        """Keys as a person types them, into the terminal's input."""
        self.evaluate("document.querySelector('.xterm-helper-textarea').focus()")
        for ch in text:
            if ch == "\r":
                for kind in ("rawKeyDown", "char", "keyUp"):
                    self.browser.call("Input.dispatchKeyEvent",
                                      {"type": kind, "key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13,
                                       "text": "\r" if kind == "char" else ""}, self.session)
            else:
                self.browser.call("Input.insertText", {"text": ch}, self.session)


class TelnetReader:
    """A client of the direct (telnet) port that reads all it can and keeps the data, less the
    telnet commands."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.socket.setblocking(False)
        self.raw = b""
        self.data = bytearray()

    def read(self):
        while True:
            try:
                chunk = self.socket.recv(1 << 20)
            except BlockingIOError:
                break
            if not chunk:
                raise AssertionError("the telnet client's session ended")
            self.raw += chunk
        self._decode()
        return self.data

    def _decode(self):
        raw, i = self.raw, 0
        while i < len(raw):
            byte = raw[i]
            if byte != 0xFF:
                start = i
                i = raw.find(b"\xff", i)
                i = len(raw) if i < 0 else i
                self.data += raw[start:i]
                continue
            if i + 1 >= len(raw):
                break
            command = raw[i + 1]
            if command == 0xFF:
                self.data.append(0xFF)
                i += 2
            elif 251 <= command <= 254:
                if i + 2 >= len(raw):
                    break
                i += 3
            elif command == 250:
                end = raw.find(b"\xff\xf0", i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.raw = raw[i:]


# --- the cases ---------------------------------------------------------------------------

def gbk(text):
    return text.encode("gbk")


def case_output_and_writer_keys(env):
    server = env.start([])
    page = env.browser.open(server.url())
    page.wait_state("writer")
    env.device.write(b"hello from the device " + gbk("你好") + b"\r\n")
    page.wait_screen("hello from the device")
    wait_for("你好 on the page", lambda: "你好" in page.screen().replace(" ", ""))
    page.type("show ver 好\r")
    wait_for("the typed keys at the device", lambda: b"show ver " + gbk("好") + b"\r" in env.device.read())
    server.stop()


def case_watcher_keys_go_nowhere(env):
    server = env.start(["--password-file", env.password_file])
    watcher = env.browser.open(server.url())
    watcher.wait_state("login")
    watcher.wait_screen("Password:")
    env.device.write(b"secret-before-login\r\n")
    watcher.type("look-only\r")
    watcher.wait_state("watcher")
    assert "Read-only" in watcher.state_text(), watcher.state_text()
    env.device.write(b"after login\r\n")
    watcher.wait_screen("after login")
    assert "secret-before-login" not in watcher.screen()
    watcher.type("watcher-typed")
    writer = env.browser.open(server.url())
    writer.wait_state("login")
    writer.type("lab-rw\r")
    writer.wait_state("writer")
    writer.type("writer-typed")
    wait_for("the writer's keys at the device", lambda: b"writer-typed" in env.device.read())
    assert b"watcher-typed" not in env.device.read(), env.device.read()
    assert b"look-only" not in env.device.read() and b"lab-rw" not in env.device.read()
    server.stop()


def case_wrong_password_is_refused(env):
    server = env.start(["--password-file", env.password_file])
    page = env.browser.open(server.url())
    page.wait_state("login")
    for _ in range(3):
        page.type("not-it\r")
    page.wait_state("closed")
    assert "Wrong password." in page.screen(), page.screen()
    wait_for("the refusal in the log", lambda: "密码错误3次" in server.read_log())
    assert b"not-it" not in env.device.read()
    server.stop()


def case_stuck_tab_is_ended_alone(env):
    server = env.start([])
    page = env.browser.open(server.url())
    page.wait_state("writer")
    reader = TelnetReader(server.direct_port)
    wait_for("the telnet client's session", lambda: server.read_log().count("已连接") >= 2)
    env.browser.freeze(True)
    try:
        line = 0
        deadline = time.monotonic() + 3 * WAIT
        # Numbered lines until the server ends the tab's session; the reader keeps reading.
        while "接收跟不上" not in server.read_log():
            assert time.monotonic() < deadline, "the stuck tab's session was never ended"
            block = b"".join(b"%09d 0123456789abcdefghijklmnopqrstuvwxyz\r\n" % n for n in range(line, line + 2000))
            line += 2000
            env.device.write(block)
            reader.read()
        env.device.write(b"END-OF-FLOOD\r\n")
        wait_for("the end of the flood at the telnet client", lambda: b"END-OF-FLOOD" in reader.read())
    finally:
        env.browser.freeze(False)
    lines = bytes(reader.data).split(b"\r\n")
    numbered = [l for l in lines if re.fullmatch(rb"\d{9} 0123456789abcdefghijklmnopqrstuvwxyz", l)]
    assert len(numbered) == line, "the telnet client got %d of %d lines" % (len(numbered), line)
    assert all(int(l[:9]) == n for n, l in enumerate(numbered)), "lines out of order"
    assert server.read_log().count("接收跟不上") == 1, server.read_log()
    page.wait_state("closed")
    server.stop()


def case_late_joiner_sees_the_screen(env):
    server = env.start(["--replay-screen"])
    env.device.write(b"\x1b[2J\x1b[5;10Hdrawn before the page came")
    wait_for("the device's output to be taken", lambda: not select.select([env.device.slave], [], [], 0)[0])
    page = env.browser.open(server.url())
    page.wait_state("writer")
    page.wait_screen("drawn before the page came")
    row = page.evaluate("document.querySelectorAll('.xterm-rows > div')[4].textContent")
    assert row.replace("\u00a0", " ").startswith(" " * 9 + "drawn before the page came"), repr(row)
    server.stop()


def case_console_loss_is_shown(env):
    link = os.path.join(env.folder, "console")   # the device's name, as a by-id link is
    os.symlink(env.device.path, link)
    server = env.start([], device_path=link)
    page = env.browser.open(server.url())
    page.wait_state("writer")
    away = "document.getElementById('state').classList.contains('away')"
    env.device.unplug()
    wait_for("the page to show the console gone", lambda: page.evaluate(away))
    assert "The console is gone" in page.state_text(), page.state_text()
    replacement = Device()
    os.remove(link)
    os.symlink(replacement.path, link)
    wait_for("the page to show the console back", lambda: not page.evaluate(away))
    replacement.write(b"back again\r\n")
    page.wait_screen("back again")
    page.wait_state("writer")
    server.stop()
    replacement.unplug()


def case_http_answers_only_its_paths(env):
    server = env.start([])
    with urllib.request.urlopen(server.url()) as reply:
        policy = reply.headers["Content-Security-Policy"]
        assert "script-src 'self'" in policy and "'unsafe-eval'" not in policy, policy
        assert reply.headers["Content-Type"].startswith("text/html")
        assert reply.headers["Cache-Control"] == "no-store"
    for path in ("nothing-here", "../etc/passwd", "ws"):
        try:
            urllib.request.urlopen(server.url() + path)
            raise AssertionError("/%s was answered" % path)
        except urllib.error.HTTPError as error:
            assert error.code == 404, (path, error.code)
    try:
        urllib.request.urlopen(urllib.request.Request(server.url(), data=b"x", method="POST"))
        raise AssertionError("POST was answered")
    except urllib.error.HTTPError as error:
        assert error.code == 405, error.code
    server.stop()


class Environment:
    def __init__(self, folder):
        self.folder = folder
        config = os.path.join(folder, "config", "Varnex")
        os.makedirs(config)
        with open(os.path.join(config, "Settings.conf"), "w") as settings:
            settings.write("[General]\nTerminalEncoding=GBK\n")
        self.password_file = os.path.join(folder, "passwords")
        with open(self.password_file, "w") as passwords:
            passwords.write("writer lab-rw\nwatcher look-only\n")
        os.chmod(self.password_file, 0o600)
        self.device = Device()
        self.browser = Browser(os.path.join(folder, "profile"))
        self.servers = []

    def start(self, extra, device_path=None):
        server = Server(device_path or self.device.path, os.path.join(self.folder, "config"), extra)
        self.servers.append(server)
        return server

    def close(self):
        for server in self.servers:
            if server.process.poll() is None:
                server.process.kill()
                server.process.wait()
        self.browser.close()
        if self.device.master is not None:
            self.device.unplug()


def main():
    cases = [case_http_answers_only_its_paths, case_output_and_writer_keys, case_late_joiner_sees_the_screen,
             case_watcher_keys_go_nowhere, case_wrong_password_is_refused, case_console_loss_is_shown,
             case_stuck_tab_is_ended_alone]
    chosen = [c for c in cases if len(sys.argv) < 3 or c.__name__ in sys.argv[2:]]
    failed = 0
    for case in chosen:
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
            env = Environment(folder)
            try:
                case(env)
                print("PASS", case.__name__, flush=True)
            except Exception:
                failed += 1
                print("FAIL", case.__name__, flush=True)
                traceback.print_exc()
                for server in env.servers:
                    print("--- server log ---\n" + server.log, flush=True)
            finally:
                env.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
