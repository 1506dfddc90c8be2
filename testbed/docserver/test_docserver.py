"""Self-test of the stand-in document server: logon, statements, batches and the test switches."""

import os
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "sampledb"))
sys.path.insert(0, os.path.join(HERE, "..", "pylib"))
import dmstest  # noqa: E402
import docserver  # noqa: E402
import mkworkflow  # noqa: E402

H = docserver


class Peer:
    """A minimal client: sends one message and reads one reply."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)

    def exchange(self, msg):
        self.sock.sendall(msg.encode())
        return docserver.read_message(self.sock, 1 << 20)

    def logon(self, user="DMS", password="secret", bufsize=1400):
        return self.exchange(H.Message(H.FN_LOGON, [user, password, "host", "UNIX", "Never", "host",
                                                     str(bufsize)], cols=3))

    def close(self):
        self.sock.close()


class DocServerTest(unittest.TestCase):
    def start(self, *options, rows=0):
        tmp = dmstest.tempdir(self, "docserver-")
        db_path = os.path.join(tmp, "dms.db")
        db = sqlite3.connect(db_path)
        with db:
            mkworkflow.create_tables(db)
            mkworkflow.add_user(db, "O'Neil", "oneil@example.com")
            for i in range(rows):
                mkworkflow.add_user(db, "user%03d" % i, "user%03d@example.com" % i)
            mkworkflow.add_task(db, 1, 7, "O'Neil", "S", "20261220000000")
            mkworkflow.add_task(db, 2, 7, "O'Neil", "S", "20261222000000")
        db.close()
        self.log = os.path.join(tmp, "log")
        port_file = os.path.join(tmp, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "docserver.py"), db_path,
                                      "--port-file", port_file, "--log", self.log,
                                      "--idle-timeout", "3"] + list(options))
        proc = self.proc
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            peer = Peer(int(f.read()))
        self.addCleanup(peer.close)
        return peer

    def test_list_with_quoted_literal(self):
        peer = self.start()
        self.assertEqual(peer.logon().fn, H.MSG_OK)
        reply = peer.exchange(H.Message(H.FN_EXEC, ["List User(MailAddress) where UserName = 'O''Neil'"]))
        self.assertEqual((reply.fn, reply.err, reply.items), (H.MSG_OK, 0, ["1", "1", "oneil@example.com"]))
        self.assertEqual((reply.rows, reply.cols), (1, 1))

    def test_date_condition_and_tab(self):
        peer = self.start()
        peer.logon()
        reply = peer.exchange(H.Message(H.FN_EXEC, [
            "List TaskInstance(WflowInstId,TaskInstId,UserName)     \twhere Status='S' and DueDate < '20261221000000'"]))
        self.assertEqual(reply.items, ["1", "3", "7", "1", "O'Neil"])

    def test_hack_date_uses_strftime(self):
        peer = self.start()
        peer.logon()
        reply = peer.exchange(H.Message(H.FN_EXEC, ["hack unix x ='date +%Y%m%d000000'"]))
        self.assertEqual(reply.items, ["1", "1", time.strftime("%Y%m%d000000")])
        reply = peer.exchange(H.Message(H.FN_EXEC, ["hack unix x ='date +$(touch /tmp/x)'"]))
        self.assertEqual(reply.items[2], "$(touch /tmp/x)")

    def test_batches_fit_the_announced_buffer_and_end_on_rows(self):
        peer = self.start(rows=60)
        peer.logon(bufsize=512)
        batch = peer.exchange(H.Message(H.FN_EXEC, ["List User(UserName,MailAddress)"]))
        leading, items, count = 2, [], 0
        while batch.items:
            self.assertEqual(batch.fn, H.MSG_OK)
            self.assertLessEqual(batch.length, 512 + 28)
            self.assertEqual((batch.rows * batch.cols, batch.cols), (len(batch.items) - leading, 2))
            items += batch.items
            count, leading = count + 1, 0
            batch = peer.exchange(H.Message(H.FN_FETCH))
        self.assertGreater(count, 2)
        self.assertEqual(items[:2], ["61", "2"])
        self.assertEqual(len(items), 2 + 61 * 2)
        self.assertEqual(items[-2:], ["user059", "user059@example.com"])

    def test_errors_and_refusals(self):
        cases = [
            (["--refuse-logon", "-4711"], "logon", (H.MSG_ERROR, -4711, ["2", "12", "Logon refused by server"])),
            (["--account", "DMS:other"], "logon", (H.MSG_ERROR, H.ERR_LOGON, ["2", "0", "Invalid user name or password"])),
            (["--fail", "User=-4500"], "List User(UserName)", (H.MSG_ERROR, -4500, ["2", "17", "Statement refused by server"])),
            ([], "Drop table User", (H.MSG_ERROR, H.ERR_SYNTAX, ["2", "0", "syntax error"])),
            ([], "List User(UserName) where UserName = 'a' or 1=1", (H.MSG_ERROR, H.ERR_SYNTAX, ["2", "0", "syntax error in condition"])),
        ]
        for options, statement, expected in cases:
            with self.subTest(options=options, statement=statement):
                peer = self.start(*options)
                reply = peer.logon()
                if statement != "logon":
                    self.assertEqual(reply.fn, H.MSG_OK)
                    reply = peer.exchange(H.Message(H.FN_EXEC, [statement]))
                self.assertEqual((reply.fn, reply.err, reply.items), expected)

    def test_fs_request_then_result(self):
        peer = self.start("--fs-request", "fs_copy")
        peer.logon()
        peer.sock.sendall(H.Message(H.FN_EXEC, ["List User(UserName)"]).encode())
        request = docserver.read_message(peer.sock, 1 << 20)
        self.assertEqual((request.fn, request.items), (H.MSG_FSREQUEST, ["fs_copy"]))
        reply = peer.exchange(H.Message(H.FN_FSREPLY, ["-1014", "0", "0"]))
        self.assertEqual(reply.items, ["1", "1", "O'Neil"])

    def test_unanswered_fs_request_then_next_statement(self):
        peer = self.start("--fs-request", "fs_move")
        peer.logon()
        peer.sock.sendall(H.Message(H.FN_EXEC, ["List User(UserName)"]).encode())
        self.assertEqual(docserver.read_message(peer.sock, 1 << 20).fn, H.MSG_FSREQUEST)
        # The client leaves the request unanswered and sends its next statement.
        peer.sock.sendall(H.Message(H.FN_EXEC, ["List User(MailAddress)"]).encode())
        self.assertEqual(docserver.read_message(peer.sock, 1 << 20).fn, H.MSG_FSREQUEST)
        reply = peer.exchange(H.Message(H.FN_FSREPLY, ["-1014", "0", "0"]))
        self.assertEqual(reply.items, ["1", "1", "oneil@example.com"])

    def test_close_mid_reply(self):
        peer = self.start("--close-on", "User")
        peer.logon()
        peer.sock.sendall(H.Message(H.FN_EXEC, ["List User(UserName)"]).encode())
        data = b""
        while True:
            chunk = peer.sock.recv(100)
            if not chunk:
                break
            data += chunk
        self.assertEqual(len(data), 10)

    def test_log_and_idle_timeout(self):
        peer = self.start()
        peer.logon(user="u", password="p")
        peer.close()
        self.assertEqual(self.proc.wait(timeout=10), 0)
        with open(self.log) as f:
            self.assertIn('"items": ["u", "****", "host", "UNIX", "Never", "host", "1400"]', f.read())


if __name__ == "__main__":
    unittest.main()
