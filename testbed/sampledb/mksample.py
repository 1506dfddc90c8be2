#!/usr/bin/env python3
"""Makes a sample DMS database (SQLite) with the tables that retainrun reads.

Usage: mksample.py OUT.db [--docs N] [--seed S]

OUT.db is made anew (an existing file is replaced). The sample has a folder tree of
departments, about N documents (default 1000) with one to nine versions each (about five on
average), authorised and unauthorised, some already archived, with one or two files per
version and zero to two stored copies per file, and retention schedules on folders and on a
few single documents. Dates lie in the eight years before today; the same seed on the same
day gives the same database. DATE columns hold 14-digit stamps YYYYMMDDHHMMSS.

The functions below also build the small fixture databases of the tests.
"""

import argparse
import datetime
import os
import random
import sqlite3
import sys

SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema.sql")


def stamp(when):
    """A 14-digit stamp for a datetime, None for None; a text is passed through unchanged."""
    if when is None or isinstance(when, str):
        return when
    return when.strftime("%Y%m%d%H%M%S")


def create_database(path):
    """A new database at path (replacing a file there) with the six tables; gives the connection."""
    if os.path.exists(path):
        os.unlink(path)
    db = sqlite3.connect(path)
    with open(SCHEMA_FILE, encoding="utf-8") as f:
        db.executescript(f.read())
    return db


def add_object(db, doc_id, path, doc_type="D", parent_id=None, owner="dms", created=None):
    """One folder (doc_type "F") or document ("D") of ST_Docobj."""
    name = path.rsplit("/", 1)[-1] or path
    db.execute("INSERT INTO ST_Docobj VALUES (?, ?, ?, ?, ?, ?, ?)",
               (doc_id, parent_id, doc_type, name, path, owner, stamp(created)))


def add_schedule(db, ret_id, doc_id, auth=None, unauth=None, days_create=None,
                 days_access=None, archive=None):
    """One row of ST_Ret_Schedule on the object doc_id; None stands for NULL."""
    db.execute("INSERT INTO ST_Ret_Schedule VALUES (?, ?, ?, ?, ?, ?, ?)",
               (ret_id, doc_id, auth, unauth, days_create, days_access, stamp(archive)))


class Ids:
    """Running numbers for attachments and cookies of one database."""

    def __init__(self):
        self.attach = 0

    def next_attach(self):
        self.attach += 1
        return self.attach

    def cookie(self, attach_id, n):
        # A short text of letters, unique per file: the attachment id and file number in base 26.
        value, letters = attach_id * 4 + n, []
        while True:
            value, digit = divmod(value, 26)
            letters.append(chr(ord("a") + digit))
            if value == 0:
                break
        return "ck" + "".join(reversed(letters))


def add_version(db, ids, doc_id, label, created, authorised=None, archived=None,
                files=((None,),), author="dms"):
    """One version of st_version with its attachments, files and stored copies.

    files: one entry per file of the version, each a sequence with one access date per
    stored copy (None for a copy never read); an empty entry is a file without any copy, and
    an empty files sequence gives a version without attachments.
    """
    db.execute("INSERT INTO st_version VALUES (?, ?, ?, ?, ?, ?)",
               (doc_id, label, author, stamp(created), stamp(authorised), stamp(archived)))
    for n, copies in enumerate(files):
        attach_id = ids.next_attach()
        cookie = ids.cookie(attach_id, n)
        db.execute("INSERT INTO st_attachment VALUES (?, ?, ?, ?)",
                   (attach_id, doc_id, label, "file%d.dat" % n))
        db.execute("INSERT INTO st_file VALUES (?, ?, ?)", (attach_id, cookie, 1024))
        for k, access in enumerate(copies):
            db.execute("INSERT INTO st_file_copy VALUES (?, ?, ?, ?)",
                       (cookie, "fs%d" % (k + 1), stamp(created), stamp(access)))


# --- the generated sample -------------------------------------------------------------------

# Folder tree: (path, schedule or None). A schedule is (auth, unauth, days_create,
# days_access, archive_age_days): archive_age_days is how many days before today the whole
# documents became due (negative: still in the future), None for no archive date.
FOLDERS = [
    ("/Finance", None),
    ("/Finance/Invoices", (1, 0, None, None, None)),
    ("/Finance/Invoices/2019", (None, None, None, None, 200)),
    ("/Finance/Invoices/2020", None),
    ("/Finance/Invoices/2021", None),
    ("/Finance/Invoices/2022", None),
    ("/Finance/Reports", (3, 1, None, None, None)),
    ("/HR", (None, None, None, 365, None)),
    ("/HR/Personnel", None),
    ("/HR/Policies", (2, 1, None, None, None)),
    ("/Legal", None),
    ("/Legal/Contracts", (None, None, 3650, None, None)),
    ("/Legal/Contracts/Active", (0, 0, 0, 0, None)),
    ("/Legal/Opinions", (2, 2, None, 1095, None)),
    ("/Projects", (None, 2, None, None, None)),
    ("/Projects/Apollo", None),
    ("/Projects/Apollo/Specs", (2, 1, 1460, None, None)),
    ("/Projects/Apollo/Minutes", None),
    ("/Projects/Borealis", None),
    ("/Projects/Borealis/Specs", None),
    ("/Projects/Borealis/Minutes", (None, 1, 730, None, None)),
    ("/Sales", (3, None, 730, None, None)),
    ("/Sales/Offers", None),
    ("/Sales/Offers/North", None),
    ("/Sales/Offers/South", (None, None, None, None, -90)),
    ("/Engineering", None),
    ("/Engineering/Drawings", None),
    ("/Engineering/Drawings/Pumps", (4, 2, None, None, None)),
    ("/Engineering/Manuals", None),
]

DOC_NAMES = ["report", "invoice", "contract", "minutes", "offer", "drawing", "policy",
             "memo", "datasheet", "letter"]
OWNERS = ["alice", "bob", "carol", "dave", "erin", "frank"]
SPAN_DAYS = 8 * 365


def leaf_folders():
    paths = [p for p, _ in FOLDERS]
    return [p for p in paths if not any(q.startswith(p + "/") for q in paths)]


def version_labels(rng, count):
    major, minor, labels = 1, 0, []
    for _ in range(count):
        labels.append("%d.%d" % (major, minor))
        if rng.random() < 0.3:
            major, minor = major + 1, 0
        else:
            minor += 1
    return labels


def add_sample_versions(db, ids, rng, doc_id, created, today):
    count = rng.choices(range(1, 10), weights=[8, 10, 12, 14, 14, 14, 12, 9, 7])[0]
    when = created
    for n, label in enumerate(version_labels(rng, count)):
        if n:
            # Each version is newer than the one before and older than today.
            step = datetime.timedelta(seconds=rng.randint(3600, 200 * 86400))
            when += min(step, (today - when) / 2)
        authorised = when + datetime.timedelta(hours=rng.randint(1, 72)) \
            if rng.random() < 0.55 else None
        archived = when + datetime.timedelta(days=rng.randint(30, 400)) \
            if n < count - 1 and rng.random() < 0.08 else None
        if archived is not None and archived >= today:
            archived = None
        files = []
        for _ in range(1 if rng.random() < 0.8 else 2):
            copies = rng.choices([0, 1, 2], weights=[5, 72, 23])[0]
            files.append([None if rng.random() < 0.2 else
                          when + (today - when) * rng.random() for _ in range(copies)])
        add_version(db, ids, doc_id, label, when, authorised, archived, files,
                    rng.choice(OWNERS))


def fill_sample(db, docs, seed, today):
    rng = random.Random(seed)
    ids = Ids()
    start = today - datetime.timedelta(days=SPAN_DAYS)
    folder_ids, next_id, ret_id = {}, 1, 0
    for path, schedule in FOLDERS:
        parent = folder_ids.get(path.rsplit("/", 1)[0])
        folder_ids[path] = next_id
        add_object(db, next_id, path, "F", parent, "dms", start)
        if schedule is not None:
            ret_id += 1
            auth, unauth, days_create, days_access, archive_age = schedule
            archive = None if archive_age is None else \
                today - datetime.timedelta(days=archive_age)
            add_schedule(db, ret_id, next_id, auth, unauth, days_create, days_access, archive)
        next_id += 1
    leaves = leaf_folders()
    for n in range(docs):
        folder = rng.choice(leaves)
        name = "%s-%06d.pdf" % (rng.choice(DOC_NAMES), n + 1)
        created = start + datetime.timedelta(seconds=rng.randint(0, SPAN_DAYS * 86400 - 86400))
        add_object(db, next_id, folder + "/" + name, "D", folder_ids[folder],
                   rng.choice(OWNERS), created)
        add_sample_versions(db, ids, rng, next_id, created, today)
        if rng.random() < 0.01:
            # A schedule on the document itself: a hold that keeps every version.
            ret_id += 1
            add_schedule(db, ret_id, next_id, 0, 0, 0, 0, None)
        next_id += 1


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("database")
    p.add_argument("--docs", type=int, default=1000, help="number of documents (default 1000)")
    p.add_argument("--seed", type=int, default=1, help="seed of the random choices (default 1)")
    opts = p.parse_args(argv)
    if opts.docs < 0:
        p.error("--docs must not be negative")
    today = datetime.datetime.combine(datetime.date.today(), datetime.time())
    db = create_database(opts.database)
    db.execute("PRAGMA synchronous = OFF")
    with db:
        fill_sample(db, opts.docs, opts.seed, today)
    db.execute("ANALYZE")
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
