"""End-to-end tests that a stored file is on stable storage before its client hears of it.

Each daemon runs under strace. In the system calls of the daemon's child that stored a copy,
from its first write of the file's data on, these steps must show in this order and nothing
else of them: the data written to the new file, that file flushed, the file given the target's
name, the target's folder flushed, and the final Response written to the requester. A source
that is moved to another host is removed only after the folder flush; one that is moved within
its file system is flushed, renamed, and both its folders flushed before the Response."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fshosts  # noqa: E402

FSREQ = os.environ.get("FSREQ", "")
STRACE = shutil.which("strace")
PATH = 2
SRC = "/tmp/files/source.bin"
DST = "/tmp/store/target.bin"
DATA = os.urandom(2 * 8192 + 1234)
PARTIAL_PREFIX = ".fs-partial-"

# The calls followed: those that make, copy and drop descriptors, the parent's accept, writes,
# flushes, namings and removals.
CALLS = ("openat,open,socket,dup,dup2,dup3,close,accept4,write,writev,fsync,fdatasync,"
         "linkat,link,rename,renameat,renameat2,unlink,unlinkat")
LOG_DIR = "/tmp/strace"
FLUSHED = ("file", "folder", "source folder")
NAMING = ("linkat", "link", "rename", "renameat", "renameat2")
REMOVAL = ("unlink", "unlinkat")

# The steps of the storing child from its first data write on, runs of data writes as one.
STORED = ["data", "file flushed", "named", "folder flushed", "reply"]
# The steps of a move within one file system, which renames the source itself.
RENAMED = ["file flushed", "named", "folder flushed", "source folder flushed", "reply"]

# How a copy or move from alpha is requested:
# (id, client host, target host, the row the target host's trace shows, {operation: steps})
ROUTES = [
    ("received from the requester", "alpha", "beta", "CASE 5",
     {"copy": STORED, "move": STORED}),
    ("received through the source's server", "beta", "beta", "CASE 2",
     {"copy": STORED, "move": STORED}),
    ("within one host", "alpha", "alpha", "OPTIMISATION", {"copy": STORED, "move": RENAMED}),
]

LINE = re.compile(r"^(?P<time>\d+\.\d+) (?P<name>\w+)\((?P<args>.*)\) += "
                  r"(?P<result>-?\d+|\?)(?: E\w+ \(.*\))?$")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


class Call:
    """One line of an strace log: time, call name, arguments as text, result, the line."""

    def __init__(self, line):
        self.line = line
        match = LINE.match(line)
        self.name = match["name"] if match else ""
        self.time = float(match["time"]) if match else 0.0
        self.args = match["args"] if match else ""
        self.result = int(match["result"]) if match and match["result"] != "?" else -1

    def fd(self):
        """The first argument as a descriptor, or None."""
        first = self.args.split(",", 1)[0].strip()
        return int(first) if first.isdigit() else None

    def strings(self):
        return STRING.findall(self.args)


def read_logs(host):
    """{pid: [Call]} of every process traced on host."""
    logs = {}
    folder = host.real(LOG_DIR)
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), errors="replace") as f:
            logs[int(name.rsplit(".", 1)[1])] = [Call(line.rstrip("\n")) for line in f]
    return logs


def steps(calls, requester, target, moved=None):
    """The storing steps among one child's calls, as [(step, Call)]. requester: the descriptor
    of the connection that the child inherited from its parent's accept; moved: the source
    that a move within one file system renames, or None."""
    folder = os.path.dirname(target)
    moved_folder = os.path.dirname(moved) if moved else None
    kinds = {requester: "requester"}
    found = []
    for call in calls:
        if call.result < 0:
            continue
        fd = call.fd()
        if call.name in ("openat", "open"):
            path = call.strings()[0]
            flags = call.args.split(", ")[2 if call.name == "openat" else 1]
            partial = "O_CREAT" in flags and os.path.basename(path).startswith(PARTIAL_PREFIX)
            if "O_TMPFILE" in flags or partial or path == moved:
                kinds[call.result] = "file"
            elif "O_DIRECTORY" in flags and path.rstrip("/") == folder:
                kinds[call.result] = "folder"
            elif "O_DIRECTORY" in flags and path.rstrip("/") == moved_folder:
                kinds[call.result] = "source folder"
            else:
                kinds[call.result] = "other"
        elif call.name == "socket":
            kinds[call.result] = "other"
        elif call.name in ("dup", "dup2", "dup3"):
            kinds[call.result] = kinds.get(fd, "other")
        elif call.name == "close":
            kinds.pop(fd, None)
        elif call.name in ("write", "writev") and kinds.get(fd) == "file":
            found.append(("data", call))
        elif call.name in ("write", "writev") and kinds.get(fd) == "requester":
            found.append(("reply", call))
        elif call.name in ("fsync", "fdatasync") and kinds.get(fd) in FLUSHED:
            found.append((kinds[fd] + " flushed", call))
        elif call.name in NAMING and call.strings() and call.strings()[-1] == target:
            found.append(("named", call))
    return found


def shown(found):
    return "\n".join("%-15s %s" % (step, call.line) for step, call in found)


@unittest.skipIf(STRACE is None, "strace is not installed")
class FlushTest(fshosts.dmstest.TestCase):
    def setUp(self):
        ok, why = fshosts.available()
        if not ok:
            self.skipTest(why)
        probe = subprocess.run([STRACE, "-o", "/dev/null", "true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: " + probe.stderr.decode(errors="replace"))

    def run_traced(self, op, client, fs_to):
        """Runs one copy or move of DATA from alpha to fs_to under a fresh net whose daemons
        all run under strace; returns the net, stopped, and the client's output."""
        net = fshosts.Net(fshosts.dmstest.tempdir(self, "fsflush-"), ["alpha", "beta", "gamma"])
        for host in net.hosts.values():
            os.makedirs(host.real(LOG_DIR))
        net["alpha"].write(SRC, DATA)
        # LeakSanitizer cannot run under a tracer; the untraced tests look for leaks.
        no_leaks = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        wrapper = [STRACE, "-ff", "-qq", "-ttt", "-e", "signal=none", "-e", "trace=" + CALLS,
                   "-E", "ASAN_OPTIONS=" + no_leaks, "-o", LOG_DIR + "/log"]
        net.start(wrapper=wrapper)
        try:
            r = net[client].run([FSREQ, op, str(net.port), "alpha", str(PATH), SRC, fs_to,
                                 str(PATH), DST])
        finally:
            stopped = net.stop()
        for name, host in net.hosts.items():
            self.assertEqual(host.daemon_errors(), b"", name)
        self.assertEqual(stopped, {"alpha": 0, "beta": 0, "gamma": 0})
        self.assertEqual(r.rc, 0, r)
        return net, r.out.decode().split()

    def storing_child(self, host, moved=None):
        """The steps of host's child that named the target; its requester's descriptor is
        the one that the daemon's accept gave."""
        logs = read_logs(host)
        daemon = [pid for pid, calls in logs.items() if any(c.name == "accept4" for c in calls)]
        self.assertEqual(len(daemon), 1, "one daemon among %s" % sorted(logs))
        accepted = {c.result for c in logs[daemon[0]] if c.name == "accept4" and c.result >= 0}
        self.assertEqual(len(accepted), 1, accepted)
        requester = accepted.pop()
        storing = [steps(calls, requester, DST, moved) for calls in logs.values()]
        storing = [found for found in storing if any(step == "named" for step, _ in found)]
        self.assertEqual(len(storing), 1, "one child of %s names %s" % (host.name, DST))
        return storing[0]

    def assert_stored_in_order(self, found, expected):
        first = expected[0]
        start = next((n for n, (step, _) in enumerate(found) if step == first), len(found))
        order = []
        for step, _ in found[start:]:
            if not (step == "data" and order[-1:] == ["data"]):
                order.append(step)
        self.assertEqual(order, expected, "the storing child's steps:\n" + shown(found))
        if "data" in expected:
            written = sum(call.result for step, call in found if step == "data")
            self.assertEqual(written, len(DATA), shown(found))

    def test_stored_file_flushed_before_reply(self):
        for route, client, fs_to, row, ops in ROUTES:
            for op, expected in ops.items():
                with self.subTest(route, op=op):
                    net, out = self.run_traced(op, client, fs_to)
                    self.assertEqual(out[0], "0")
                    target = net[fs_to]
                    self.assertIn(row, re.findall(r"(OPTIMISATION|CASE \d)$", target.trace(),
                                                  re.M))
                    self.assertBytes(DATA, target.read(DST))
                    renamed = expected is RENAMED
                    found = self.storing_child(target, SRC if renamed else None)
                    self.assert_stored_in_order(found, expected)
                    if op == "move":
                        self.assertFalse(net["alpha"].exists(SRC))
                    if op == "move" and not renamed:
                        flushed = [c for step, c in found if step == "folder flushed"][-1]
                        removals = [c for calls in read_logs(net["alpha"]).values()
                                    for c in calls if c.name in REMOVAL and c.result == 0 and
                                    c.strings()[-1:] == [SRC]]
                        self.assertEqual(len(removals), 1, "one removal of %s" % SRC)
                        self.assertGreater(removals[0].time, flushed.time,
                                           "source removed before the target's folder flush:"
                                           "\n%s\n%s" % (removals[0].line, flushed.line))


if __name__ == "__main__":
    unittest.main()
