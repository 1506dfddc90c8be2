#!/usr/bin/env python3
"""End-to-end tests of retainrun: the built program runs on small fixture databases, with a
private /tmp (its trace file /tmp/retention.log is fixed) and a frozen clock, and each run is
checked for its report lines, its standard-error lines, its exit status, and a database file
that is byte for byte what it was before the run.

Environment (set by CTest): BIN_DIR, TESTBED_DIR, and TESTCLOCK_LIB, the preloaded clock.
"""

import calendar
import datetime
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

TESTBED_DIR = os.environ.get("TESTBED_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "testbed"))
sys.path.insert(0, os.path.join(TESTBED_DIR, "pylib"))
sys.path.insert(0, os.path.join(TESTBED_DIR, "sampledb"))

import dmstest  # noqa: E402
import mksample  # noqa: E402
from retention_queries import SCHEDULE_QUERY, VERSION_QUERY  # noqa: E402

# Client status codes of the SQLite stand-in: a file that cannot be opened, an unknown table,
# a DATE value that is no stamp.
CONNECT_SQLCODE = -14
PREPARE_SQLCODE = -1
FETCH_SQLCODE = -908

# A writer's lock: the exclusive lock of the database named first, held for the seconds named
# second; "locked" is printed once it is held.
LOCK_HOLDER = """
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("ROLLBACK")
db.close()
"""
LOCK_SECONDS = 1.5

RETAINRUN = os.path.join(os.environ.get("BIN_DIR", ""), "retainrun")
TESTCLOCK_LIB = os.environ.get("TESTCLOCK_LIB", "")

# The run's instant in most cases (UTC); ages are counted back from it.
NOW = "20261221120000"


def shifted(now, days=0, seconds=0, at=None):
    """The stamp days and seconds before now; at="HHMMSS" replaces the time of day."""
    when = datetime.datetime.strptime(now, "%Y%m%d%H%M%S")
    when -= datetime.timedelta(days=days, seconds=seconds)
    text = when.strftime("%Y%m%d%H%M%S")
    return text if at is None else text[:8] + at


def ago(days, at=None):
    return shifted(NOW, days=days, at=at)


def V(label, created, auth=None, files=((None,),), archived=None):
    """A version: label, creation stamp, authorisation stamp, files with their copies' access
    stamps (see mksample.add_version), archive stamp."""
    return dict(label=label, created=created, auth=auth, files=files, archived=archived)


def S(path, auth=None, unauth=None, days_create=None, days_access=None, archive=None):
    """A schedule on the object at path (a folder is made for it unless a document has it)."""
    return (path, auth, unauth, days_create, days_access, archive)


def D(doc_id, path, *versions):
    return (doc_id, path, versions)


def build_database(path, schedules, docs, path_order=None):
    """path_order, when given, is the collation that orders ST_Docobj.DocPath instead of
    byte order."""
    db = mksample.create_database(path)
    if path_order is not None:
        db.execute("DROP TABLE ST_Docobj")
        with open(mksample.SCHEMA_FILE, encoding="utf-8") as f:
            table = re.search(r"CREATE TABLE ST_Docobj \(.*?\);", f.read(), re.S).group(0)
        plain = "DocPath     VARCHAR2(255) NOT NULL"
        assert plain in table
        db.execute(table.replace(plain, plain + " COLLATE " + path_order))
    ids = mksample.Ids()
    doc_ids = {p: i for i, p, _ in docs}
    for doc_id, doc_path, versions in docs:
        mksample.add_object(db, doc_id, doc_path, "D")
        for v in versions:
            mksample.add_version(db, ids, doc_id, v["label"], v["created"], v["auth"],
                                 v["archived"], v["files"])
    for n, (obj_path, auth, unauth, days_create, days_access, archive) in enumerate(schedules):
        obj_id = doc_ids.get(obj_path)
        if obj_id is None:
            obj_id = 9000 + n
            mksample.add_object(db, obj_id, obj_path, "F")
            doc_ids[obj_path] = obj_id
        mksample.add_schedule(db, n + 1, obj_id, auth, unauth, days_create, days_access, archive)
    db.commit()
    db.close()


def ini_text(database="/tmp/dms.db", separator="/"):
    text = "[RDBMS]\nDatabaseId=%s\n[DMSServer]\n" % database
    if separator is not None:
        text += "PathSeparator=%s\n" % separator
    return text


def epoch(stamp):
    return calendar.timegm(time.strptime(stamp, "%Y%m%d%H%M%S"))


def version_lines(doc_id, *labels):
    return ["Archive Version docId=%d, version=%s" % (doc_id, label) for label in labels]


class RunBase(dmstest.TestCase):
    def setUp(self):
        ok, why = dmstest.namespaces_available()
        if not ok:
            self.skipTest("retainrun's trace path /tmp/retention.log needs a private /tmp: " + why)
        if not os.access(RETAINRUN, os.X_OK):
            self.fail("retainrun is not built at %s" % RETAINRUN)

    def run_retainrun(self, private, now=NOW, env_ini=True, shell=None):
        """Runs retainrun with private as /tmp; shell, when given, is a redirection for it."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
               "TESTCLOCK_EPOCH": str(epoch(now)),
               "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=1"}
        if env_ini:
            env["DMSSERVER"] = "/tmp/dms.ini"
        # The clock is preloaded into retainrun alone, once the private /tmp is in place.
        clock = self.visible(private, TESTCLOCK_LIB) if TESTCLOCK_LIB else ""
        script = 'if [ -n "$1" ]; then export LD_PRELOAD="$1"; fi; exec "$0" ' + (shell or "")
        argv = ["sh", "-c", script, self.visible(private, RETAINRUN), clock]
        return dmstest.run(argv, env=env, private_tmp=private, timeout=60)

    @staticmethod
    def visible(private, path):
        """path as the program sees it: a file under /tmp, which the private /tmp hides (a
        build folder there), is copied into the private folder first."""
        if not os.path.abspath(path).startswith("/tmp/"):
            return path
        folder = os.path.join(private, ".bin")
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(path, folder)
        return "/tmp/.bin/" + os.path.basename(path)

    def prepare(self, schedules=(), docs=(), ini=None, database=True, path_order=None):
        private = dmstest.tempdir(self, "retainrun-")
        if database:
            build_database(os.path.join(private, "dms.db"), schedules, docs, path_order)
        with open(os.path.join(private, "dms.ini"), "w") as f:
            f.write(ini_text() if ini is None else ini)
        return private

    def check_run(self, private, result, out_lines, err_lines=(), rc=0, before=None):
        expected_out = "".join(line + "\n" for line in out_lines).encode()
        expected_err = "".join(line + "\n" for line in err_lines).encode()
        self.assertBytes(expected_out, result.out)
        self.assertBytes(expected_err, result.err)
        self.assertEqual(result.rc, rc)
        if before is not None:
            with open(os.path.join(private, "dms.db"), "rb") as f:
                self.assertEqual(f.read(), before, "the run changed the database file")
        # No journal or other file is left beside the database.
        self.assertLessEqual(set(os.listdir(private)), {"dms.db", "dms.ini", "retention.log", ".bin"})

    def run_case(self, schedules, docs, out_lines, err_lines=(), rc=0, now=NOW, ini=None,
                 shell=None, path_order=None):
        private = self.prepare(schedules, docs, ini, path_order=path_order)
        with open(os.path.join(private, "dms.db"), "rb") as f:
            before = f.read()
        result = self.run_retainrun(private, now=now, shell=shell)
        self.check_run(private, result, out_lines, err_lines, rc, before)
        return private

    def run_report_cases(self, cases):
        """Runs each case of a table of report cases (see WALK_CASES) as a subtest."""
        for case in cases:
            name, schedules, docs, lines = case[:4]
            now = case[4] if len(case) > 4 else NOW
            ini = case[5] if len(case) > 5 else None
            path_order = case[6] if len(case) > 6 else None
            with self.subTest(name):
                self.run_case(schedules, docs, lines, now=now, ini=ini, path_order=path_order)

    def trace(self, private):
        """The texts of the trace lines, with their indentation, less time, pid and number."""
        with open(os.path.join(private, "retention.log")) as f:
            return [line.rstrip("\n").split(" | ", 1)[1] for line in f]


# Cases of the report, by rule. Each case: id, schedules, documents, expected report lines;
# optional now, ini and the collation of DocPath.

# The version walk: groups by document, versions in creation order, the report lines.
WALK_CASES = [
    ("no rows", [S("/a", unauth=1, days_create=1)], [], []),
    ("control break by document id, in id order",
     [S("/a", unauth=1)],
     [D(7, "/a/y", V("2.0", ago(9)), V("2.1", ago(8))),
      D(6, "/b/z", V("9.0", ago(9)), V("9.1", ago(8))),
      D(5, "/a/x", V("1.0", ago(9)), V("1.1", ago(8)), V("1.2", ago(7)))],
     version_lines(5, "'1.1'", "'1.0'") + version_lines(7, "'2.0'")),
    ("versions in creation order whatever their labels",
     [S("/a", unauth=1)],
     [D(1, "/a/x", V("b", ago(5)), V("a", ago(3)), V("c", ago(9)))],
     version_lines(1, "'b'", "'c'")),
    ("labels cut to 16 characters and quotes doubled",
     [S("/a", unauth=1)],
     [D(1, "/a/x", V("it's", ago(9)), V("ABCDEFGHIJKLMNOPQRSTU", ago(8)),
        V("'", ago(7)), V("newest", ago(1)))],
     version_lines(1, "''''", "'ABCDEFGHIJKLMNOP'", "'it''s'")),
    ("only unarchived versions with a stored copy",
     [S("/a", days_create=10)],
     [D(1, "/a/x", V("archived", ago(40), archived=ago(30)), V("no files", ago(39), files=()),
        V("no copy", ago(38), files=((),)), V("stored", ago(37)))],
     version_lines(1, "'stored'")),
    ("document id -1 forms no group",
     [S("/a", days_create=10)],
     [D(-1, "/a/minus", V("1", ago(20))), D(1, "/a/x", V("1", ago(20)))],
     version_lines(1, "'1'")),
]

# Which schedule governs a document (path prefixes, separators, table order), and which of
# its rules are on.
SCHEDULE_CASES = [
    ("rules off: NULL, zero and negative values",
     [S("/null"), S("/zero", 0, 0, 0, 0), S("/neg", -1, -2, -3, -4), S("/on", days_create=1)],
     [D(1, "/null/x", V("1", ago(900)), V("2", ago(800))),
      D(2, "/zero/x", V("1", ago(900)), V("2", ago(800))),
      D(3, "/neg/x", V("1", ago(900)), V("2", ago(800))),
      D(4, "/on/x", V("1", ago(900)))],
     version_lines(4, "'1'")),
    ("schedule paths /a and /a/b",
     [S("/a", days_create=10), S("/a/b", archive=ago(1))],
     [D(1, "/a/b/c", V("1", ago(20))), D(2, "/a/bc", V("1", ago(20))),
      D(3, "/a", V("1", ago(20))), D(4, "/ab", V("1", ago(20))), D(5, "/a/b", V("1", ago(20)))],
     ["Archive DocObj docid=1"] + version_lines(2, "'1'") + version_lines(3, "'1'")
     + ["Archive DocObj docid=5"]),
    ("the one-character path / covers every path",
     [S("/a", days_create=10), S("/a/b", archive=ago(1)), S("/", archive=ago(1))],
     [D(2, "/a/bc", V("1", ago(20))), D(4, "/ab", V("1", ago(20))),
      D(6, "x", V("1", ago(20)))],
     version_lines(2, "'1'") + ["Archive DocObj docid=4"]),
    ("two schedules on one path: the last in table order",
     [S("/a", days_create=10), S("/a"), S("/b"), S("/b", days_create=10)],
     [D(1, "/a/x", V("1", ago(20))), D(2, "/b/x", V("1", ago(20)))],
     version_lines(2, "'1'")),
    ("schedules not in byte order: the search stops at the first that sorts after the path",
     [S("/a", days_create=10), S("/B", days_create=10), S("/C/d", days_create=10)],
     [D(1, "/B/x", V("1", ago(20))), D(2, "/a/x", V("1", ago(20))),
      D(3, "/C/d", V("1", ago(20)))],
     version_lines(2, "'1'"), NOW, None, "NOCASE"),
    ("a schedule on a document beats its folder's",
     [S("/a", days_create=10), S("/a/keep")],
     [D(1, "/a/keep", V("1", ago(20))), D(2, "/a/other", V("1", ago(20)))],
     version_lines(2, "'1'")),
    ("empty path separator: own path and one-character paths only",
     [S("/a", days_create=10), S("/", archive=ago(1))],
     [D(1, "/a", V("1", ago(20))), D(2, "/a/b", V("1", ago(20))), D(3, "x/y", V("1", ago(20)))],
     version_lines(1, "'1'") + ["Archive DocObj docid=2"], NOW, ini_text(separator="")),
    ("another separator",
     [S("\\a", days_create=10)],
     [D(1, "\\a\\b", V("1", ago(20))), D(2, "\\a/b", V("1", ago(20)))],
     version_lines(1, "'1'"), NOW, ini_text(separator="\\")),
    ("document without a schedule",
     [S("/a/b", days_create=1)],
     [D(1, "/a/c", V("1", ago(20))), D(2, "/b", V("1", ago(20)))],
     []),
]

# The whole-document rule: the archive date.
DOCUMENT_CASES = [
    ("archive date one second either side of the run's stamp",
     [S("/eq", days_create=10, archive=NOW), S("/before", days_create=10, archive=shifted(NOW, seconds=1)),
      S("/after", days_create=10, archive=shifted(NOW, seconds=-1))],
     [D(1, "/eq/x", V("1", ago(20)), V("2", ago(1))),
      D(2, "/before/x", V("1", ago(20)), V("2", ago(1))),
      D(3, "/after/x", V("1", ago(20)), V("2", ago(1)))],
     version_lines(1, "'1'") + ["Archive DocObj docid=2"] + version_lines(3, "'1'")),
    ("the whole document rule replaces the version rules",
     [S("/a", auth=1, unauth=1, days_create=1, archive=ago(1))],
     [D(1, "/a/x", V("1", ago(20)), V("2", ago(20, "130000"), auth=ago(1)))],
     ["Archive DocObj docid=1"]),
]

# The age rules: days since creation and since last access.
AGE_CASES = [
    ("access date from the latest copy, else the creation date",
     [S("/a", days_access=10)],
     [D(1, "/a/x",
        V("never read", ago(20, "010000")),
        V("read lately", ago(20, "020000"), files=((ago(5),),)),
        V("two copies", ago(20, "030000"), files=((ago(30), ago(2)),)),
        V("two files", ago(20, "040000"), files=((ago(30),), (ago(3),))),
        V("young", ago(3)))],
     version_lines(1, "'never read'")),
    ("creation age of 30 and 31 calendar days",
     [S("/a", days_create=30)],
     [D(1, "/a/x", V("31 days", ago(31, "235959")), V("30 days", ago(30, "000000")),
        V("today", ago(0, "000000")))],
     version_lines(1, "'31 days'")),
    ("day counts ignore the time of day",
     [S("/a", days_create=1), S("/b", days_access=1)],
     [D(1, "/a/x", V("2 days", "20261219235900"), V("1 day", "20261220000000")),
      D(2, "/b/x", V("2 days", "20261201000000", files=(("20261219235900",),)),
        V("1 day", "20261201000000", files=(("20261220000000",),)))],
     version_lines(1, "'2 days'") + version_lines(2, "'2 days'"), "20261221000100"),
    ("a version without creation date counts as very old",
     [S("/a", days_create=30), S("/b", auth=1)],
     [D(1, "/a/x", V("undated", None), V("new", ago(1))),
      D(2, "/b/x", V("undated", None), V("new", ago(1)))],
     version_lines(1, "'undated'")),
]

# The count rules: authorised and unauthorised versions to keep.
COUNT_CASES = [
    ("AuthVerCount 2 of five authorised versions",
     [S("/a", auth=2)],
     [D(1, "/a/x", *[V(str(n), ago(10 - n), auth=ago(10 - n)) for n in range(1, 6)])],
     version_lines(1, "'3'", "'2'", "'1'")),
    ("AuthVerCount 2 of five authorised versions, the two oldest due by age",
     [S("/a", auth=2, days_create=100)],
     [D(1, "/a/x", V("1", ago(200), auth=ago(200)), V("2", ago(150), auth=ago(150)),
        *[V(str(n), ago(60 - n), auth=ago(60 - n)) for n in range(3, 6)])],
     version_lines(1, "'1'", "'2'", "'3'")),
    ("authorised and unauthorised versions counted apart",
     [S("/a", auth=1, unauth=0), S("/b", auth=1, unauth=1)],
     [D(1, "/a/x", V("a1", ago(9), auth=ago(9)), V("u1", ago(8)), V("a2", ago(7), auth=ago(7)),
        V("u2", ago(6)), V("a3", ago(5), auth=ago(5)), V("u3", ago(4))),
      D(2, "/b/x", V("a1", ago(9), auth=ago(9)), V("u1", ago(8)), V("a2", ago(7), auth=ago(7)),
        V("u2", ago(6)))],
     version_lines(1, "'a2'", "'a1'") + version_lines(2, "'u1'", "'a1'")),
    ("age lines first, oldest first; no version twice",
     [S("/a", unauth=1, days_create=100, days_access=50)],
     [D(1, "/a/x", V("old", ago(300)), V("idle", ago(90), files=((ago(60),),)),
        V("mid", ago(80)), V("busy", ago(70), files=((ago(1),),)), V("new", ago(1)))],
     version_lines(1, "'old'", "'idle'", "'mid'", "'busy'")),
]


class WalkReport(RunBase):
    def test_report_lines(self):
        self.run_report_cases(WALK_CASES)


class ScheduleLookup(RunBase):
    def test_report_lines(self):
        self.run_report_cases(SCHEDULE_CASES)


class WholeDocumentRule(RunBase):
    def test_report_lines(self):
        self.run_report_cases(DOCUMENT_CASES)


class AgeRules(RunBase):
    def test_report_lines(self):
        self.run_report_cases(AGE_CASES)


class CountRules(RunBase):
    def test_report_lines(self):
        self.run_report_cases(COUNT_CASES)


class ReportTest(RunBase):

    def test_fetch_error_after_judging_the_open_group(self):
        # A creation date that is no stamp fails the fetch of its row; the rows of document 2
        # before it are judged first, document 3 is never reached.
        schedules = [S("/a", days_create=10)]
        docs = [D(1, "/a/x", V("1", ago(20))),
                D(2, "/a/y", V("1", ago(20)), V("2", ago(19)), V("bad", "not a date")),
                D(3, "/a/z", V("1", ago(20)))]
        private = self.run_case(
            schedules, docs,
            version_lines(1, "'1'") + version_lines(2, "'1'", "'2'")
            + ["SQL error on fetch getting document/version info, status -20 sqlcode %d"
               % FETCH_SQLCODE],
            rc=1, shell="2>&1")
        self.assertEqual([t.strip() for t in self.trace(private)].count("{  rs_EndGroup"), 2)

    def test_trace_of_one_document(self):
        private = self.run_case([S("/a", unauth=1, days_create=10)],
                                [D(4, "/a/x", V("1", ago(20)), V("2", ago(5)), V("3", ago(1))),
                                 D(5, "/b", V("1", ago(20)))],
                                version_lines(4, "'1'", "'2'"))
        mine = [t for t in self.trace(private)
                if t.lstrip().lstrip("{} ").startswith(("rs_", "Schedule Time", "No Sc",
                                                          "Archive ", "du_AddQuotes"))]
        self.assertEqual(mine, [
            "{  rs_Init",
            "  Schedule Time is %s" % NOW,
            "}  rs_Init",
            "{  rs_LoadSchedules",
            "}  rs_LoadSchedules",
            "{  rs_ProcessDocs",
            "  {  rs_BeginGroup",
            "  }  rs_BeginGroup",
            "  {  rs_EveryRow",
            "  }  rs_EveryRow",
            "  {  rs_EveryRow",
            "  }  rs_EveryRow",
            "  {  rs_EveryRow",
            "  }  rs_EveryRow",
            "  {  rs_EndGroup",
            "    {  rs_findRetParam, docpPath= /a/x",
            "    }  rs_findRetParam, bsf = 0",
            "    Archive Version daysSinceCreate, daysSinceAccess",
            "    {  rs_ArchiveVersion, docid = 4, version = 1",
            "      du_AddQuotes: >1<",
            "      du_AddQuotes: >'1'<",
            "    }  rs_ArchiveVersion",
            "    Archive Version UnAuthorised Version Count",
            "    {  rs_ArchiveVersion, docid = 4, version = 2",
            "      du_AddQuotes: >2<",
            "      du_AddQuotes: >'2'<",
            "    }  rs_ArchiveVersion",
            "  }  rs_EndGroup, status = 0",
            "  {  rs_BeginGroup",
            "  }  rs_BeginGroup",
            "  {  rs_EveryRow",
            "  }  rs_EveryRow",
            "  {  rs_EndGroup",
            "    {  rs_findRetParam, docpPath= /b",
            "    }  rs_findRetParam, bsf = NULL",
            "    No Scehdule",
            "  }  rs_EndGroup, status = 0",
            "}  rs_ProcessDocs",
            "{  rs_DeInit",
            "}  rs_DeInit",
        ])

    def test_whole_document_trace(self):
        private = self.run_case([S("/a", archive=ago(1))], [D(8, "/a/x", V("1", ago(20)))],
                                ["Archive DocObj docid=8"])
        mine = [t.strip() for t in self.trace(private)
                if t.strip().lstrip("{} ").startswith(("Archive ", "rs_Archive"))]
        self.assertEqual(mine, ["Archive Whole Document", "{  rs_ArchiveDocument, docid = 8",
                                "}  rs_ArchiveDocument"])

    def test_queries_as_sent(self):
        private = self.run_case([], [], [])
        sent = [t.strip()[len('{ sql_vExecSql "'):-1] for t in self.trace(private)
                if t.strip().startswith('{ sql_vExecSql "')]
        self.assertEqual(sent, [SCHEDULE_QUERY, VERSION_QUERY])

    def test_authorised_count_trace(self):
        private = self.run_case([S("/a", auth=1)],
                                [D(8, "/a/x", V("1", ago(20), auth=ago(20)),
                                   V("2", ago(10), auth=ago(10)))],
                                version_lines(8, "'1'"))
        self.assertIn("Archive Version Authorised Version Count",
                      [t.strip() for t in self.trace(private)])

    def test_failed_write_of_the_report(self):
        private = self.prepare([S("/a", days_create=10)], [D(1, "/a/x", V("1", ago(20)))])
        result = self.run_retainrun(private, shell=">/dev/full")
        self.check_run(private, result, [],
                       ["Could not write the report: No space left on device"], rc=1)

    def test_report_after_a_writers_lock(self):
        # Another process holds the database's exclusive lock for a moment, as a writer does
        # while it commits; the run waits for it from its connect on and reports in full.
        private = self.prepare([S("/a", days_create=10)], [D(1, "/a/x", V("1", ago(20)))])
        db_path = os.path.join(private, "dms.db")
        with open(db_path, "rb") as f:
            before = f.read()
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, db_path, str(LOCK_SECONDS)],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 30)
        self.assertEqual(holder.stdout.readline(), "locked\n")
        start = time.monotonic()
        result = self.run_retainrun(private)
        took = time.monotonic() - start
        self.assertEqual(holder.wait(30), 0)
        self.check_run(private, result, version_lines(1, "'1'"), before=before)
        self.assertGreaterEqual(took, LOCK_SECONDS - 0.1, "the run met no lock")

    def test_large_group_and_many_schedules(self):
        # More versions than the version table's first 10 rows, more schedules than the
        # schedule table's.
        schedules = [S("/f%02d" % n, unauth=3) for n in range(25)]
        docs = [D(1, "/f13/x", *[V("v%02d" % n, ago(100 - n)) for n in range(30)])]
        self.run_case(schedules, docs,
                      version_lines(1, *["'v%02d'" % n for n in range(26, -1, -1)]))


# Start-up and query failures: id, how the run is set up, expected standard-error lines.
class FailureTest(RunBase):
    def run_failure(self, err_lines, schedules=(), docs=(), ini=None, database=True,
                    env_ini=True, damage=None):
        private = self.prepare(schedules, docs, ini, database)
        db_path = os.path.join(private, "dms.db")
        if damage is not None:
            damage(db_path)
        before = None
        if database:
            with open(db_path, "rb") as f:
                before = f.read()
        result = self.run_retainrun(private, env_ini=env_ini)
        self.check_run(private, result, [], err_lines, rc=1, before=before)
        if not database:
            self.assertFalse(os.path.exists(db_path), "a missing database file was created")
        return private

    def test_startup_failures(self):
        cases = [
            ("no DMSSERVER variable", dict(env_ini=False),
             ["Could not get RDBMS Identification"]),
            ("no RDBMS section", dict(ini="[DMSServer]\nPathSeparator=/\n"),
             ["Could not get RDBMS Identification"]),
            ("no database file", dict(database=False),
             ["sql_Init failed, status = -11, sqlcode = %d" % CONNECT_SQLCODE]),
            ("no PathSeparator key", dict(ini=ini_text(separator=None)),
             ["Could not get Path Separator"]),
        ]
        for name, setup, err in cases:
            with self.subTest(name):
                private = self.run_failure(err, **setup)
                # Start-up stops before any query.
                self.assertNotIn("sql_vExecSql", "\n".join(self.trace(private)))

    def test_query_failures(self):
        def drop(table):
            def damage(path):
                import sqlite3
                db = sqlite3.connect(path)
                db.execute("DROP TABLE %s" % table)
                db.commit()
                db.close()
            return damage

        def bad_schedule_date(path):
            import sqlite3
            db = sqlite3.connect(path)
            db.execute("UPDATE ST_Ret_Schedule SET ArchiveDate = 'soon' WHERE RetId = 2")
            db.commit()
            db.close()

        schedules = [S("/a", days_create=10), S("/b", days_create=10)]
        docs = [D(1, "/a/x", V("1", ago(20)))]
        cases = [
            ("schedule query", drop("ST_Ret_Schedule"),
             ["SQL selecting ret params, status -15 sqlcode %d" % PREPARE_SQLCODE]),
            ("schedule fetch", bad_schedule_date,
             ["SQL error on fetch getting retSchedule info, status -20 sqlcode %d"
              % FETCH_SQLCODE]),
            ("version query", drop("st_file_copy"),
             ["SQL selecting documents, status -15 sqlcode %d" % PREPARE_SQLCODE]),
        ]
        for name, damage, err in cases:
            with self.subTest(name):
                self.run_failure(err, schedules, docs, damage=damage)


class SampleTest(RunBase):
    """The generated sample database, on the real clock that its dates are relative to."""

    def test_generated_sample_runs_clean(self):
        private = dmstest.tempdir(self, "retainrun-")
        database = os.path.join(private, "dms.db")
        mksample.main([database, "--docs", "300", "--seed", "5"])
        with open(database, "rb") as f:
            before = f.read()
        again = os.path.join(dmstest.tempdir(self, "retainrun-"), "again.db")
        mksample.main([again, "--docs", "300", "--seed", "5"])
        with open(again, "rb") as f:
            self.assertEqual(f.read(), before, "the same seed made another database")

        import sqlite3
        db = sqlite3.connect(again)
        kinds = db.execute("""SELECT
            sum(AuthoriseDate IS NOT NULL), sum(AuthoriseDate IS NULL),
            sum(ArchiveDate IS NOT NULL),
            sum(NOT EXISTS (SELECT 1 FROM st_attachment a JOIN st_file f USING (AttachId)
                            JOIN st_file_copy c USING (Cookie)
                            WHERE a.DocId = v.DocId AND a.Version = v.Version))
            FROM st_version v""").fetchone()
        db.close()
        self.assertTrue(all(n > 0 for n in kinds), "authorised, unauthorised, archived, "
                        "without copy: %r" % (kinds,))

        with open(os.path.join(private, "dms.ini"), "w") as f:
            f.write(ini_text())
        env_now = time.strftime("%Y%m%d%H%M%S", time.gmtime())
        result = self.run_retainrun(private, now=env_now)
        self.check_run(private, result, result.out.decode().splitlines(), [], 0, before)
        lines = result.out.decode().splitlines()
        pattern = re.compile(r"^(Archive DocObj docid=\d+|Archive Version docId=\d+, version='[^']*')$")
        self.assertEqual([l for l in lines if not pattern.match(l)], [])
        self.assertTrue(any(l.startswith("Archive DocObj") for l in lines))
        self.assertTrue(any(l.startswith("Archive Version") for l in lines))
        self.assertEqual(len(lines), len(set(lines)), "a line reported twice")


if __name__ == "__main__":
    unittest.main()
