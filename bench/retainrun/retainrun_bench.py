#!/usr/bin/env python3
"""Time of a retainrun run beside the sqlite3 command-line tool running the same version
query, on one generated sample database, with the trace floor measured in the same run.

Usage: bench/retainrun/retainrun_bench.py [--docs N] [--runs R] [--seed S]
Programs: retainrun and retainrun_tracefloor from $BIN_DIR (default build/bin).

One untimed run of each program counts the query's rows and the report's lines. Each round
then runs, one after the other, sqlite3 on the version query (output to /dev/null),
retainrun (report to /dev/null, trace on, in a private /tmp so that its fixed trace file
starts empty), and the trace floor: as many open/append/write/close cycles as retainrun wrote
trace lines, each of their average length, into the same folder. It prints the medians, the
ratio retainrun/sqlite3 and the target 1.5 x sqlite3 + floor. Needs root for the private /tmp.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "testbed", "sampledb"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "testbed", "pylib"))

import dmstest  # noqa: E402
from retention_queries import VERSION_QUERY  # noqa: E402


def timed(argv, **kwargs):
    start = time.perf_counter()
    subprocess.run(argv, check=True, **kwargs)
    return time.perf_counter() - start


def in_private_tmp(folder, argv):
    """argv run with folder bind-mounted over /tmp."""
    return dmstest.namespace_command(argv, [["--bind", folder, "/tmp"]])


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--docs", type=int, default=100000)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seed", type=int, default=1)
    opts = p.parse_args(argv)
    bin_dir = os.environ.get("BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
    programs = [os.path.join(bin_dir, name) for name in ("retainrun", "retainrun_tracefloor")]
    for prog in programs:
        if not os.access(prog, os.X_OK):
            sys.exit("no %s (build first)" % prog)
    if not dmstest.namespaces_available()[0]:
        sys.exit("a private /tmp is needed (unshare --mount, as root)")

    import mksample
    work = tempfile.mkdtemp(prefix="retainrun-bench-", dir="/var/tmp")
    try:
        # Outside /tmp, so that the private /tmp hides none of it.
        retainrun, tracefloor = [shutil.copy2(prog, work) for prog in programs]
        private = os.path.join(work, "tmp")
        os.mkdir(private)
        database = os.path.join(work, "dms.db")
        sys.stdout.write("generating %d documents ... " % opts.docs)
        sys.stdout.flush()
        t = timed([sys.executable, mksample.__file__, database, "--docs", str(opts.docs),
                   "--seed", str(opts.seed)])
        print("%.1f s" % t)
        query = os.path.join(work, "query.sql")
        with open(query, "w") as f:
            f.write(VERSION_QUERY + ";\n")
        ini = os.path.join(work, "dms.ini")
        with open(ini, "w") as f:
            f.write("[RDBMS]\nDatabaseId=%s\n[DMSServer]\nPathSeparator=/\n" % database)
        env = dict(os.environ, DMSSERVER=ini)
        trace = os.path.join(private, "retention.log")

        with open(query) as q:
            rows = subprocess.run(["sqlite3", database], stdin=q, capture_output=True,
                                  check=True).stdout.count(b"\n")
        report_lines = subprocess.run(in_private_tmp(private, [retainrun]), env=env,
                                      capture_output=True, check=True).stdout.count(b"\n")
        os.unlink(trace)
        trace_lines = trace_bytes = 0
        times = {"sqlite3": [], "retainrun": [], "floor": []}
        for _ in range(opts.runs):
            with open(query) as q:
                times["sqlite3"].append(timed(["sqlite3", database], stdin=q,
                                              stdout=subprocess.DEVNULL))
            if os.path.exists(trace):
                os.unlink(trace)
            times["retainrun"].append(timed(in_private_tmp(private, [retainrun]), env=env,
                                            stdout=subprocess.DEVNULL))
            trace_bytes = os.path.getsize(trace)
            with open(trace, "rb") as f:
                trace_lines = f.read().count(b"\n")
            os.unlink(trace)
            length = max(1, round(trace_bytes / max(trace_lines, 1)))
            times["floor"].append(timed(in_private_tmp(
                private, [tracefloor, "/tmp/floor.log", str(trace_lines), str(length)])))
            os.unlink(os.path.join(private, "floor.log"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in times.items()}
    target = 1.5 * med["sqlite3"] + med["floor"]
    print("version rows: %d, report lines: %d, trace lines: %d (%.1f MB)"
          % (rows, report_lines, trace_lines, trace_bytes / 1e6))
    print("medians of %d alternating runs:" % opts.runs)
    print("  sqlite3 query:  %8.3f s" % med["sqlite3"])
    print("  retainrun:      %8.3f s" % med["retainrun"])
    print("  trace floor:    %8.3f s  (%.2f us per line)"
          % (med["floor"], 1e6 * med["floor"] / max(trace_lines, 1)))
    print("ratio retainrun/sqlite3: %.2f" % (med["retainrun"] / med["sqlite3"]))
    print("retainrun less floor, over sqlite3: %.2f"
          % ((med["retainrun"] - med["floor"]) / med["sqlite3"]))
    print("target 1.5 x sqlite3 + floor: %.3f s: %s"
          % (target, "met" if med["retainrun"] <= target else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
