#!/usr/bin/env python3
"""Times a copy of one file between two file-server daemons on loopback, each on a test host
of its own, beside a plain TCP copy of the same bytes between the same two hosts, and prints
both throughputs and their ratio.

    python3 bench/fscopy/fscopy_bench.py [BUILD_DIR [MIB [RUNS]]]

BUILD_DIR holds the built fsd, fsreq and fscopy_raw (default: build); MIB is the file's size
(default 1024); the best of RUNS runs (default 3) of each copy counts. Needs root (namespaces).
"""

import os
import subprocess
import sys
import tempfile
import time
import shutil

here = os.path.dirname(os.path.abspath(__file__))
source_dir = os.path.dirname(os.path.dirname(here))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source_dir, "build"))
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
os.environ.setdefault("BIN_DIR", os.path.join(build, "bin"))
os.environ.setdefault("TESTBED_DIR", os.path.join(source_dir, "testbed"))
sys.path.insert(0, os.path.join(source_dir, "fstools", "test"))
import fshosts  # noqa: E402

FSREQ = os.path.join(build, "tests", "fsreq")
RAW = os.path.join(build, "bin", "fscopy_raw")
SRC, DST = "/tmp/files/big.bin", "/tmp/files/big.copy"


def timed(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def daemon_copy(net):
    alpha, beta = net["alpha"], net["beta"]
    if beta.exists(DST):
        os.remove(beta.real(DST))
    r = alpha.run([FSREQ, "copy", str(net.port), "alpha", "2", SRC, "beta", "2", DST], timeout=600)
    if r.out.split()[:1] != [b"0"]:
        sys.exit("daemon copy failed: %r" % (r,))


def raw_copy(net):
    alpha, beta = net["alpha"], net["beta"]
    receiver = subprocess.Popen(beta.command([RAW, "recv", beta.address, DST]), env=beta.env(),
                                stdout=subprocess.PIPE)
    port = receiver.stdout.readline().strip().decode()
    sent = alpha.run([RAW, "send", beta.address, port, SRC], timeout=600)
    if sent.rc != 0 or receiver.wait(timeout=600) != 0:
        sys.exit("raw copy failed")
    receiver.stdout.close()


def main():
    ok, why = fshosts.available()
    if not ok:
        sys.exit("fscopy bench needs namespaces: " + why)
    top = tempfile.mkdtemp(prefix="fscopy-")
    try:
        net = fshosts.Net(top, ["alpha", "beta"])
        with open(net["alpha"].real(SRC), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(mib):
                f.write(block)
        net.start()
        try:
            fs_best = min(timed(lambda: daemon_copy(net)) for _ in range(runs))
            with open(net["alpha"].real(SRC), "rb") as a, open(net["beta"].real(DST), "rb") as b:
                if a.read(1 << 20) != b.read(1 << 20):
                    sys.exit("copied bytes differ")
            raw_best = min(timed(lambda: raw_copy(net)) for _ in range(runs))
        finally:
            net.stop()
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("file size            %d MiB" % mib)
    print("daemon copy          %.3f s  %.1f MiB/s" % (fs_best, mib / fs_best))
    print("raw TCP copy         %.3f s  %.1f MiB/s" % (raw_best, mib / raw_best))
    print("ratio (daemon / raw) %.2f" % (fs_best / raw_best))


if __name__ == "__main__":
    main()
