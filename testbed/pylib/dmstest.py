"""Helpers for the end-to-end tests: run a program, optionally with a private /tmp, and show
byte mismatches readably.

A private /tmp is a folder of the test's own bind-mounted over /tmp in a new mount namespace
(unshare, as root), so fixed trace paths such as /tmp/dmslog never collide between tests and
the test can read what the program wrote there afterwards.
"""

import os
import shutil
import subprocess
import tempfile

_ns_checked = None


def namespaces_available():
    """(True, "") when this process may create mount and UTS namespaces, else (False, reason)."""
    global _ns_checked
    if _ns_checked is None:
        if shutil.which("unshare") is None:
            _ns_checked = (False, "unshare(1) is not installed")
        else:
            probe = subprocess.run(["unshare", "--mount", "--uts", "true"],
                                   capture_output=True, timeout=10)
            if probe.returncode == 0:
                _ns_checked = (True, "")
            else:
                why = probe.stderr.decode(errors="replace").strip()
                _ns_checked = (False, "namespaces refused here: " + why)
    return _ns_checked


class Result:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def __repr__(self):
        return "Result(rc=%r, out=%r, err=%r)" % (self.rc, self.out, self.err)


def run(argv, env=None, cwd=None, stdin=b"", timeout=30, private_tmp=None, argv0=None):
    """Runs argv and returns Result(rc, out, err) with stdout and stderr as bytes.

    private_tmp: a folder that the program sees as /tmp (needs namespaces_available()).
    argv0: the program's argv[0] when it must differ from the path in argv[0].
    """
    cmd = list(argv)
    executable = None
    if argv0 is not None:
        executable = cmd[0]
        cmd[0] = argv0
    if private_tmp is not None:
        # The shell binds the folder over /tmp, then execs the program with its own argv[0].
        script = 'mount --bind "$1" /tmp && shift && prog="$1" && shift && exec -a "$1" "$prog" "${@:2}"'
        prog = executable or cmd[0]
        cmd = ["unshare", "--mount", "--propagation", "private", "bash", "-c", script, "bash",
               private_tmp, prog, cmd[0]] + cmd[1:]
        executable = None
    proc = subprocess.run(cmd, executable=executable, env=env, cwd=cwd, input=stdin,
                          capture_output=True, timeout=timeout)
    return Result(proc.returncode, proc.stdout, proc.stderr)


def hexdiff(expected, actual):
    """A text that shows both byte strings in hex with the first differing offset marked."""
    expected, actual = bytes(expected), bytes(actual)
    first = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
                 min(len(expected), len(actual)))
    def dump(data):
        lines = []
        for off in range(0, len(data), 16):
            chunk = data[off:off + 16]
            text = "".join(chr(c) if 32 <= c < 127 else "." for c in chunk)
            lines.append("  %06x  %-47s  %s" % (off, " ".join("%02x" % c for c in chunk), text))
        return "\n".join(lines) or "  (empty)"
    return ("first difference at byte %d (expected %d bytes, got %d)\nexpected:\n%s\nactual:\n%s"
            % (first, len(expected), len(actual), dump(expected), dump(actual)))


def tempdir(test, prefix="dmstest-"):
    """A fresh folder removed when the unittest.TestCase `test` ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path
