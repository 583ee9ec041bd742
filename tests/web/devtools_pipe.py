#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts a browser with --remote-debugging-pipe, opens URL in it and prints
the text of the page's #result element once the page has written it.
Exits 1 when the browser gives no result within TIMEOUT seconds or dies.
  devtools_pipe.py TIMEOUT LOG URL BROWSER [FLAG...]
"""
import fcntl
import json
import os
import select
import signal
import subprocess
import sys
import time

READ_RESULT = "document.getElementById('result')?.textContent ?? ''"


class Failed(Exception):
    pass


class Devtools:
    """DevTools protocol over the browser's fds 3 and 4: JSON messages, each
    ended by a NUL byte."""

    def __init__(self, to_browser, from_browser, deadline):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.deadline = deadline
        self.pending = b""
        self.last_id = 0

    def call(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                data = data[os.write(self.to_browser, data):]
        except BrokenPipeError:
            raise Failed("the browser closed its end of the pipe")
        return self.reply(self.last_id)

    def result(self, method, params=None, session=None):
        answer = self.call(method, params, session)
        if "result" not in answer:
            raise Failed(f"{method}: {answer.get('error', answer)}")
        return answer["result"]

    def reply(self, wanted):
        while True:
            while b"\0" in self.pending:
                raw, self.pending = self.pending.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("id") == wanted:
                    return message
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failed("the browser closed its end of the pipe")
            self.pending += chunk


def start_browser(command, log):
    to_r, to_w = os.pipe()
    from_r, from_w = os.pipe()

    def onto_3_and_4():
        # Out of the way first, so that neither end lands on the other's number.
        commands = fcntl.fcntl(to_r, fcntl.F_DUPFD, 10)
        replies = fcntl.fcntl(from_w, fcntl.F_DUPFD, 10)
        os.dup2(commands, 3)
        os.dup2(replies, 4)

    # A session of its own, so that its renderer and GPU processes go with it.
    browser = subprocess.Popen(command + ["--remote-debugging-pipe", "about:blank"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               preexec_fn=onto_3_and_4, pass_fds=(3, 4), start_new_session=True)
    os.close(to_r)
    os.close(from_w)
    return browser, to_w, from_r


def stop_browser(browser):
    # The whole session: the browser's own helpers may outlive it otherwise.
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(browser.pid, sig)
        except ProcessLookupError:
            break
        try:
            browser.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    browser.wait()


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    timeout, log_path, url, *command = sys.argv[1:]
    deadline = time.monotonic() + float(timeout)
    # A stopped test stops the browser too (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    with open(log_path, "ab") as log:
        browser, to_browser, from_browser = start_browser(command, log)
    devtools = Devtools(to_browser, from_browser, deadline)
    try:
        target = devtools.result("Target.createTarget", {"url": url})["targetId"]
        session = devtools.result("Target.attachToTarget", {
            "targetId": target,
            "flatten": True
        })["sessionId"]
        # Asked again and again rather than awaited: an evaluation made while
        # the page is still being loaded is lost with the old document.
        while True:
            answer = devtools.call("Runtime.evaluate", {
                "expression": READ_RESULT,
                "returnByValue": True
            }, session)
            text = answer.get("result", {}).get("result", {}).get("value")
            if text:
                print(json.dumps(json.loads(text)))
                return 0
            if time.monotonic() + 0.2 >= deadline:
                raise TimeoutError
            time.sleep(0.2)
    except TimeoutError:
        print(f"devtools_pipe: no result from {url} within {timeout} s", file=sys.stderr)
    except Failed as e:
        code = browser.poll()
        print(f"devtools_pipe: {e}" + (f" (it exited with {code})" if code is not None else ""),
              file=sys.stderr)
    finally:
        stop_browser(browser)
    return 1


if __name__ == "__main__":
    sys.exit(main())
