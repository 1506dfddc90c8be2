"""End-to-end tests of request routing: copies and moves between test hosts, each with its own
daemon, driven by the test client fsreq on one of the hosts."""

import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fshosts  # noqa: E402

FSREQ = os.environ.get("FSREQ", "")
FSPROBE = os.path.join(fshosts.BIN_DIR, "fsprobe")
FSDROP = os.path.join(fshosts.BIN_DIR, "fsdrop")
COPY, MOVE, EXISTS, DELETE = 1, 2, 3, 4
COOKIE, PATH, LIST = 1, 2, 3
FSRECVFROMME = 20

SRC = "/tmp/files/source.bin"
DST = "/tmp/store/target.bin"
# Three packets: two full ones and a short one.
DATA = random.Random(11).randbytes(2 * 8192 + 1234)

# How a copy or move from alpha to beta is requested:
# (id, client host, server contacted or None for the client operation's own choice,
#  the rows each host's trace shows)
ROUTES = [
    ("requested on source host", "alpha", None, {"alpha": "CASE 4", "beta": "CASE 5"}),
    ("requested on target host", "beta", None, {"beta": "CASE 2", "alpha": "CASE 3"}),
    ("requested on third host", "gamma", None, {"alpha": "CASE 4", "beta": "CASE 5"}),
    ("through a server holding neither end", "gamma", "gamma",
     {"gamma": "CASE 1", "beta": "CASE 2", "alpha": "CASE 3"}),
]

# (id, source type, source object, its file on alpha, target type, target object, its file)
OBJECTS = [
    ("path to path", PATH, SRC, SRC, PATH, DST, DST),
    ("cookie to cookie", COOKIE, "ABC", "/tmp/root2/dab/fc", COOKIE, "ABCDE", "/tmp/root3/dab/dcd/fe"),
    ("path to cookie", PATH, SRC, SRC, COOKIE, "AB", "/tmp/root2/fab"),
]


class RoutingTest(fshosts.dmstest.TestCase):
    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsroute-"),
                               ["alpha", "beta", "gamma"])
        self.net.start()
        self.digests = []
        self.addCleanup(self.stop)

    def stop(self):
        self.assertEqual(self.net.stop(), {"alpha": 0, "beta": 0, "gamma": 0})
        for name, host in self.net.hosts.items():
            self.assertEqual(host.daemon_errors(), b"", name)
            for digest in self.digests:
                self.assertNotIn(digest, host.trace(), "digest in %s's trace" % name)

    def reset(self):
        for host in self.net.hosts.values():
            for path in host.files():
                os.remove(host.real(path))
            open(host.real("/tmp/dbg"), "w").close()

    def fsreq(self, client, *args):
        r = self.net[client].run([FSREQ, *map(str, args)])
        self.assertEqual(r.rc, 0, r)
        for line in r.err.decode().splitlines():
            if line.startswith("digest ") and len(line) > len("digest "):
                self.digests.append(line[len("digest "):])
        return r.out.decode().split()

    @staticmethod
    def within_one_second(run):
        """run()'s result from a run that began and ended in one second of the clock, so that
        a request stamped `age` seconds off is exactly that far off when its server checks it;
        a run across the start of a second is repeated, ten times at the most."""
        for _ in range(10):
            start = int(time.time())
            result = run()
            if int(time.time()) == start:
                break
        return result

    def request(self, op, client, server, obj_from, obj_to, fs_from="alpha", fs_to="beta"):
        """Runs one copy or move; returns [status] or [status, size] as texts."""
        port = self.net.port
        if server is None:
            return self.fsreq(client, "copy" if op == COPY else "move", port, fs_from,
                              *obj_from, fs_to, *obj_to)
        return self.fsreq(client, "send", server, 0, "good", op, port, fs_from, *obj_from,
                          fs_to, *obj_to)

    def assert_rows(self, rows):
        for name, host in self.net.hosts.items():
            shown = re.findall(r"(OPTIMISATION|CASE \d)$", host.trace(), re.M)
            self.assertEqual(shown, [rows[name]] if name in rows else [], name)

    def assert_files(self, expected):
        """expected: {host: {path: bytes}}; every other host holds no file at all."""
        for name, host in self.net.hosts.items():
            want = expected.get(name, {})
            self.assertEqual(host.files(), sorted(want), name)
            for path, data in want.items():
                self.assertBytes(data, host.read(path))

    def test_copy_chains(self):
        for route, client, server, rows in ROUTES:
            for name, tfrom, ofrom, ffrom, tto, oto, fto in OBJECTS:
                with self.subTest(route, objects=name):
                    self.reset()
                    self.net["alpha"].write(ffrom, DATA)
                    out = self.request(COPY, client, server, (tfrom, ofrom), (tto, oto))
                    self.assertEqual(out[0], "0")
                    if server is None:
                        self.assertEqual(out[1], str(len(DATA)))
                    self.assert_rows(rows)
                    self.assert_files({"alpha": {ffrom: DATA}, "beta": {fto: DATA}})
                    # The file travels between the two ends only.
                    self.assertNotIn(" pkt ", self.net["gamma"].trace())

    def test_move_chains(self):
        for route, client, server, rows in ROUTES:
            with self.subTest(route):
                self.reset()
                self.net["alpha"].write(SRC, DATA)
                out = self.request(MOVE, client, server, (PATH, SRC), (PATH, DST))
                self.assertEqual(out, ["0"] if server is None else ["0", str(len(DATA))])
                self.assert_files({"beta": {DST: DATA}})

    def test_failed_chains_leave_nothing(self):
        cases = [
            # (id, op, source on alpha, target on beta before, status)
            ("missing source", COPY, None, None, "-10"),
            ("existing target", COPY, DATA, b"old target", "-11"),
            ("move missing source", MOVE, None, None, "-10"),
            ("move onto existing target", MOVE, DATA, b"old target", "-11"),
        ]
        for route, client, server, _ in ROUTES:
            for name, op, source, target, status in cases:
                with self.subTest(route, case=name):
                    self.reset()
                    expected = {}
                    if source is not None:
                        self.net["alpha"].write(SRC, source)
                        expected["alpha"] = {SRC: source}
                    if target is not None:
                        self.net["beta"].write(DST, target)
                        expected["beta"] = {DST: target}
                    out = self.request(op, client, server, (PATH, SRC), (PATH, DST))
                    self.assertEqual(out[0], status)
                    self.assert_files(expected)

    def test_sources_that_are_no_stored_file(self):
        # Only a regular file is a source: a FIFO, a device or a folder is none (-10); a
        # source that cannot be told (a link to itself) is a resource error (-50). Nothing is
        # waited for, nothing is stored, the source stays.
        def fifo(real):
            os.mkfifo(real)

        def folder(real):
            os.mkdir(real)

        def loop(real):
            os.symlink(os.path.basename(real), real)

        cases = [
            # (id, op, source object, how it is made on alpha, status)
            ("FIFO", COPY, SRC, fifo, "-10"),
            ("move of a FIFO", MOVE, SRC, fifo, "-10"),
            ("folder", COPY, SRC, folder, "-10"),
            ("device", COPY, "/dev/null", None, "-10"),
            ("link to itself", COPY, SRC, loop, "-50"),
            ("move of a link to itself", MOVE, SRC, loop, "-50"),
        ]
        local = ("within the source host", "alpha", None, {"alpha": "OPTIMISATION"})
        for route, client, server, _ in ROUTES + [local]:
            fs_to = "alpha" if route == local[0] else "beta"
            for name, op, source, make, status in cases:
                with self.subTest(route, case=name):
                    self.reset()
                    if make is not None:
                        make(self.net["alpha"].real(source))
                    before = self.net["alpha"].files()
                    try:
                        out = self.request(op, client, server, (PATH, source), (PATH, DST),
                                           fs_to=fs_to)
                    finally:
                        if make is folder:
                            os.rmdir(self.net["alpha"].real(source))
                    self.assertEqual(out[0], status)
                    self.assertEqual(self.net["alpha"].files(), before)
                    for other in ("beta", "gamma"):
                        self.assertEqual(self.net[other].files(), [], other)

    def test_source_server_keeps_a_moved_source(self):
        # Asked by the target's side (CASE 3), the source's server cannot learn whether the
        # target was stored, so it never removes the source itself.
        self.net["alpha"].write(SRC, DATA)
        out = self.fsreq("beta", "send", "alpha", 0, "good", MOVE, self.net.port, "alpha", PATH,
                         SRC, "beta", PATH, DST)
        self.assertEqual(out[0], "-30")
        self.assert_rows({"alpha": "CASE 3"})
        self.assert_files({"alpha": {SRC: DATA}})

    def test_copy_size_left_alone_on_failure(self):
        out = self.request(COPY, "alpha", None, (PATH, SRC), (PATH, DST))
        self.assertEqual(out, ["-10", "-2"])

    def test_optimisation(self):
        cases = [
            ("other letter case", COPY, "ALPHA", "alpha", "0"),
            ("short and full name", COPY, "alpha", "Alpha.dms.test", "0"),
            ("move", MOVE, "alpha.DMS.test", "alpha", "0"),
        ]
        for name, op, fs_from, fs_to, status in cases:
            with self.subTest(name):
                self.reset()
                self.net["alpha"].write(SRC, DATA)
                out = self.request(op, "alpha", None, (PATH, SRC), (PATH, DST), fs_from, fs_to)
                self.assertEqual(out[0], status)
                if op == COPY:
                    self.assertEqual(out[1], str(len(DATA)))
                self.assert_rows({"alpha": "OPTIMISATION"})
                files = {DST: DATA} if op == MOVE else {SRC: DATA, DST: DATA}
                self.assert_files({"alpha": files})

    def test_optimisation_existing_target(self):
        self.net["alpha"].write(SRC, DATA)
        self.net["alpha"].write(DST, b"keep me")
        out = self.request(COPY, "alpha", None, (PATH, SRC), (PATH, DST), "alpha", "ALPHA")
        self.assertEqual(out[0], "-11")
        self.assert_files({"alpha": {SRC: DATA, DST: b"keep me"}})

    def test_cookie_list_as_source(self):
        listing = b"A\nABC\n"
        for route, client, server, _ in ROUTES:
            for name, target, status in [("copied", None, "0"), ("refused", b"old", "-11")]:
                with self.subTest(route, case=name):
                    self.reset()
                    alpha_files = {"/tmp/root1/fa": b"a", "/tmp/root2/dab/fc": b"abc"}
                    for path, data in alpha_files.items():
                        self.net["alpha"].write(path, data)
                    if target is not None:
                        self.net["beta"].write(DST, target)
                    out = self.request(COPY, client, server, (LIST, ""), (PATH, DST))
                    self.assertEqual(out[0], status)
                    beta = {DST: listing if target is None else target}
                    # No cookie.lst stays in alpha's TempDir.
                    self.assert_files({"alpha": alpha_files, "beta": beta})

    def test_lists_at_the_same_time(self):
        # Each list request has a list of its own: none truncates or removes another's.
        alpha = self.net["alpha"]
        cookies = {"/tmp/root1/fa": "A", "/tmp/root2/dab/fc": "ABC", "/tmp/root3/fb": "B"}
        for path in cookies:
            alpha.write(path, b"x")
        listing = "".join(sorted(c + "\n" for c in cookies.values())).encode()
        count = 24
        outs = alpha.run_together(
            [[FSREQ, "copy", str(self.net.port), "alpha", str(LIST), "", "alpha", str(PATH),
              "/tmp/store/list%d" % n] for n in range(count)])
        self.assertEqual(outs, [b"0 %d\n" % len(listing)] * count)
        for n in range(count):
            got = alpha.read("/tmp/store/list%d" % n)
            self.assertEqual(b"".join(sorted(got.splitlines(keepends=True))), listing, n)
        # No list stays in TempDir.
        self.assertEqual(os.listdir(alpha.real("/tmp/temp")), [])

    def test_cookie_list_named_as_target(self):
        # Only a hand-made request names the list as a target; the list that the server
        # generates for it does not stay behind.
        cases = [
            # (id, request code, source host, status)
            ("copy within the host", COPY, "alpha", "-11"),
            ("copy from the requester", COPY, "beta", "-11"),
            ("request code 5", 5, "alpha", "0"),
        ]
        for name, code, fs_from, status in cases:
            with self.subTest(name):
                self.reset()
                self.net["alpha"].write(SRC, DATA)
                out = self.fsreq("beta", "send", "alpha", 0, "good", code, self.net.port,
                                 fs_from, PATH, SRC, "alpha", LIST, "")
                self.assertEqual(out[0], status)
                self.assert_files({"alpha": {SRC: DATA}})

    def test_broken_transfer(self):
        # A requester that claims to hold the source sends two packets of a longer file.
        beta = self.net["beta"]
        out = self.fsreq("alpha", "sendpart", "beta", 2, self.net.port, "alpha", PATH, SRC,
                         "beta", PATH, DST)
        self.assertEqual(out, ["10"])
        self.assertTrue(fshosts.wait_for(
            lambda: "<Exit handle_request: res->stat=-30" in beta.trace()), beta.trace())
        self.assert_files({})

    def test_refusals_touch_nothing(self):
        cases = [
            # (id, age in seconds, digest, status)
            ("an hour old", 3600, "good", "-21"),
            ("an hour ahead", -3600, "good", "-21"),
            ("from 1970", "epoch", "good", "-21"),
            ("digest with one letter in other case", 0, "case", "-20"),
            ("no digest", 0, "empty", "-20"),
        ]
        port = self.net.port
        for name, age, digest, status in cases:
            for op in (DELETE, COPY):
                with self.subTest(name, op=op):
                    if age == "epoch":
                        age = int(time.time())
                    to = ("alpha", PATH, "/tmp/files/copy") if op == COPY else ("", 0, "")

                    def run():
                        self.reset()
                        self.net["alpha"].write(SRC, DATA)
                        self.net["alpha"].write(DST, b"old")
                        return self.fsreq("beta", "send", "alpha", age, digest, op, port,
                                          "alpha", PATH, SRC, *to)

                    out = self.within_one_second(run)
                    self.assertEqual(out[0], status)
                    self.assert_files({"alpha": {SRC: DATA, DST: b"old"}})
                    self.assertNotIn("curr_host", self.net["alpha"].trace())

    def test_window_edge_served(self):
        for age in (3599, -3599):
            with self.subTest(age=age):
                def run():
                    self.reset()
                    self.net["alpha"].write(SRC, DATA)
                    return self.fsreq("beta", "send", "alpha", age, "good", EXISTS,
                                      self.net.port, "alpha", PATH, SRC, "", 0, "")

                out = self.within_one_second(run)
                self.assertEqual(out[0], "0")

    def test_exists_and_delete_forwarded(self):
        # A server that does not hold the object forwards the request to the one that does.
        self.net["alpha"].write(SRC, DATA)
        port = self.net.port
        steps = [(EXISTS, "0"), (DELETE, "0"), (EXISTS, "-10"), (DELETE, "-10")]
        for op, status in steps:
            out = self.fsreq("gamma", "send", "gamma", 0, "good", op, port, "alpha", PATH, SRC,
                             "", 0, "")
            self.assertEqual(out[0], status)
        self.assertIn("Remote Request", self.net["gamma"].trace())
        self.assert_files({})

    def test_unknown_request_code(self):
        self.net["alpha"].write(SRC, DATA)
        out = self.fsreq("beta", "send", "alpha", 0, "good", 5, self.net.port, "alpha", PATH,
                         SRC, "beta", PATH, DST)
        self.assertEqual(out, ["0", "0"])
        self.assert_rows({})
        self.assert_files({"alpha": {SRC: DATA}})


class NamedOtherwiseTest(unittest.TestCase):
    """A request whose end names the server by a name that is not its own is not forwarded:
    every forward would come back to the same server."""

    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        # alpha's own address is 127.0.0.1, so localhost and 127.0.0.1 lead to its daemon.
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsnamed-"), ["alpha"],
                               {"alpha": ["otheralpha"]}, {"alpha": "127.0.0.1"})
        self.net.start()
        self.alpha = self.net["alpha"]
        self.addCleanup(self.stop)

    def stop(self):
        self.assertEqual(self.net.stop(), {"alpha": 0})
        self.assertEqual(self.alpha.daemon_errors(), b"")

    def test_refused_at_once(self):
        port = str(self.net.port)
        cases = [
            # (id, client program and arguments, its output)
            ("probe of localhost", [FSPROBE, port, "localhost", "F", SRC], b"-40\n"),
            ("drop on 127.0.0.1", [FSDROP, port, "127.0.0.1", "F", SRC], b"-40\n"),
            ("probe of an alias", [FSPROBE, port, "otheralpha", "F", SRC], b"-40\n"),
            ("copy to localhost", [FSREQ, "copy", port, "alpha", PATH, SRC, "localhost", PATH,
                                   DST], b"-40 -2\n"),
            ("move from 127.0.0.1", [FSREQ, "move", port, "127.0.0.1", PATH, SRC, "alpha", PATH,
                                     DST], b"-40\n"),
        ]
        for name, argv, out in cases:
            with self.subTest(name):
                open(self.alpha.real("/tmp/dbg"), "w").close()
                self.alpha.write(SRC, DATA)
                r = self.alpha.run([str(a) for a in argv])
                self.assertEqual(r.out, out, r)
                # Served once, never forwarded, nothing touched.
                self.assertEqual(self.alpha.trace().count(">handle_request:"), 1)
                self.assertEqual(self.alpha.files(), [SRC])
                self.assertEqual(self.alpha.read(SRC), DATA)
                probe = self.alpha.run([FSPROBE, port, "alpha", "F", SRC])
                self.assertEqual(probe.out, b"0\n", probe)
                self.assertTrue(fshosts.wait_for(lambda: self.alpha.children() == []),
                                self.alpha.children())


def be32(*values):
    return b"".join(struct.pack(">i", v) for v in values)


def packet(seq, count, data):
    return be32(seq, count, len(data)) + data + b"\0" * (-len(data) % 4)


class FakeSource:
    """Plays the source's server on alpha's address: takes one connection, reads what comes
    in for a moment, then sends `reply` and ends the connection; with `hold`, only once the
    peer has ended it (or after 20 seconds)."""

    def __init__(self, address, port, reply, hold=False):
        self.reply, self.hold = reply, hold
        self.listener = socket.create_server((address, port))
        self.listener.settimeout(20)
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(2)
            try:
                conn.recv(65536)
            except OSError:
                pass
            conn.sendall(self.reply)
            if self.hold:
                conn.settimeout(20)
                try:
                    while conn.recv(65536):
                        pass
                except OSError:
                    pass

    def close(self):
        self.thread.join(timeout=30)
        self.listener.close()


class BrokenSenderTest(unittest.TestCase):
    """The target's server receives a transfer that breaks off: nothing stays behind."""

    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsbroken-"), ["alpha", "beta"])
        self.net.start(serving=["beta"])
        self.addCleanup(self.stop)

    def stop(self):
        self.assertEqual(self.net.stop(), {"beta": 0})
        self.assertEqual(self.net["beta"].daemon_errors(), b"")

    def test_transfer_breaks_off(self):
        block = b"y" * 8192
        cases = [
            ("ends after two of five packets", packet(1, 5, block) + packet(2, 5, block)),
            ("packet 2 where 1 is expected", packet(2, 2, block) + packet(1, 2, block)),
            ("packet longer than a block", packet(1, 1, block + b"z")),
        ]
        beta = self.net["beta"]
        for name, packets in cases:
            with self.subTest(name):
                fake = FakeSource(self.net["alpha"].address, self.net.port,
                                  be32(FSRECVFROMME, 0) + packets)
                try:
                    r = beta.run([FSREQ, "copy", str(self.net.port), "alpha", str(PATH), SRC,
                                  "beta", str(PATH), DST])
                finally:
                    fake.close()
                self.assertEqual(r.out.split()[0], b"-30", r)
                self.assertIn("CASE 2", beta.trace())
                self.assertEqual(beta.files(), [])


class InterruptedReceiverTest(unittest.TestCase):
    """A receiving child that is stopped (the daemon's SIGTERM) or killed (SIGKILL) in the
    middle of a transfer never leaves a file under the target's name: the file is received
    without a name (the test hosts' folders allow it), so nothing is left behind, and its
    partial path, which the trace shows, is reported by no existence test or cookie list."""

    # (id, client host, client arguments before the target, source server's reply or None,
    #  client's output)
    ROUTES = [
        ("receiving from its requester (CASE 5)", "alpha",
         lambda port: ["sendstall", "beta", "1", port, "alpha", str(PATH), SRC, "beta"],
         None, b"10\n"),
        ("receiving from the source's server (CASE 2)", "beta",
         lambda port: ["copy", port, "alpha", str(PATH), SRC, "beta"],
         be32(FSRECVFROMME, 0) + packet(1, 3, b"y" * 8192), b"-30 -2\n"),
    ]
    # (id, target type, target object, its file on beta)
    TARGETS = [
        ("path", PATH, DST, DST),
        ("cookie", COOKIE, "AB", "/tmp/root2/fab"),
    ]

    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsstop-"), ["alpha", "beta"])
        self.beta = self.net["beta"]
        self.addCleanup(self.net.stop)

    def cases(self):
        for route in self.ROUTES:
            for target in self.TARGETS:
                yield route, target

    def start_transfer(self, route, target):
        """Starts the copy afresh and waits until beta's child has stored the first packet;
        returns the client process, the fake source (or None) and that child's process id."""
        _, client, args, reply, _ = route
        _, ttype, tobj, _ = target
        self.net.stop()
        for path in self.beta.files():
            os.remove(self.beta.real(path))
        open(self.beta.real("/tmp/dbg"), "w").close()
        open(self.beta.stderr_path, "w").close()
        self.net.start(serving=["beta"])
        fake = None if reply is None else FakeSource(
            self.net["alpha"].address, self.net.port, reply, hold=True)
        host = self.net[client]
        argv = [FSREQ, *args(str(self.net.port)), str(ttype), tobj]
        proc = subprocess.Popen(host.command(argv), env=host.env(), stdout=subprocess.PIPE,
                                stdin=subprocess.DEVNULL)
        self.addCleanup(self.end_client, proc, fake)
        self.assertTrue(fshosts.wait_for(lambda: "pkt 1 sz 8192" in self.beta.trace()),
                        self.beta.trace())
        line = next(l for l in self.beta.trace().splitlines() if "pkt 1 sz 8192" in l)
        return proc, fake, int(line.split()[0])

    @staticmethod
    def end_client(proc, fake):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if proc.stdout:
            proc.stdout.close()
        if fake is not None:
            fake.close()

    def partial_path(self, target_file):
        """Asserts that beta holds no file while it receives, and that the trace names the
        partial path beside the target; returns that path."""
        self.assertEqual(self.beta.files(), [])
        line = next(l for l in self.beta.trace().splitlines() if ">fs_filerecv: ->" in l)
        partial = line.split("->", 1)[1].rsplit("<-", 1)[0]
        folder, name = os.path.split(partial)
        self.assertEqual(folder, os.path.dirname(target_file))
        self.assertTrue(name.startswith(".fs-partial-"), name)
        return partial

    def probe(self, letter, obj):
        r = self.beta.run([os.path.join(fshosts.BIN_DIR, "fsprobe"), str(self.net.port), "beta",
                           letter, obj])
        return r.out

    def test_stop_in_the_middle_of_a_transfer(self):
        for route, target in self.cases():
            with self.subTest(route[0], target=target[0]):
                proc, _, _ = self.start_transfer(route, target)
                self.partial_path(target[3])
                self.assertEqual(self.net.stop(), {"beta": 0})
                self.assertEqual(proc.communicate(timeout=30)[0], route[4])
                self.assertEqual(self.beta.files(), [])
                self.assertEqual(self.beta.daemon_errors(), b"")

    def test_kill_in_the_middle_of_a_transfer(self):
        for route, target in self.cases():
            with self.subTest(route[0], target=target[0]):
                proc, _, child = self.start_transfer(route, target)
                os.kill(child, signal.SIGKILL)
                self.assertEqual(proc.communicate(timeout=30)[0], route[4])
                letter = "C" if target[1] == COOKIE else "F"
                self.assertEqual(self.probe(letter, target[2]), b"-10\n")
                # The killed child's file had no name: nothing is left, nothing reports it.
                partial = self.partial_path(target[3])
                self.assertEqual(self.probe("F", partial), b"-10\n")
                listed = self.beta.run([FSREQ, "copy", str(self.net.port), "beta", str(LIST), "",
                                        "beta", str(PATH), "/tmp/files/list"])
                self.assertEqual(listed.out, b"0 0\n", listed)
                self.assertEqual(self.beta.read("/tmp/files/list"), b"")
                self.assertEqual(self.beta.files(), ["/tmp/files/list"])
                self.assertEqual(self.net.stop(), {"beta": 0})
                self.assertEqual(self.beta.daemon_errors(),
                                 b"fsd: child %d ended by signal 9\n" % child)


if __name__ == "__main__":
    unittest.main()
