"""End-to-end tests of fsprobe and fsdrop against a daemon on a test host."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fshosts  # noqa: E402

FSPROBE = os.path.join(fshosts.BIN_DIR, "fsprobe")
FSDROP = os.path.join(fshosts.BIN_DIR, "fsdrop")

COOKIE_ABC = "/tmp/root2/dab/fc"   # ABC is number 28, root 28 % 3 + 1
COOKIE_A = "/tmp/root1/fa"
PLAIN = "/tmp/files/plain.txt"
DIRECTORY = "/tmp/files/adir"

# (id, tool, type letter, object, status line, object present afterwards or None)
REQUESTS = [
    ("probe cookie", FSPROBE, "C", "ABC", b"0\n", {COOKIE_ABC: True}),
    ("probe cookie lower case", FSPROBE, "C", "abc", b"0\n", {COOKIE_ABC: True}),
    ("probe letter f is a cookie", FSPROBE, "f", "ABC", b"0\n", {}),
    ("probe any other letter is a cookie", FSPROBE, "X", "A", b"0\n", {}),
    ("probe path", FSPROBE, "F", PLAIN, b"0\n", {PLAIN: True}),
    ("probe path given as cookie", FSPROBE, "C", PLAIN, b"-10\n", {PLAIN: True}),
    ("probe missing cookie", FSPROBE, "C", "ZZZ", b"-10\n", {}),
    ("probe missing path", FSPROBE, "F", "/tmp/files/none", b"-10\n", {}),
    ("probe empty cookie", FSPROBE, "C", "", b"-60\n", {}),
    ("probe empty path", FSPROBE, "F", "", b"-60\n", {}),
    ("probe cookie of zeros", FSPROBE, "C", "000", b"-60\n", {}),
    ("drop cookie", FSDROP, "C", "ABC", b"0\n", {COOKIE_ABC: False, COOKIE_A: True}),
    ("drop path", FSDROP, "F", PLAIN, b"0\n", {PLAIN: False}),
    ("drop missing cookie", FSDROP, "C", "ZZZ", b"-10\n", {COOKIE_ABC: True}),
    ("drop missing path", FSDROP, "F", "/tmp/files/none", b"-10\n", {}),
    ("drop directory", FSDROP, "F", DIRECTORY, b"-13\n", {DIRECTORY: True}),
    ("drop empty path", FSDROP, "F", "", b"-60\n", {}),
]


class ToolsTest(unittest.TestCase):
    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        self.net = fshosts.Net(fshosts.dmstest.tempdir(self, "fstools-"), ["alpha", "beta"])
        self.alpha = self.net["alpha"]
        self.alpha.write(COOKIE_ABC, b"abc contents\n")
        self.alpha.write(COOKIE_A, b"a\n")
        self.alpha.write(PLAIN, b"plain\n")
        self.alpha.write(DIRECTORY + "/inside", b"x")
        self.net.start(serving=["alpha"])
        self.addCleanup(self.stop)

    def stop(self):
        codes = self.net.stop()
        self.assertEqual(codes, {"alpha": 0})
        self.assertEqual(self.alpha.daemon_errors(), b"")

    def tool(self, tool, *args, host="alpha"):
        return self.net[host].run([tool, *args])

    def served(self):
        return self.alpha.trace().count(">handle_request:")

    def test_requests(self):
        for name, tool, letter, obj, line, after in REQUESTS:
            with self.subTest(name):
                r = self.tool(tool, str(self.net.port), "alpha", letter, obj)
                self.assertEqual(r.out, line, r)
                self.assertEqual(r.err, b"")
                self.assertEqual(r.rc, 0 if line == b"0\n" else 1)
                for path, present in after.items():
                    self.assertEqual(self.alpha.exists(path), present, path)
                self.alpha.write(COOKIE_ABC, b"abc contents\n")
                self.alpha.write(PLAIN, b"plain\n")

    def test_drop_then_probe(self):
        port = str(self.net.port)
        steps = [(FSPROBE, b"0\n"), (FSDROP, b"0\n"), (FSPROBE, b"-10\n"), (FSDROP, b"-10\n")]
        for tool, line in steps:
            self.assertEqual(self.tool(tool, port, "alpha", "C", "A").out, line)
        self.assertFalse(self.alpha.exists(COOKIE_A))

    def test_from_another_host(self):
        # The client on beta contacts alpha's server, which serves the object itself.
        r = self.tool(FSPROBE, str(self.net.port), "alpha", "F", PLAIN, host="beta")
        self.assertEqual((r.rc, r.out), (0, b"0\n"))
        self.assertIn("EXISTS|DELETE path_from=%s fs_from=alpha" % PLAIN, self.alpha.trace())

    def test_refused_before_sending(self):
        port = str(self.net.port)
        for name, args in [("empty service", ["", "alpha", "F", PLAIN]),
                           ("empty host", [port, "", "F", PLAIN])]:
            for tool in (FSPROBE, FSDROP):
                with self.subTest(name, tool=os.path.basename(tool)):
                    before = self.served()
                    r = self.tool(tool, *args)
                    self.assertEqual((r.rc, r.out), (1, b"-70\n"))
                    self.assertEqual(self.served(), before)
                    self.assertTrue(self.alpha.exists(PLAIN))

    def test_no_server(self):
        port = str(self.net.port)
        for name, host in [("nothing listening", "beta"), ("unknown host", "nosuch")]:
            for tool in (FSPROBE, FSDROP):
                with self.subTest(name, tool=os.path.basename(tool)):
                    r = self.tool(tool, port, host, "F", PLAIN)
                    self.assertEqual((r.rc, r.out), (1, b"-40\n"))

    def test_usage(self):
        for tool in (FSPROBE, FSDROP):
            for args in [[], ["1", "alpha", "C"], ["1", "alpha", "C", "A", "extra"]]:
                with self.subTest(tool=os.path.basename(tool), args=args):
                    before = self.served()
                    r = self.tool(tool, *args)
                    self.assertEqual(r.rc, 1)
                    self.assertEqual(r.out, b"Usage: %s <service> <host> C|F <cookie/file>\n"
                                     % tool.encode())
                    self.assertEqual(self.served(), before)


if __name__ == "__main__":
    unittest.main()
