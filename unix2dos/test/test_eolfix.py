"""End-to-end tests of eolfix: the built program, run as a filter and in file mode."""

import itertools
import os
import random
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["TESTBED_DIR"], "pylib"))
import dmstest  # noqa: E402

EOLFIX = os.path.join(os.environ["BIN_DIR"], "eolfix")
TMP = "olm_unix2dos.tmp"
# Two users besides root, for tests run as root: one who plants files in a shared folder, and
# one who runs eolfix there.
PLANTER_UID = 65534
RUNNER_UID = 4242


def as_user(uid, argv):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", *argv]


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def boundary_input():
    """Random bytes with LFs on and around every multiple of 128 KiB, where reads may end."""
    rng = random.Random(7)
    data = bytearray(rng.randbytes(600 * 1024))
    for edge in range(128 * 1024, len(data), 128 * 1024):
        for at in (edge - 1, edge, edge + 1):
            data[at] = 10
    for _ in range(5000):
        data[rng.randrange(len(data))] = rng.choice((10, 13))
    return bytes(data)


CONVERSIONS = [
    ("empty", b"", b""),
    ("a LF b", b"a\nb", b"a\r\nb"),
    ("a CR LF", b"a\r\n", b"a\r\r\n"),
    ("lone CR", b"a\rb", b"a\rb"),
    ("no final LF", b"one\ntwo", b"one\r\ntwo"),
    ("only LFs", b"\n\n\n", b"\r\n\r\n\r\n"),
    ("binary with NUL", bytes(range(256)) * 3, crlf(bytes(range(256)) * 3)),
    ("block edges", boundary_input(), None),
]


class Base(dmstest.TestCase):
    def setUp(self):
        self.dir = dmstest.tempdir(self, "eolfix-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def eolfix(self, *args, stdin=b"", env=None, timeout=30, uid=None):
        """Runs eolfix in self.dir, as the user uid when it is given."""
        argv = [EOLFIX, *args] if uid is None else as_user(uid, [EOLFIX, *args])
        return dmstest.run(argv, cwd=self.dir, stdin=stdin, env=env, timeout=timeout)

    def assertOnly(self, *names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def empty_dir(self):
        for name in os.listdir(self.dir):
            if os.path.isdir(self.path(name)) and not os.path.islink(self.path(name)):
                shutil.rmtree(self.path(name))
            else:
                os.remove(self.path(name))

    def snapshot(self):
        """What self.dir holds, one level deep: for each name its kind, link target or
        contents, mode and link count."""
        entries = {}
        for name in os.listdir(self.dir):
            info = os.lstat(self.path(name))
            if stat.S_ISLNK(info.st_mode):
                what = os.readlink(self.path(name))
            elif stat.S_ISREG(info.st_mode):
                what = self.read(name)
            elif stat.S_ISDIR(info.st_mode):
                what = sorted(os.listdir(self.path(name)))
            else:
                what = info.st_rdev
            entries[name] = (stat.S_IFMT(info.st_mode), what, stat.S_IMODE(info.st_mode),
                             info.st_nlink)
        return entries

    def give_own_entries(self, uid):
        """Gives what this test's user owns in self.dir to the user uid."""
        for name in os.listdir(self.dir):
            if os.lstat(self.path(name)).st_uid == os.geteuid():
                os.lchown(self.path(name), uid, uid)

    def in_namespace(self, mounts, cwd, *args):
        """Runs eolfix in cwd in a private mount namespace once mounts are mounted there (see
        dmstest.namespace_command); standard error then lists what cwd holds after the run."""
        ok, why = dmstest.namespaces_available()
        if not ok:
            self.skipTest(why)
        script = 'cd "$1" && shift && { "$@"; rc=$?; ls -A >&2; exit $rc; }'
        return dmstest.run(["sh", "-c", script, "sh", cwd, EOLFIX, *args], mounts=mounts)


class ConversionTest(Base):
    def test_filter(self):
        for name, data, expected in CONVERSIONS:
            with self.subTest(name):
                r = self.eolfix(stdin=data)
                self.assertEqual((r.rc, r.err), (0, b""))
                self.assertBytes(expected if expected is not None else crlf(data), r.out)

    def test_file_mode(self):
        for name, data, expected in CONVERSIONS:
            with self.subTest(name):
                self.write("in", data)
                r = self.eolfix("in", "out")
                self.assertEqual((r.rc, r.out), (0, b""))
                self.assertBytes(expected if expected is not None else crlf(data),
                                 self.read("out"))
                self.assertBytes(data, self.read("in"))
                self.assertOnly("in", "out")

    def test_in_place(self):
        self.write("f", b"x\ny\n")
        r = self.eolfix("f", "f")
        self.assertEqual((r.rc, r.out), (0, b""))
        self.assertBytes(b"x\r\ny\r\n", self.read("f"))
        self.assertOnly("f")

    def test_filter_write_failure_is_reported(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([EOLFIX], input=b"a\n" * 100000, stdout=full,
                               stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"Cannot write standard output\n")


class ArgumentTest(Base):
    def test_usage(self):
        for args in (["one"], ["one", "two", "three"]):
            with self.subTest(args):
                self.write("one", b"a\n")
                r = self.eolfix(*args)
                self.assertEqual(r.rc, 1)
                self.assertBytes(("Usage '%s [inputfile outputfile]'\n" % EOLFIX).encode(), r.out)
                self.assertOnly("one")

    def long_name(self, length):
        """A path of the given length below self.dir: a folder and a file in it."""
        folder = "d" * 200
        os.makedirs(self.path(folder), exist_ok=True)
        return folder + "/" + "f" * (length - len(folder) - 1)

    def test_name_length_limit(self):
        # A name of 256 characters is refused before anything is opened; 255 is accepted.
        ok_input = self.long_name(255)
        self.write(ok_input, b"a\n")
        r = self.eolfix(ok_input, "out")
        self.assertEqual((r.rc, r.out), (0, b""))
        self.assertBytes(b"a\r\n", self.read("out"))
        os.remove(self.path("out"))

        too_long = self.long_name(256)
        self.write(too_long, b"a\n")
        self.write("in", b"a\n")
        for args in ((too_long, "out"), ("in", too_long)):
            with self.subTest(args=[len(a) for a in args]):
                r = self.eolfix(*args)
                self.assertEqual(r.rc, 1)
                self.assertBytes(b"Cannot open file '%s'\n" % too_long.encode(), r.out)
                self.assertFalse(os.path.exists(self.path(TMP)))
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertBytes(b"a\n", self.read(too_long))

    def test_command_length_limit(self):
        # "cp olm_unix2dos.tmp '" and the closing quote take 22 of the 255 characters.
        for length, ok in ((233, True), (234, False)):
            with self.subTest(length=length):
                self.write("in", b"a\n")
                out = "o" * length
                r = self.eolfix("in", out)
                cmd = ("cp %s '%s'" % (TMP, out))
                if ok:
                    self.assertEqual((r.rc, r.out), (0, b""))
                    self.assertBytes(b"a\r\n", self.read(out))
                    os.remove(self.path(out))
                else:
                    self.assertEqual(r.rc, 1)
                    self.assertBytes(b"Error witn command '%s'\n" % cmd[:255].encode(), r.out)
                    self.assertBytes(b"a\r\n", self.read(TMP))
                    os.remove(self.path(TMP))
                self.assertOnly("in")


class OutputNameTest(Base):
    NAMES = [
        "with blank",
        "O'Neil",
        "it''s '",
        "$HOME",
        "`touch ran`",
        "$(touch ran)",
        "a;touch ran",
        "-n",
        "--help",
    ]

    def test_copied_to_exactly_that_name_and_nothing_run(self):
        for name in self.NAMES:
            with self.subTest(name=name):
                self.write("in", b"l1\nl2\n")
                r = self.eolfix("in", name)
                self.assertEqual((r.rc, r.out, r.err), (0, b"", b""))
                self.assertBytes(b"l1\r\nl2\r\n", self.read(name))
                self.assertOnly("in", name)
                os.remove(self.path(name))


class FailureTest(Base):
    def test_missing_input(self):
        self.write("out", b"keep")
        r = self.eolfix("missing", "out")
        self.assertEqual(r.rc, 1)
        self.assertBytes(b"Cannot open file 'missing'\n", r.out)
        self.assertBytes(b"keep", self.read("out"))
        self.assertOnly("out")

    def test_read_failure_leaves_output_untouched(self):
        # A folder opens for reading but every read of it fails.
        os.mkdir(self.path("folder"))
        self.write("out", b"keep")
        r = self.eolfix("folder", "out")
        self.assertEqual(r.rc, 1)
        self.assertBytes(b"Cannot read file 'folder'\n", r.out)
        self.assertBytes(b"keep", self.read("out"))
        self.assertOnly("folder", "out")

    def test_planted_temporary_name(self):
        # What may stand under the temporary file's name before a run. Only a regular file of
        # one link that is the running user's own is overwritten (and removed at the end);
        # anything else fails the run before it is written, emptied or waited on. As root, the
        # folder is shared (mode 1777) and belongs to the planting user, as a shared working
        # folder may (then no protected_regular setting keeps root from opening that user's
        # file), and every case runs once more as a user who is not root.
        if os.geteuid() == 0:
            os.chown(self.dir, PLANTER_UID, PLANTER_UID)
            os.chmod(self.dir, 0o1777)
            runners = [None, RUNNER_UID]
        else:
            runners = [None]

        def symlink_to(target):
            return lambda: os.symlink(target, self.path(TMP))

        def device_node():
            if os.geteuid() != 0:
                self.skipTest("making a device node needs root")
            os.mknod(self.path(TMP), 0o666 | stat.S_IFCHR, os.makedev(1, 3))

        def fifo_with_reader():
            os.mkfifo(self.path(TMP))
            reader = os.open(self.path(TMP), os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            return reader

        def other_users_file():
            # An empty file that anyone may write, held open by its owner to read the output.
            if os.geteuid() != 0:
                self.skipTest("planting another user's file needs root")
            subprocess.run(as_user(PLANTER_UID, ["sh", "-c", 'umask 0 && : > "$1"', "sh",
                                                 self.path(TMP)]), check=True, timeout=10)
            reader = os.open(self.path(TMP), os.O_RDONLY)
            self.addCleanup(os.close, reader)
            return reader

        stale = b"old contents that are longer than the input\n" * 10
        cases = [
            ("symbolic link to a file", symlink_to("victim"), False),
            ("dangling symbolic link", symlink_to("absent"), False),
            ("symbolic link to a device", symlink_to("/dev/null"), False),
            ("symbolic link to a folder", symlink_to("folder"), False),
            ("hard link to another file", lambda: os.link(self.path("victim"), self.path(TMP)),
             False),
            ("FIFO", lambda: os.mkfifo(self.path(TMP)), False),
            ("FIFO with a reader", fifo_with_reader, False),
            ("folder", lambda: os.mkdir(self.path(TMP)), False),
            ("device node", device_node, False),
            ("another user's file", other_users_file, False),
            ("stale regular file", lambda: self.write(TMP, stale), True),
        ]
        for uid, (name, plant, converted) in itertools.product(runners, cases):
            with self.subTest(name, runner=uid):
                self.empty_dir()
                self.write("in", b"new\n")
                self.write("out", b"keep")
                self.write("victim", b"victim\n")
                os.mkdir(self.path("folder"))
                reader = plant()
                if uid is not None:
                    self.give_own_entries(uid)
                before = self.snapshot()
                r = self.eolfix("in", "out", timeout=10, uid=uid)
                after = self.snapshot()
                if reader is not None:
                    self.assertEqual(os.read(reader, 64), b"", "nothing reaches the planted file")
                if converted:
                    self.assertEqual((r.rc, r.out, r.err), (0, b"", b""))
                    self.assertBytes(b"new\r\n", self.read("out"))
                    for changed in (before, after):
                        changed.pop(TMP, None)
                        changed.pop("out")
                else:
                    self.assertEqual((r.rc, r.err), (1, b""))
                    self.assertBytes(b"Cannot open file '%s'\n" % TMP.encode(), r.out)
                self.assertEqual(after, before)

    def test_input_that_is_the_temporary_file_is_kept(self):
        # Emptying the temporary file would empty the input itself.
        cases = [
            ("input named like it", TMP, lambda: None),
            ("symbolic link to the input", "in", lambda: os.symlink("in", self.path(TMP))),
            ("hard link to the input", "in", lambda: os.link(self.path("in"), self.path(TMP))),
        ]
        for name, source, make_link in cases:
            with self.subTest(name):
                self.write(source, b"keep\nme\n")
                make_link()
                r = self.eolfix(source, "out")
                self.assertEqual(r.rc, 1)
                self.assertBytes(b"Cannot open file '%s'\n" % TMP.encode(), r.out)
                self.assertBytes(b"keep\nme\n", self.read(source))
                self.assertFalse(os.path.exists(self.path("out")))
                for leftover in os.listdir(self.dir):
                    os.remove(self.path(leftover))

    def test_copy_failure_keeps_temporary_file(self):
        self.write("in", b"a\n")
        r = self.eolfix("in", "nodir/out")
        self.assertEqual(r.rc, 1)
        self.assertIn(b"Error witn command 'cp olm_unix2dos.tmp 'nodir/out''\n", r.out)
        self.assertBytes(b"a\r\n", self.read(TMP))

    def test_removal_failure(self):
        fake = os.path.join(self.dir, "fakebin")
        os.mkdir(fake)
        with open(os.path.join(fake, "rm"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(fake, "rm"), 0o755)
        self.write("in", b"a\n")
        env = dict(os.environ, PATH=fake + ":" + os.environ["PATH"])
        r = self.eolfix("in", "out", env=env)
        self.assertEqual(r.rc, 1)
        self.assertBytes(b"Error witn command 'rm olm_unix2dos.tmp'\n", r.out)
        self.assertBytes(b"a\r\n", self.read("out"))

    def test_unwritable_current_directory(self):
        self.write("in", b"a\n")
        self.write("out", b"keep")
        if os.geteuid() == 0:
            r = self.in_namespace([["--bind", self.dir, self.dir],
                                   ["-o", "remount,bind,ro", self.dir]], self.dir, "in", "out")
            self.assertEqual(r.err, b"in\nout\n")
        else:
            os.chmod(self.dir, 0o555)
            self.addCleanup(os.chmod, self.dir, 0o755)
            r = self.eolfix("in", "out")
        self.assertEqual(r.rc, 1, r)
        self.assertBytes(b"Cannot open file 'olm_unix2dos.tmp'\n", r.out)
        self.assertBytes(b"keep", self.read("out"))
        self.assertOnly("in", "out")

    def test_full_disk(self):
        # The current directory is a 64 KiB file system; input and output lie outside it.
        self.write("in", b"0123456789abcde\n" * 65536)
        self.write("out", b"keep")
        os.mkdir(self.path("small"))
        r = self.in_namespace([["-t", "tmpfs", "-o", "size=64k", "tmpfs", self.path("small")]],
                              self.path("small"), self.path("in"), self.path("out"))
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.err, b"", "the incomplete temporary file must be gone")
        self.assertBytes(b"Cannot write file 'olm_unix2dos.tmp'\n", r.out)
        self.assertBytes(b"keep", self.read("out"))


if __name__ == "__main__":
    unittest.main()
