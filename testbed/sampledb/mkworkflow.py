#!/usr/bin/env python3
"""Adds the mailer's tables (User, TaskInstance, WorkflowInstance) to an SQLite DMS database.

Usage: mkworkflow.py DBFILE [--empty] [--today YYYYMMDD]

Without --empty the tables get a small sample: users with and without a mail address, and
workflows with overdue and current tasks relative to --today (default: today). The database
file is created when it does not exist. DATE columns hold 14-digit stamps YYYYMMDDHHMMSS.
"""

import argparse
import datetime
import sqlite3
import sys

SCHEMA = """
CREATE TABLE IF NOT EXISTS "User" (
    UserName     VARCHAR2(16) NOT NULL PRIMARY KEY,
    FullName     VARCHAR2(64),
    MailAddress  VARCHAR2(64)
);
CREATE TABLE IF NOT EXISTS WorkflowInstance (
    WflowInstId  NUMBER(10) NOT NULL PRIMARY KEY,
    Name         VARCHAR2(64),
    UserName     VARCHAR2(16),
    NfyTaskOvd   CHAR(1)
);
CREATE TABLE IF NOT EXISTS TaskInstance (
    TaskInstId   NUMBER(10) NOT NULL PRIMARY KEY,
    WflowInstId  NUMBER(10) NOT NULL,
    UserName     VARCHAR2(16),
    Status       CHAR(1),
    DueDate      DATE
);
"""


def create_tables(db):
    db.executescript(SCHEMA)


def add_user(db, name, address, full_name=None):
    db.execute('INSERT INTO "User" VALUES (?, ?, ?)', (name, full_name or name, address))


def add_workflow(db, wflow_id, initiator, notify, name=None):
    db.execute("INSERT INTO WorkflowInstance VALUES (?, ?, ?, ?)",
               (wflow_id, name or "Workflow %d" % wflow_id, initiator, notify))


def add_task(db, task_id, wflow_id, user, status, due):
    """due: a datetime.datetime, a 14-digit stamp text, or None."""
    if isinstance(due, datetime.datetime):
        due = due.strftime("%Y%m%d%H%M%S")
    db.execute("INSERT INTO TaskInstance VALUES (?, ?, ?, ?, ?)", (task_id, wflow_id, user, status, due))


def fill_sample(db, today):
    midnight = datetime.datetime(today.year, today.month, today.day)
    for name, address in [("alice", "alice@example.com"), ("bob", "bob@example.com"),
                          ("carol", "carol@example.com"), ("O'Neil", "oneil@example.com"),
                          ]:
        add_user(db, name, address)
    add_workflow(db, 100, "alice", "Y", "Contract review")
    add_workflow(db, 101, "carol", "N", "Invoice approval")
    add_task(db, 200, 100, "bob", "S", midnight - datetime.timedelta(days=2))
    add_task(db, 201, 100, "carol", "S", midnight + datetime.timedelta(hours=10))
    add_task(db, 202, 101, "bob", "S", midnight - datetime.timedelta(seconds=1))
    add_task(db, 203, 101, "alice", "C", midnight - datetime.timedelta(days=5))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("database")
    p.add_argument("--empty", action="store_true", help="create the tables only")
    p.add_argument("--today", help="the day the sample's due dates are relative to (YYYYMMDD)")
    opts = p.parse_args(argv)
    today = (datetime.datetime.strptime(opts.today, "%Y%m%d") if opts.today
             else datetime.datetime.now())
    db = sqlite3.connect(opts.database)
    with db:
        create_tables(db)
        if not opts.empty:
            fill_sample(db, today)
    db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
