#!/usr/bin/python3
"""A local SMTP server for tests: listens on 127.0.0.1, prints its port, and writes every
mail it takes to OUT/mail-N.txt: lines "MAIL FROM: ...", "RCPT TO: ..." (one per recipient),
"HELO: ...", "LOGIN: mechanism user password" (when one was given), an empty line, then the
message as received.

--auth USER:PASSWORD  offers AUTH LOGIN (and PLAIN) and takes only this login
--plain-only          offers AUTH, but only PLAIN (no LOGIN)
--tls CERT KEY        offers STARTTLS with this certificate
--refuse ADDRESS      answers 550 to the recipient ADDRESS (may be given more than once)
Without --auth or --plain-only it offers no authentication.

OUT/session.log records, mail or not, one line per event: "CONNECT" for each connection,
"LOGIN: mechanism user password" for each login given, "REFUSED: address" for each
recipient refused."""
import argparse
import logging
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Events:
    """OUT/session.log, written as things happen."""

    def __init__(self, out):
        self.path = os.path.join(out, "session.log")
        self.lock = threading.Lock()
        self.recording = False  # the controller's own trial connection is not recorded

    def write(self, line):
        if not self.recording:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(line + "\n")


class RecordingController(Controller):
    def __init__(self, events, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.events = events

    def factory(self):
        self.events.write("CONNECT")
        return super().factory()


class Handler:
    def __init__(self, out, events, refuse):
        self.out = out
        self.events = events
        self.refuse = set(refuse)
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse:
            self.events.write("REFUSED: " + address)
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        login = getattr(session, "reelkeep_login", None)
        lines = ["MAIL FROM: " + envelope.mail_from]
        lines += ["RCPT TO: " + r for r in envelope.rcpt_tos]
        lines.append("HELO: " + str(session.host_name))
        if login:
            lines.append("LOGIN: " + " ".join(login))
        path = os.path.join(self.out, "mail-%d.txt" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(("\n".join(lines) + "\n\n").encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--auth")
    parser.add_argument("--plain-only", action="store_true")
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()
    # A refused handshake is what some tests want; its traceback is noise.
    logging.disable(logging.CRITICAL)

    user, password = (args.auth.split(":", 1) if args.auth else (None, None))
    events = Events(args.out)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode()
        given = auth_data.password.decode()
        session.reelkeep_login = [mechanism, login, given]
        events.write("LOGIN: " + " ".join(session.reelkeep_login))
        return AuthResult(success=(login == user and given == password), handled=False)

    options = {}
    if args.auth or args.plain_only:
        options = dict(authenticator=authenticator, auth_require_tls=False,
                       auth_required=False)
        if args.plain_only:
            options["auth_exclude_mechanism"] = ["LOGIN"]
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*args.tls)
        options["tls_context"] = context
    port = free_port()
    controller = RecordingController(events, Handler(args.out, events, args.refuse),
                                     hostname="127.0.0.1", port=port, server_kwargs=options)
    controller.start()
    events.recording = True
    print(port, flush=True)
    # Every mail is in place before its 250: nothing is lost by ending at once.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    # Ends with the test: stdin closes when the test's end of the pipe goes away.
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
