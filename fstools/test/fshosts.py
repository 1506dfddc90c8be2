"""Several file-server hosts on one machine, for the end-to-end tests and the benchmark.

Every host is a process tree in a UTS and mount namespace of its own (unshare, as root): its
own host name, a private /etc/hosts naming every host of the net at its own 127.0.0.x
address, an /etc/nsswitch.conf that resolves host names from that file only, and a private
/tmp (a folder of the net's, so the tests can look into it) that holds the host's ini file
"/tmp/fileserver.ini", its file roots /tmp/root1 to /tmp/root3, its TempDir /tmp/temp and its
trace /tmp/dbg. A daemon of a host is `fsd PORT ADDRESS` in those namespaces; a client "on" a
host is a program run in namespaces of the same making.
"""

import os
import random
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("TESTBED_DIR", ""), "pylib"))
import dmstest  # noqa: E402

BIN_DIR = os.environ.get("BIN_DIR", "")
FSD = os.path.join(BIN_DIR, "fsd")
SALT = "Qx"
ROOTS = 3

INI = """[Directories]
NumFileRoots=%d
%sTempDir=/tmp/temp
[Security]
DigestSalt=%s
""" % (ROOTS, "".join("Fileroot%d=/tmp/root%d\n" % (n, n) for n in range(1, ROOTS + 1)), SALT)


def available():
    return dmstest.namespaces_available()


class Host:
    def __init__(self, net, name, address):
        self.net, self.name, self.address = net, name, address
        self.dir = os.path.join(net.dir, name)
        self.tmp = os.path.join(self.dir, "tmp")
        self.daemon = None
        self.wrapped = False
        self.stderr_path = os.path.join(self.dir, "fsd.err")
        for sub in ["root%d" % n for n in range(1, ROOTS + 1)] + ["temp", "files"]:
            os.makedirs(os.path.join(self.tmp, sub))
        with open(os.path.join(self.tmp, "fileserver.ini"), "w") as f:
            f.write(INI)

    def command(self, argv, held=()):
        """argv run on this host: in its namespaces, with its files bound in place and its
        name. The program, and each argument in held that names one, is opened first, since it
        may itself live under the /tmp that the private one hides."""
        mounts = [["--bind", self.net.hosts_file, "/etc/hosts"],
                  ["--bind", self.net.nss_file, "/etc/nsswitch.conf"],
                  ["--bind", self.tmp, "/tmp"]]
        return dmstest.namespace_command(argv, mounts, hostname=self.name, open_first=True,
                                         held=held)

    def env(self):
        env = dict(os.environ)
        env["FILESERVER"] = "/tmp/fileserver.ini"
        return env

    def run(self, argv, timeout=60):
        """Runs argv on this host; returns dmstest.Result with stdout and stderr as bytes."""
        proc = subprocess.run(self.command(argv), env=self.env(), capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)
        return dmstest.Result(proc.returncode, proc.stdout, proc.stderr)

    def run_together(self, argvs, timeout=30):
        """Runs every argv of argvs on this host at the same time; returns their standard
        outputs in order. A run still going after timeout seconds is killed."""
        procs = [subprocess.Popen(self.command(argv), env=self.env(), stdout=subprocess.PIPE,
                                  stdin=subprocess.DEVNULL) for argv in argvs]
        try:
            return [p.communicate(timeout=timeout)[0] for p in procs]
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.communicate()

    def start(self, port, fsd=FSD, wrapper=()):
        """Starts this host's daemon; False when it did not come up (its port was taken).

        wrapper: argv that runs the daemon's command on this host, as strace does (the daemon
        is then opened first and handed to it as a descriptor)."""
        err = open(self.stderr_path, "ab")
        self.wrapped = bool(wrapper)
        argv = [*wrapper, fsd, str(port), self.address]
        self.daemon = subprocess.Popen(self.command(argv, held=[fsd] if wrapper else []),
                                       env=self.env(), stdout=subprocess.PIPE, stderr=err,
                                       stdin=subprocess.DEVNULL)
        err.close()
        ready, _, _ = select.select([self.daemon.stdout], [], [], 20)
        line = self.daemon.stdout.readline() if ready else b""
        if line.startswith(b"fsd: listening"):
            return True
        self.stop()
        self.daemon = None
        return False

    def stop(self):
        """Ends the daemon with SIGTERM; returns its exit status (None when none ran)."""
        if self.daemon is None:
            return None
        if self.daemon.poll() is None:
            # A wrapper passes no signal on (strace blocks it): the daemon, its child, gets it.
            for pid in self.children() if self.wrapped else [self.daemon.pid]:
                os.kill(int(pid), signal.SIGTERM)
        try:
            rc = self.daemon.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            rc = self.daemon.wait()
        self.daemon.stdout.close()
        self.daemon = None
        return rc

    def daemon_errors(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def real(self, path):
        """The machine's path of this host's path under /tmp."""
        assert path.startswith("/tmp/"), path
        return os.path.join(self.tmp, path[len("/tmp/"):])

    def write(self, path, data):
        real = self.real(path)
        os.makedirs(os.path.dirname(real), exist_ok=True)
        with open(real, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(self.real(path), "rb") as f:
            return f.read()

    def exists(self, path):
        return os.path.lexists(self.real(path))

    def trace(self):
        try:
            with open(self.real("/tmp/dbg"), "rb") as f:
                return f.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def children(self):
        """Process ids of the daemon's children, those serving a connection."""
        pid = self.daemon.pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return f.read().split()

    def files(self):
        """Every file under this host's /tmp but its ini file and trace, as /tmp paths."""
        found = []
        for top, _, names in os.walk(self.tmp):
            for name in names:
                path = "/tmp/" + os.path.relpath(os.path.join(top, name), self.tmp)
                if path not in ("/tmp/fileserver.ini", "/tmp/dbg"):
                    found.append(path)
        return sorted(found)


class Net:
    """Hosts named `names` (each also known as NAME.dms.test and by its `aliases`), with
    daemons on `port`; a host named in `addresses` has that address, every other one an
    address of 127.0.0.0/8 of its own.

    start() picks a port free on every address and starts a daemon on every host named in
    `serving` (all by default), each run through `wrapper` (see Host.start); a host without a
    daemon has nothing listening.
    """

    def __init__(self, directory, names, aliases=None, addresses=None):
        self.dir = directory
        aliases = aliases or {}
        first = random.randrange(2, 250 - len(names))
        given = addresses or {}
        addresses = {name: given.get(name, "127.0.0.%d" % (first + n))
                     for n, name in enumerate(names)}
        self.hosts = {}
        lines = ["127.0.0.1 localhost"]
        for name in names:
            lines.append(" ".join([addresses[name], name, name + ".dms.test"] +
                                  aliases.get(name, [])))
        self.hosts_file = os.path.join(directory, "hosts")
        self.nss_file = os.path.join(directory, "nsswitch.conf")
        with open(self.hosts_file, "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(self.nss_file, "w") as f:
            f.write("hosts: files\n")
        for name in names:
            self.hosts[name] = Host(self, name, addresses[name])
        self.port = None

    def __getitem__(self, name):
        return self.hosts[name]

    def start(self, serving=None, fsd=FSD, wrapper=()):
        serving = list(self.hosts) if serving is None else serving
        for _ in range(10):
            self.port = _free_port(self.hosts[serving[0]].address if serving else "127.0.0.1")
            if all(self.hosts[name].start(self.port, fsd, wrapper) for name in serving):
                return
            self.stop()
        raise RuntimeError("no port on which every daemon could listen")

    def stop(self):
        """Stops every daemon; returns {name: exit status} of those that ran."""
        return {name: rc for name, host in self.hosts.items()
                if (rc := host.stop()) is not None}


def _free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
