"""End-to-end tests of the test bed's daemon fsd: its duties per connection, malformed,
truncated and hostile requests, children, SIGTERM, also in the middle of a forwarded transfer."""

import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fshosts  # noqa: E402

FSPROBE = os.path.join(fshosts.BIN_DIR, "fsprobe")
FSREQ = os.environ.get("FSREQ", "")
PLAIN = "/tmp/files/plain.txt"


def xdr_string(text):
    data = text.encode()
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def request(code=3, datetime=None, digest="Qxnotadigest", fs_from="alpha", obj=PLAIN):
    """The bytes of a Request, as the peers encode it."""
    now = int(time.time()) if datetime is None else datetime
    return (struct.pack(">ii", code, -1) + xdr_string("beta") + struct.pack(">i", now) +
            xdr_string(digest) + struct.pack(">i", 0) + xdr_string("1") + xdr_string(fs_from) +
            struct.pack(">i", 2) + xdr_string(obj) + xdr_string("") + struct.pack(">i", 0) +
            xdr_string(""))


def vm_kib(pid):
    """Virtual memory size of a process in KiB; 0 once it has ended."""
    try:
        with open("/proc/%s/status" % pid) as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class FsdTest(unittest.TestCase):
    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsd-"), ["alpha"])
        self.daemon_errors = b""
        self.alpha = self.net["alpha"]
        self.alpha.write(PLAIN, b"plain\n")
        self.net.start()

    def tearDown(self):
        if self.alpha.daemon is not None:
            self.assertEqual(self.net.stop(), {"alpha": 0})
        self.assertEqual(self.alpha.daemon_errors(), self.daemon_errors)

    def connect(self):
        return socket.create_connection((self.alpha.address, self.net.port), timeout=10)

    def exchange(self, data, shut=True):
        """Sends data, ends the sending side, returns everything the daemon sent back."""
        with self.connect() as s:
            s.sendall(data)
            if shut:
                s.shutdown(socket.SHUT_WR)
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
            return reply

    def probe(self):
        return self.alpha.run([FSPROBE, str(self.net.port), "alpha", "F", PLAIN]).out

    def children(self):
        return self.alpha.children()

    def test_refused_request_gets_final_response(self):
        cases = [
            ("wrong digest", request(), struct.pack(">ii", -20, 0)),
            ("out of date", request(datetime=12), struct.pack(">ii", -21, 0)),
        ]
        for name, data, reply in cases:
            with self.subTest(name):
                self.assertEqual(self.exchange(data), reply)

    def test_malformed_requests(self):
        whole = request()
        cases = [
            ("nothing", b""),
            ("garbage", b"\x01\x02\x03"),
            ("string of 2^31 bytes", whole[:8] + struct.pack(">I", 1 << 31) + b"abcd"),
            ("string of 2^32-1 bytes", whole[:8] + struct.pack(">I", 0xFFFFFFFF)),
        ] + [("cut after %d bytes" % n, whole[:n]) for n in range(4, len(whole), 4)]
        for name, data in cases:
            with self.subTest(name):
                self.assertEqual(self.exchange(data), b"")
        self.assertEqual(self.probe(), b"0\n")
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []), self.children())
        self.assertTrue(self.alpha.exists(PLAIN))

    def test_overlong_string_claim_ends_the_exchange_at_once(self):
        # Twelve bytes announce a sender's name of 0xFFFF0000 bytes, and the peer stays
        # connected: the child refuses the claim before it reserves anything for it.
        base = vm_kib(self.alpha.daemon.pid)
        grown, ended = 0, False
        with self.connect() as s:
            s.sendall(request()[:8] + struct.pack(">I", 0xFFFF0000))
            s.setblocking(False)
            deadline = time.monotonic() + 5
            while not ended and time.monotonic() < deadline:
                for child in self.children():
                    grown = max(grown, vm_kib(child) - base)
                try:
                    ended = s.recv(1) == b""
                except BlockingIOError:
                    time.sleep(0.02)
        self.assertLess(grown, 64 * 1024, "KiB more than the daemon")
        self.assertTrue(ended, "the child still holds the connection")
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []), self.children())
        self.assertEqual(self.probe(), b"0\n")

    def test_stalled_request_does_not_block_others(self):
        with self.connect() as stalled:
            stalled.sendall(request()[:10])
            self.assertEqual(self.probe(), b"0\n")
            self.assertTrue(fshosts.wait_for(lambda: len(self.children()) == 1))
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []))

    def test_sigterm_ends_children_in_service(self):
        with self.connect() as stalled:
            stalled.sendall(request()[:10])
            self.assertTrue(fshosts.wait_for(lambda: len(self.children()) == 1))
            child = self.children()[0]
            self.assertEqual(self.net.stop(), {"alpha": 0})
            self.assertFalse(os.path.exists("/proc/%s" % child))

    def test_ended_child_leaves_shared_sockets_alone(self):
        # The daemon's standard error is a socket that it shares with whoever started it; a
        # child told to end breaks off its own connections only.
        self.net.stop()
        ours, theirs = socket.socketpair()
        with ours, theirs:
            daemon = subprocess.Popen(
                self.alpha.command([fshosts.FSD, str(self.net.port), self.alpha.address]),
                env=self.alpha.env(), stdout=subprocess.PIPE, stderr=theirs,
                stdin=subprocess.DEVNULL)
            self.alpha.daemon = daemon
            self.assertTrue(daemon.stdout.readline().startswith(b"fsd: listening"))
            with self.connect() as stalled:
                stalled.sendall(request()[:10])
                self.assertTrue(fshosts.wait_for(lambda: len(self.children()) == 1))
                os.kill(int(self.children()[0]), signal.SIGTERM)
                self.assertTrue(fshosts.wait_for(lambda: self.children() == []))
            ours.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                ours.recv(1)
            self.assertEqual(self.net.stop(), {"alpha": 0})

    def test_no_zombies(self):
        for _ in range(20):
            self.assertEqual(self.probe(), b"0\n")
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []), self.children())

    def test_connections_beyond_the_limit_are_refused(self):
        stalled = []
        try:
            for _ in range(64):
                stalled.append(self.connect())
                stalled[-1].sendall(request()[:10])
            self.assertTrue(fshosts.wait_for(lambda: len(self.children()) == 64),
                            len(self.children()))
            with self.connect() as refused:
                self.assertEqual(refused.recv(1), b"")
        finally:
            for s in stalled:
                s.close()
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []), self.children())
        self.assertEqual(self.probe(), b"0\n")
        self.daemon_errors = b"fsd: 64 connections in service, one refused\n"

    def test_probes_of_fifos_answer_at_once(self):
        # A probe of a FIFO without a writer once held its child for good, and 64 of them
        # took the daemon out of service: 80 probes in rounds of 16 leave it serving.
        fifo = "/tmp/files/fifo"
        os.mkfifo(self.alpha.real(fifo))
        for _ in range(5):
            probe = [FSPROBE, str(self.net.port), "alpha", "F", fifo]
            outs = self.alpha.run_together([probe] * 16, timeout=10)
            self.assertEqual(outs, [b"0\n"] * 16)
        self.assertTrue(fshosts.wait_for(lambda: self.children() == []), self.children())
        self.assertEqual(self.probe(), b"0\n")

    def test_sigterm_during_a_local_copy_from_a_fifo(self):
        # The FIFO's writer stays silent: a copy that read it would wait for ever.
        fifo, target = "/tmp/files/fifo", "/tmp/store/target"
        os.mkfifo(self.alpha.real(fifo))
        writer = os.open(self.alpha.real(fifo), os.O_RDWR | os.O_NONBLOCK)
        try:
            proc = subprocess.Popen(
                self.alpha.command([FSREQ, "copy", str(self.net.port), "alpha", "2", fifo,
                                    "alpha", "2", target]),
                env=self.alpha.env(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            fshosts.wait_for(lambda: proc.poll() is not None, timeout=1)
            start = time.monotonic()
            self.alpha.daemon.send_signal(signal.SIGTERM)
            try:
                rc = self.alpha.daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                rc = None
            elapsed = time.monotonic() - start
            self.assertEqual(self.net.stop(), {"alpha": 0})
            out = proc.communicate(timeout=10)[0]
        finally:
            os.close(writer)
        self.assertEqual(rc, 0)
        self.assertLess(elapsed, 1.5)
        self.assertEqual(out, b"-10 -2\n")
        # Nothing was named, and nothing is when the writer has gone.
        time.sleep(0.2)
        self.assertEqual(self.alpha.files(), [fifo, PLAIN])

    def test_command_line(self):
        fsd = fshosts.FSD
        cases = [
            ("no arguments", [], b"Usage: fsd SERVICE [ADDRESS]\n"),
            ("three arguments", ["1", "127.0.0.1", "x"], b"Usage: fsd SERVICE [ADDRESS]\n"),
            ("unknown service", ["nosuchservice"], b"fsd: unknown service nosuchservice\n"),
            ("signed service", ["-1"], b"fsd: unknown service -1\n"),
            ("service after a blank", [" 1"], b"fsd: unknown service  1\n"),
            ("service of 65536", ["65536"], b"fsd: unknown service 65536\n"),
            ("unknown address", ["1", "nosuch"], b"fsd: unknown address nosuch\n"),
        ]
        for name, args, err in cases:
            with self.subTest(name):
                r = self.alpha.run([fsd, *args])
                self.assertEqual((r.rc, r.out, r.err), (1, b"", err))


class SilentServerTest(unittest.TestCase):
    """A copy from alpha to beta, whose server accepts the forwarded request and never answers.
    The daemon's idle limit, set to 2 s for the test, holds on that connection too."""

    IDLE = 2
    SRC = "/tmp/files/source.bin"

    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsdsilent-"), ["alpha", "beta"])
        with mock.patch.dict(os.environ, {"FSD_TEST_IDLE_SECONDS": str(self.IDLE)}):
            self.net.start(serving=["alpha"])
        self.addCleanup(self.net.stop)
        self.silent = socket.socket()
        self.addCleanup(self.silent.close)
        self.silent.bind((self.net["beta"].address, self.net.port))
        self.silent.listen(8)
        self.alpha = self.net["alpha"]
        self.alpha.write(self.SRC, b"data\n")

    def copy(self):
        return subprocess.Popen(
            self.alpha.command([FSREQ, "copy", str(self.net.port), "alpha", "2", self.SRC,
                                "beta", "2", "/tmp/store/target"]),
            env=self.alpha.env(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def test_forwarding_child_ends_after_the_idle_limit(self):
        for client_stays in [True, False]:
            with self.subTest(client_stays=client_stays):
                start = time.monotonic()
                proc = self.copy()
                try:
                    if client_stays:
                        out = proc.communicate(timeout=self.IDLE + 10)[0]
                        self.assertEqual(out, b"-30 -2\n")
                    else:
                        self.assertTrue(fshosts.wait_for(lambda: self.alpha.children() != []))
                        proc.kill()
                        proc.communicate()
                    self.assertTrue(fshosts.wait_for(lambda: self.alpha.children() == [],
                                                     timeout=self.IDLE + 10))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.communicate()
                self.assertGreater(time.monotonic() - start, self.IDLE - 0.5)
                self.assertIn("Cannot get response", self.alpha.trace())
        self.assertEqual(self.net.stop(), {"alpha": 0})
        self.assertEqual(self.alpha.files(), [self.SRC])
        self.assertEqual(self.alpha.daemon_errors(), b"")


def pending(pid, sig):
    """True when signal sig waits for the process to take it."""
    with open("/proc/%s/status" % pid) as f:
        masks = [int(line.split()[1], 16) for line in f
                 if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask & (1 << (sig - 1)) for mask in masks)


def settled(path, quiet=0.3, timeout=10.0):
    """True once the file at path has not grown for `quiet` seconds."""
    end = time.monotonic() + timeout
    size, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = os.path.getsize(path)
        if now != size:
            size, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
        time.sleep(0.05)
    return False


class StoppedForwardTest(unittest.TestCase):
    """The receiving daemon of a forwarded transfer is stopped: every peer sees the end."""

    SRC = "/tmp/files/source.bin"
    DST = "/tmp/store/target.bin"
    # More than the socket buffers of both ends hold, so that the sender waits for room.
    DATA = bytes(range(256)) * (32 * 4096)

    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsdstop-"), ["alpha", "beta"])
        self.net.start()
        self.addCleanup(self.net.stop)

    def test_peers_see_the_end_at_once(self):
        # A client on alpha copies to beta: alpha's child sends the file to beta's child. Beta's
        # child is held until the sender waits for room, then its daemon is told to end.
        alpha, beta = self.net["alpha"], self.net["beta"]
        alpha.write(self.SRC, self.DATA)
        proc = subprocess.Popen(
            alpha.command([FSREQ, "copy", str(self.net.port), "alpha", "2", self.SRC, "beta",
                           "2", self.DST]),
            env=alpha.env(), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            self.assertTrue(fshosts.wait_for(lambda: "pkt 1 sz 8192" in beta.trace()),
                            beta.trace())
            receiver = beta.children()[0]
            os.kill(int(receiver), signal.SIGSTOP)
            self.assertTrue(settled(alpha.real("/tmp/dbg")))
            beta.daemon.send_signal(signal.SIGTERM)
            self.assertTrue(fshosts.wait_for(lambda: pending(receiver, signal.SIGTERM)))
            os.kill(int(receiver), signal.SIGCONT)
            start = time.monotonic()
            out = proc.communicate(timeout=10)[0]
            self.assertLess(time.monotonic() - start, 5)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        self.assertEqual(out, b"-30 -2\n")
        self.assertEqual(self.net.stop(), {"alpha": 0, "beta": 0})
        self.assertIn("Cannot send file", alpha.trace())
        self.assertEqual(beta.files(), [])
        self.assertEqual(alpha.files(), [self.SRC])
        self.assertEqual(alpha.daemon_errors() + beta.daemon_errors(), b"")


if __name__ == "__main__":
    unittest.main()
