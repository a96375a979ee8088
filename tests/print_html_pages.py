# Prints web pages to PDF in one start of headless Chromium, as a browser's print does it (the
# page's own size and margins): the arguments are a profile folder, then pairs of a page's URL and
# the PDF to write. Chromium is driven through its DevTools pipe (file descriptors 3 and 4), which
# needs nothing beyond Python's own library.
import base64
import json
import os
import subprocess
import sys


def main():
    profile, pairs = sys.argv[1], sys.argv[2:]
    to_chromium, from_chromium = os.pipe(), os.pipe()

    def pipes_as_3_and_4():
        reading, writing = os.dup(to_chromium[0]), os.dup(from_chromium[1])
        os.dup2(reading, 3)
        os.dup2(writing, 4)

    chromium = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
         "--user-data-dir=" + profile, "about:blank"],
        preexec_fn=pipes_as_3_and_4, close_fds=False, stdout=subprocess.DEVNULL)
    os.close(to_chromium[0])
    os.close(from_chromium[1])
    commands = os.fdopen(to_chromium[1], "wb", buffering=0)
    answers = os.fdopen(from_chromium[0], "rb", buffering=0)
    pending = b""
    last_id = 0

    def send(method, params=None, session=None):
        nonlocal last_id
        last_id += 1
        message = {"id": last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        commands.write(json.dumps(message).encode() + b"\0")
        return last_id

    def receive():
        nonlocal pending
        while b"\0" not in pending:
            piece = answers.read(1 << 20)
            if not piece:
                sys.exit("chromium ended before it printed every page")
            pending += piece
        message, pending = pending.split(b"\0", 1)
        return json.loads(message)

    def result(command):
        while True:
            message = receive()
            if message.get("id") == command:
                if "error" in message:
                    sys.exit("chromium: " + json.dumps(message["error"]))
                return message["result"]

    def event(name, session):
        while True:
            message = receive()
            if message.get("method") == name and message.get("sessionId") == session:
                return message

    for url, pdf in zip(pairs[0::2], pairs[1::2]):
        target = result(send("Target.createTarget", {"url": "about:blank"}))["targetId"]
        session = result(send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        result(send("Page.enable", session=session))
        send("Page.navigate", {"url": url}, session)
        event("Page.loadEventFired", session)
        printed = result(send("Page.printToPDF", {"preferCSSPageSize": True}, session))
        with open(pdf, "wb") as out:
            out.write(base64.b64decode(printed["data"]))
        result(send("Target.closeTarget", {"targetId": target}))
    send("Browser.close")
    chromium.wait(timeout=30)


main()
