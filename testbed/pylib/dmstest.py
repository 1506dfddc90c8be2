"""Helpers for the end-to-end tests: run a program, optionally in a mount namespace of its own
(a private /tmp, files bound over fixed paths, a host name of its own), check bytes with a hex
diff on a mismatch, and give a test a folder of its own.

A private /tmp is a folder of the test's own bind-mounted over /tmp in a new mount namespace
(unshare, as root), so fixed trace paths such as /tmp/dmslog never collide between tests and
the test can read what the program wrote there afterwards.
"""

import shlex
import shutil
import subprocess
import tempfile
import unittest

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


def namespace_command(argv, mounts=(), hostname=None, argv0=None, open_first=False, held=()):
    """The command that runs argv in a mount namespace of its own (and a UTS namespace too when
    hostname is given) once each of mounts, a list of mount(8) arguments such as
    ["--bind", FOLDER, "/tmp"], is mounted there in turn and the host name is set.

    argv0: the program's argv[0] (default argv[0]).
    open_first: the program is opened before anything is mounted and run through that
    descriptor (3, left open in it), for a program that a mount hides.
    held: arguments of argv that name programs a mount hides, which a wrapper such as strace
    runs: each is opened before anything is mounted and passed as its descriptor (4, 5, ...,
    left open).
    """
    program, name = argv[0], argv0 or argv[0]
    steps = []
    if open_first:
        steps.append("exec 3<" + shlex.quote(program))
        program = "/proc/self/fd/3"
    args = list(argv[1:])
    for fd, path in enumerate(held, start=4):
        steps.append("exec %d<%s" % (fd, shlex.quote(path)))
        args = ["/proc/self/fd/%d" % fd if arg == path else arg for arg in args]
    steps += ["mount " + " ".join(shlex.quote(arg) for arg in m) for m in mounts]
    if hostname is not None:
        steps.append("hostname " + shlex.quote(hostname))
    steps.append('exec -a %s %s "$@"' % (shlex.quote(name), shlex.quote(program)))
    uts = ["--uts"] if hostname is not None else []
    return (["unshare", "--mount", *uts, "--propagation", "private", "bash", "-c",
             " && ".join(steps), "bash"] + args)


def run(argv, env=None, cwd=None, stdin=b"", timeout=30, private_tmp=None, mounts=(),
        argv0=None):
    """Runs argv and returns Result(rc, out, err) with stdout and stderr as bytes.

    private_tmp: a folder that the program sees as /tmp; mounts: more mounts (see
    namespace_command). Either needs namespaces_available().
    argv0: the program's argv[0] when it must differ from the path in argv[0].
    """
    if private_tmp is not None:
        mounts = [["--bind", private_tmp, "/tmp"], *mounts]
    if mounts:
        cmd, executable = namespace_command(argv, mounts, argv0=argv0), None
    elif argv0 is not None:
        cmd, executable = [argv0, *argv[1:]], argv[0]
    else:
        cmd, executable = list(argv), None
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


class TestCase(unittest.TestCase):
    """unittest.TestCase with a check of bytes that shows a mismatch as a hex diff."""

    def assertBytes(self, expected, actual):
        if expected != actual:
            self.fail(hexdiff(expected, actual))


def tempdir(test, prefix="dmstest-"):
    """A fresh folder removed when the unittest.TestCase `test` ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path
