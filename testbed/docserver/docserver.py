#!/usr/bin/env python3
"""Stand-in document server for the tests and the demo.

Speaks the DMS message protocol over TCP on 127.0.0.1: a 28-byte header of seven big-endian
signed 32-bit words (fn, no, len, param, err, rows, cols) and a data area of NUL-terminated
text items, the last rows x cols of which form a table.

It answers:
  logon (-101) and re-logon (-106)  with -203, or -204 when refused;
  exec (-102)                       "List Class(attr,...) where cond" on the tables of an
                                    SQLite database, and "hack unix x ='date +FORMAT'"
                                    answered with strftime (no shell is ever started);
  fetch (-103)                      the next batch of the current result.
A result is the row count, the column count and the cells row by row, split into batches that
fit the data-area size the client announced at logon. Each received message can be logged as
one JSON line, as it arrived but for a logon's password, which is logged as "****" (empty stays
empty); --account shows whether the right one arrived.

It ends by itself once no client has been active for --idle-timeout seconds.
"""

import argparse
import json
import os
import re
import socket
import sqlite3
import struct
import sys
import threading
import time

FN_LOGON, FN_EXEC, FN_FETCH, FN_FSREPLY, FN_RELOGON = -101, -102, -103, -104, -106
MSG_OK, MSG_ERROR, MSG_FSREQUEST = -203, -204, -206
HEADER = struct.Struct(">7i")
DEFAULT_BUFFER = 1400

# Server error codes (below -4000) with the level sent in error replies.
ERR_SYNTAX = -4001
ERR_NO_CLASS = -4002
ERR_LOGON = -4020


class Message:
    def __init__(self, fn, items=(), err=0, rows=0, cols=0, no=0):
        self.fn, self.items, self.err, self.rows, self.cols, self.no = fn, list(items), err, rows, cols, no

    def encode(self):
        data = b"".join(item.encode("latin-1") + b"\0" for item in self.items)
        header = HEADER.pack(self.fn, self.no, HEADER.size + len(data), len(self.items),
                             self.err, self.rows, self.cols)
        return header + data


def recv_exact(sock, n):
    chunks = []
    while n > 0:
        chunk = sock.recv(n)
        if not chunk:
            return None
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def read_message(sock, max_len):
    head = recv_exact(sock, HEADER.size)
    if head is None:
        return None
    fn, no, length, param, err, rows, cols = HEADER.unpack(head)
    if length < HEADER.size or length > max_len:
        raise ValueError("bad message length %d" % length)
    data = recv_exact(sock, length - HEADER.size)
    if data is None:
        return None
    items = [part.decode("latin-1") for part in data.split(b"\0")[:-1]] if data else []
    if len(items) != param:
        raise ValueError("param %d but %d items" % (param, len(items)))
    msg = Message(fn, items, err, rows, cols, no)
    msg.length = length
    return msg


# --- the command language -----------------------------------------------------------------

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
LIST_RE = re.compile(r"^\s*List\s+(%s)\s*\(\s*(%s(?:\s*,\s*%s)*)\s*\)\s*(?:where\s+(.*?))?\s*$"
                     % (IDENT, IDENT, IDENT), re.S | re.I)
HACK_DATE_RE = re.compile(r"^\s*hack\s+unix\s+%s\s*=\s*'date \+([^']*)'\s*$" % IDENT, re.S)
COND_TOKEN_RE = re.compile(r"\s*(?:(?P<ident>%s)|(?P<op><=|>=|<>|!=|=|<|>)|'(?P<str>(?:[^']|'')*)'"
                           r"|(?P<num>-?\d+(?:\.\d+)?))" % IDENT)


class StatementError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code, self.text = code, text


def parse_condition(cond, columns):
    """Turns "attr op literal [and attr op literal ...]" into SQL with parameters."""
    pos, parts, params = 0, [], []
    while True:
        m = COND_TOKEN_RE.match(cond, pos)
        if not m or not m.group("ident") or m.group("ident").lower() == "and":
            raise StatementError(ERR_SYNTAX, "syntax error in condition")
        attr = column_name(m.group("ident"), columns)
        m2 = COND_TOKEN_RE.match(cond, m.end())
        if not m2 or not m2.group("op"):
            raise StatementError(ERR_SYNTAX, "syntax error in condition")
        m3 = COND_TOKEN_RE.match(cond, m2.end())
        if not m3 or (m3.group("str") is None and m3.group("num") is None):
            raise StatementError(ERR_SYNTAX, "syntax error in condition")
        value = m3.group("str").replace("''", "'") if m3.group("str") is not None else m3.group("num")
        op = "<>" if m2.group("op") == "!=" else m2.group("op")
        parts.append('"%s" %s ?' % (attr, op))
        params.append(value)
        pos = m3.end()
        rest = cond[pos:]
        if not rest.strip():
            return " AND ".join(parts), params
        m4 = COND_TOKEN_RE.match(cond, pos)
        if not m4 or (m4.group("ident") or "").lower() != "and":
            raise StatementError(ERR_SYNTAX, "syntax error in condition")
        pos = m4.end()


def column_name(name, columns):
    for col in columns:
        if col.lower() == name.lower():
            return col
    raise StatementError(ERR_SYNTAX, "unknown attribute %s" % name)


def table_columns(db, klass):
    for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
        if name.lower() == klass.lower():
            return name, [row[1] for row in db.execute('PRAGMA table_info("%s")' % name)]
    raise StatementError(ERR_NO_CLASS, "unknown class %s" % klass)


def run_statement(db, text):
    """Returns (columns count, list of row tuples of texts) or raises StatementError."""
    m = HACK_DATE_RE.match(text)
    if m:
        return 1, [(time.strftime(m.group(1)),)]
    m = LIST_RE.match(text)
    if not m:
        raise StatementError(ERR_SYNTAX, "syntax error")
    table, columns = table_columns(db, m.group(1))
    attrs = [column_name(a.strip(), columns) for a in m.group(2).split(",")]
    sql = "SELECT %s FROM \"%s\"" % (", ".join('"%s"' % a for a in attrs), table)
    params = []
    if m.group(3):
        where, params = parse_condition(m.group(3), columns)
        sql += " WHERE " + where
    sql += " ORDER BY rowid"
    rows = [tuple("" if v is None else str(v) for v in row) for row in db.execute(sql, params)]
    return len(attrs), rows


def batches(ncols, rows, buffer_size):
    """Splits row count, column count and cells into messages of at most buffer_size data bytes.

    The first batch leads with the two counts. A batch ends after its last complete row, so a
    reader that goes row by row finds a row's first column first in every batch; only a row
    longer than a whole batch is split, and an item longer than a batch is cut to fit."""
    def size(item):
        return len(item.encode("latin-1")) + 1

    units = [[str(len(rows)), str(ncols)]] + [list(row) for row in rows]
    out, batch, used, leading = [], [], 0, 2
    def flush():
        nonlocal batch, used, leading
        if not batch:
            return
        cells = len(batch) - leading
        out.append(Message(MSG_OK, batch, rows=cells // ncols if ncols else 0, cols=ncols))
        batch, used, leading = [], 0, 0
    for unit in units:
        if used + sum(size(i) for i in unit) > buffer_size:
            flush()
        for item in unit:
            item = item.encode("latin-1")[:max(buffer_size - 1, 0)].decode("latin-1")
            if used + size(item) > buffer_size:
                flush()
            batch.append(item)
            used += size(item)
    flush()
    return out


# --- the server ---------------------------------------------------------------------------

class Server:
    def __init__(self, opts):
        self.opts = opts
        self.last_activity = time.monotonic()
        self.active = 0
        self.lock = threading.Lock()
        self.log_lock = threading.Lock()

    def touch(self, delta=0):
        with self.lock:
            self.active += delta
            self.last_activity = time.monotonic()

    def log(self, msg, conn_no):
        if not self.opts.log:
            return
        items = list(msg.items)
        if msg.fn in (FN_LOGON, FN_RELOGON) and len(items) > 1 and items[1]:
            items[1] = "****"
        entry = {"conn": conn_no, "fn": msg.fn, "no": msg.no, "len": msg.length,
                 "param": len(msg.items), "err": msg.err, "rows": msg.rows, "cols": msg.cols,
                 "items": items}
        with self.log_lock, open(self.opts.log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def logon_reply(self, msg):
        if self.opts.refuse_logon is not None:
            return Message(MSG_ERROR, ["2", "12", "Logon refused by server"], err=self.opts.refuse_logon)
        if self.opts.logon_reply_type is not None:
            return Message(self.opts.logon_reply_type, [])
        accounts = dict(a.split(":", 1) for a in self.opts.account)
        user = msg.items[0] if msg.items else ""
        password = msg.items[1] if len(msg.items) > 1 else ""
        if accounts and accounts.get(user) != password:
            return Message(MSG_ERROR, ["2", "0", "Invalid user name or password"], err=ERR_LOGON)
        return Message(MSG_OK, [])

    def exec_replies(self, db, text, buffer_size):
        """The reply batches of one statement."""
        for pattern, code in self.opts.fail:
            if pattern in text:
                return [Message(MSG_ERROR, ["2", "17", "Statement refused by server"], err=code)]
        try:
            ncols, rows = run_statement(db, text)
        except StatementError as e:
            return [Message(MSG_ERROR, ["2", "0", e.text], err=e.code)]
        except sqlite3.Error as e:
            return [Message(MSG_ERROR, ["2", "0", str(e)[:79]], err=ERR_SYNTAX)]
        return batches(ncols, rows, buffer_size)

    def serve(self, sock, conn_no):
        buffer_size = DEFAULT_BUFFER
        db = sqlite3.connect("file:%s?mode=ro" % self.opts.database, uri=True)
        pending = []
        try:
            unread = None
            while True:
                if unread is not None:
                    msg, unread = unread, None
                else:
                    msg = read_message(sock, 65536 + HEADER.size)
                if msg is None:
                    return
                self.touch()
                self.log(msg, conn_no)
                if msg.fn in (FN_LOGON, FN_RELOGON):
                    if len(msg.items) >= 7 and msg.items[6].isdigit() and int(msg.items[6]) > 0:
                        buffer_size = int(msg.items[6])
                    sock.sendall(self.logon_reply(msg).encode())
                elif msg.fn == FN_EXEC:
                    text = msg.items[0] if msg.items else ""
                    if any(p in text for p in self.opts.close_on):
                        sock.sendall(Message(MSG_OK, ["1", "1", "x"]).encode()[:10])
                        return
                    if self.opts.fs_request is not None:
                        sock.sendall(Message(MSG_FSREQUEST, [self.opts.fs_request]).encode())
                        answer = read_message(sock, 65536 + HEADER.size)
                        if answer is None:
                            return
                        if answer.fn != FN_FSREPLY:
                            # Left unanswered: the client has moved on to its next request.
                            unread = answer
                            continue
                        self.log(answer, conn_no)
                    replies = self.exec_replies(db, text, buffer_size)
                    sock.sendall(replies[0].encode())
                    pending = replies[1:]
                elif msg.fn == FN_FETCH:
                    reply = pending.pop(0) if pending else Message(MSG_OK, [])
                    sock.sendall(reply.encode())
                else:
                    sock.sendall(Message(MSG_ERROR, ["2", "0", "unknown function"], err=ERR_SYNTAX).encode())
        except (OSError, ValueError) as e:
            print("docserver: connection %d: %s" % (conn_no, e), file=sys.stderr)
        finally:
            db.close()
            sock.close()

    def handle(self, sock, conn_no):
        self.touch(+1)
        try:
            self.serve(sock, conn_no)
        finally:
            self.touch(-1)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.opts.address, self.opts.port))
        listener.listen(16)
        listener.settimeout(0.2)
        port = listener.getsockname()[1]
        if self.opts.port_file:
            tmp = self.opts.port_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("%d\n" % port)
            os.rename(tmp, self.opts.port_file)
        conn_no = 0
        while True:
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                with self.lock:
                    idle = self.active == 0 and time.monotonic() - self.last_activity > self.opts.idle_timeout
                if idle:
                    return 0
                continue
            conn_no += 1
            sock.settimeout(self.opts.idle_timeout)
            threading.Thread(target=self.handle, args=(sock, conn_no), daemon=True).start()


def parse_args(argv):
    p = argparse.ArgumentParser(description="Stand-in document server (DMS message protocol).")
    p.add_argument("database", help="SQLite database file whose tables the statements list")
    p.add_argument("--port", type=int, default=0, help="TCP port (default 0: any free port)")
    p.add_argument("--address", default="127.0.0.1", help="address to listen on")
    p.add_argument("--port-file", help="write the port number into this file once listening")
    p.add_argument("--log", help="append every received message to this file as a JSON line")
    p.add_argument("--idle-timeout", type=float, default=30.0,
                   help="end after this many seconds without an active client (default 30)")
    p.add_argument("--account", action="append", default=[], metavar="USER:PASSWORD",
                   help="accept only these logons (default: accept every logon)")
    p.add_argument("--refuse-logon", type=int, metavar="CODE",
                   help="refuse every logon with this status code (items 2, 12, text)")
    p.add_argument("--logon-reply-type", type=int, metavar="TYPE",
                   help="answer every logon with an empty reply of this type")
    p.add_argument("--fail", action="append", default=[], type=lambda s: (s.rsplit("=", 1)[0], int(s.rsplit("=", 1)[1])),
                   metavar="TEXT=CODE", help="answer statements containing TEXT with an error reply")
    p.add_argument("--fs-request", metavar="ACTION",
                   help="before each statement's result, ask the client for this file-server action")
    p.add_argument("--close-on", action="append", default=[], metavar="TEXT",
                   help="close the connection in the middle of the reply to statements containing TEXT")
    return p.parse_args(argv)


def main(argv):
    opts = parse_args(argv)
    if not os.path.exists(opts.database):
        print("docserver: no database %s" % opts.database, file=sys.stderr)
        return 2
    return Server(opts).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
