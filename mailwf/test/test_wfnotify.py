"""End-to-end tests of wfnotify and wfoverdue: the built program in a temporary working
directory with a private /tmp, against the stand-in document server and the docmailer
stand-in, with PATH holding the build's bin/ for eolfix and docmailer."""

import datetime
import json
import os
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

TESTBED = os.environ["TESTBED_DIR"]
BIN = os.environ["BIN_DIR"]
sys.path.insert(0, os.path.join(TESTBED, "pylib"))
sys.path.insert(0, os.path.join(TESTBED, "sampledb"))
import dmstest  # noqa: E402
import mkworkflow  # noqa: E402

WFNOTIFY = os.path.join(BIN, "wfnotify")
WFOVERDUE = os.path.join(BIN, "wfoverdue")
DOCSERVER = os.path.join(TESTBED, "docserver", "docserver.py")
PASSWORD = "s3cret-pw"
TYPE_NAMES = ["TaskAcc", "TaskRej", "StageCmpl", "InitOvd", "AppTask",
              "DisTask", "TaskCanx", "WflowCanx", "RecOvd"]
TRACE = "/tmp/dmslog"
LOGON_OK = b"tried to connect, return 0\n"

USERS = [("alice", "alice@example.com"), ("bob", "bob@example.com"),
         ("carol", "carol@example.com"), ("O'Neil", "oneil@example.com")]


def messages_ini(skip=(), extra=""):
    lines = ["[Mailer]", "LogonUser=mailer", "LogonPassword=" + PASSWORD, "[MailMessages]"]
    for name in TYPE_NAMES:
        for key, value in ((name + "Subj", name + " subject"), (name + "Msg", name + " text")):
            if key not in skip:
                lines.append("%s=%s" % (key, value))
    return "\n".join(lines) + "\n" + extra + "[DMSErrors]\n"


def attachment(msg_type, wflow, task):
    return ("[MailAttach]\r\nMsgType=%s\r\nWflowInstId=%s\r\nTaskInstId=%s\r\n"
            % (msg_type, wflow, task)).encode()


def free_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class MailerTest(dmstest.TestCase):
    """One test bed per test: database, document server, ini files, spool, work folder."""

    @classmethod
    def setUpClass(cls):
        ok, why = dmstest.namespaces_available()
        if not ok:
            raise unittest.SkipTest("needs a private trace file: " + why)

    def setUp(self):
        self.new_bed()

    def new_bed(self):
        """A fresh folder with an empty work folder and spool; a table of cases takes one
        per case."""
        self.dir = dmstest.tempdir(self, "wfnotify-")
        for sub in ("work", "spool"):
            os.mkdir(self.path(sub))
        self.db = self.path("dms.db")
        self.log = self.path("server.log")
        self.server = None
        self.port = None
        self.docmailer_exit = None

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    # --- the bed ---------------------------------------------------------------------------

    def make_db(self, users=USERS, workflows=(), tasks=()):
        db = sqlite3.connect(self.db)
        with db:
            mkworkflow.create_tables(db)
            for name, address in users:
                mkworkflow.add_user(db, name, address)
            for wflow in workflows:
                mkworkflow.add_workflow(db, *wflow)
            for task in tasks:
                mkworkflow.add_task(db, *task)
        db.close()

    def start_server(self, *options):
        if not os.path.exists(self.db):
            self.make_db()
        port_file = self.path("port")
        self.server = subprocess.Popen(
            [sys.executable, DOCSERVER, "--port-file", port_file, "--log", self.log,
             "--idle-timeout", "60", *options, self.db],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop_server, self.server)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.server.poll() is not None:
                self.fail("document server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    @staticmethod
    def stop_server(server):
        server.terminate()
        server.communicate(timeout=10)

    def write_inis(self, server_ini=None, buffer_length=None, client_extra=""):
        with open(self.path("server.ini"), "w") as f:
            f.write(server_ini if server_ini is not None else messages_ini())
        port = self.port if self.port is not None else free_port()
        client = "[DMSClient]\nDMSHost=127.0.0.1\nDMSService=%d\n" % port
        if buffer_length is not None:
            client += "BufferLength=%d\n" % buffer_length
        client += client_extra
        with open(self.path("client.ini"), "w") as f:
            f.write(client)

    def run_mailer(self, *args, program=WFNOTIFY, argv0=None, timeout=60):
        if not os.path.exists(self.path("server.ini")):
            self.write_inis()
        env = dict(os.environ, PATH=BIN + ":" + os.environ["PATH"],
                   DMSSERVER=self.path("server.ini"), DMSCLIENT=self.path("client.ini"),
                   DOCMAILER_SPOOL=self.path("spool"))
        if self.docmailer_exit is not None:
            env["DOCMAILER_EXIT"] = str(self.docmailer_exit)
        # The program's trace file /tmp/dmslog is a file of this test's own, bound over the
        # shared path in a private mount namespace; the rest of /tmp stays visible, since the
        # build and this test's folder may lie there.
        open(TRACE, "a").close()
        open(self.path("dmslog"), "a").close()
        return dmstest.run([program, *args], env=env, cwd=self.path("work"), timeout=timeout,
                           mounts=[["--bind", self.path("dmslog"), TRACE]], argv0=argv0)

    # --- what happened ---------------------------------------------------------------------

    def received(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def statements(self):
        return [m["items"][0] for m in self.received() if m["fn"] == -102]

    def logons(self):
        return [m for m in self.received() if m["fn"] == -101]

    def mails(self):
        """Every mail docmailer received, in order, as a dict of its stored files."""
        spool = self.path("spool")
        result = []
        for folder in sorted(os.listdir(spool)):
            mail = {}
            for name in os.listdir(os.path.join(spool, folder)):
                with open(os.path.join(spool, folder, name), "rb") as f:
                    mail[name] = f.read()
            result.append(mail)
        return result

    def work_files(self):
        return sorted(os.listdir(self.path("work")))

    def trace(self):
        try:
            with open(self.path("dmslog"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def assertMail(self, mail, address, msg_type, wflow, task, subject=None, text=None):
        name = TYPE_NAMES[int(msg_type[0]) - 1] if msg_type[0].isdigit() else None
        self.assertEqual(mail["address"], address.encode())
        self.assertEqual(mail["subject"], (subject or name + " subject").encode())
        self.assertEqual((mail["textfile"], mail["attachfile"]), (b"message.tmp", b"attach.dma"))
        self.assertBytes((text or name + " text").encode() + b"\n", mail["text"])
        self.assertBytes(attachment(msg_type, wflow, task), mail["attach"])


class SingleMailTest(MailerTest):
    def test_successful_mail(self):
        self.start_server("--account", "mailer:" + PASSWORD)
        r = self.run_mailer("100", "200", "5", "alice")
        self.assertEqual((r.rc, r.err), (0, b""), r)
        self.assertBytes(LOGON_OK, r.out)
        [mail] = self.mails()
        self.assertMail(mail, "alice@example.com", "5", "100", "200")
        self.assertEqual(len(mail["attach"]), 58)
        self.assertEqual(self.work_files(), [])
        self.assertEqual(self.statements(), ["List User(MailAddress) where UserName = 'alice'"])
        [logon] = self.logons()
        self.assertEqual(logon["items"][:2], ["mailer", "****"])  # accepted: the password matched
        self.assertNotIn(PASSWORD.encode(), self.trace())
        self.assertIn(b"DMSDisconnect", self.trace())

    def test_arguments_are_cut(self):
        self.start_server()
        r = self.run_mailer("123456789012", "98765432101", "3x", "alice")
        self.assertEqual(r.rc, 0, r)
        [mail] = self.mails()
        self.assertMail(mail, "alice@example.com", "3x", "1234567890", "9876543210")

    def test_long_user_name_is_cut_to_16(self):
        self.start_server()
        r = self.run_mailer("1", "2", "1", "abcdefghijklmnopqrst")
        self.assertEqual(r.rc, 1)
        self.assertEqual(self.statements(),
                         ["List User(MailAddress) where UserName = 'abcdefghijklmnop'"])

    def test_long_address_is_cut_to_64(self):
        address = "d" * 60 + "@example.com"
        self.make_db(users=USERS + [("dave", address)])
        self.start_server()
        r = self.run_mailer("100", "200", "1", "dave")
        self.assertEqual(r.rc, 0, r)
        [mail] = self.mails()
        self.assertMail(mail, address[:64], "1", "100", "200")

    def test_usage_without_connection(self):
        self.start_server()
        cases = [
            ("three arguments", WFNOTIFY, None, ["1", "2", "3"]),
            ("five arguments", WFNOTIFY, None, ["1", "2", "3", "alice", "x"]),
            ("full path ending in wfoverdue", WFOVERDUE, WFOVERDUE, []),
        ]
        for name, program, argv0, args in cases:
            with self.subTest(name):
                r = self.run_mailer(*args, program=program, argv0=argv0)
                self.assertEqual(r.rc, 1)
                shown = argv0 or program
                self.assertBytes(("Usage '%s WflowInstId TaskInstId MsgType UserName'\n"
                                  % shown).encode(), r.out)
        self.assertEqual(self.received(), [])
        self.assertEqual(self.mails(), [])

    def test_unknown_message_type(self):
        self.start_server()
        for msg_type in ("0", "10", "abc"):
            with self.subTest(msg_type):
                r = self.run_mailer("100", "200", msg_type, "alice")
                self.assertEqual(r.rc, 1)
                self.assertBytes(LOGON_OK + b"Unknown Message Type '%s'\n" % msg_type.encode(),
                                 r.out)
        self.assertEqual(len(self.logons()), 3)
        self.assertEqual(self.trace().count(b"DMSDisconnect - normal exit"), 3)
        self.assertEqual(self.statements(), [])
        self.assertEqual(self.work_files(), [])
        self.assertEqual(self.mails(), [])

    def test_every_message_type_uses_its_texts(self):
        self.start_server()
        for number in range(1, 10):
            r = self.run_mailer("7", "8", str(number), "bob")
            self.assertEqual(r.rc, 0, r)
        for number, mail in enumerate(self.mails(), 1):
            self.assertMail(mail, "bob@example.com", str(number), "7", "8")

    def test_quote_in_user_name(self):
        self.start_server()
        r = self.run_mailer("100", "200", "1", "O'Neil")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(self.statements(), ["List User(MailAddress) where UserName = 'O''Neil'"])
        [mail] = self.mails()
        self.assertMail(mail, "oneil@example.com", "1", "100", "200")

    def test_shell_characters_reach_docmailer_unchanged(self):
        subject = "it's $(touch ran) `touch ran2` \"q\" ;|&<>* $HOME"
        text = "don't '' ${PATH} $(touch ran3); `id` # end"
        ini = messages_ini(skip=("TaskAccSubj", "TaskAccMsg"),
                           extra="TaskAccSubj=%s\nTaskAccMsg=%s\n" % (subject, text))
        self.make_db(users=USERS + [("q'`$(x)", "we'ird`$(touch ran4)@example.com")])
        self.start_server()
        self.write_inis(server_ini=ini)
        for user, address in (("alice", "alice@example.com"),
                              ("q'`$(x)", "we'ird`$(touch ran4)@example.com")):
            with self.subTest(user):
                r = self.run_mailer("1'2", "$(id)", "1", user)
                self.assertEqual(r.rc, 0, r)
        mails = self.mails()
        self.assertEqual(len(mails), 2)
        for mail, address in zip(mails, ("alice@example.com", "we'ird`$(touch ran4)@example.com")):
            self.assertMail(mail, address, "1", "1'2", "$(id)", subject=subject, text=text)
        self.assertEqual(self.work_files(), [])
        self.assertEqual(self.statements()[1],
                         "List User(MailAddress) where UserName = 'q''`$(x)'")

    def test_missing_text_key(self):
        self.start_server()
        self.write_inis(server_ini=messages_ini(skip=("TaskRejMsg",)))
        r = self.run_mailer("100", "200", "2", "alice")
        self.assertEqual(r.rc, 1)
        self.assertBytes(LOGON_OK + b"Cannot find entry 'TaskRejMsg' in section 'MailMessages'"
                         b" of ini-file\n", r.out)
        self.assertEqual(self.work_files(), [])
        self.assertEqual(self.mails(), [])

    def test_docmailer_failure_leaves_the_mail_files(self):
        self.start_server()
        self.docmailer_exit = 1
        r = self.run_mailer("100", "200", "5", "alice")
        self.assertEqual(r.rc, 1)
        self.assertBytes(LOGON_OK + b"Error with command 'docmailer 'alice@example.com' "
                         b"'AppTask subject' message.tmp attach.dma'\n", r.out)
        self.assertEqual(self.work_files(), ["attach.dma", "message.tmp"])
        with open(self.path("work", "attach.dma"), "rb") as f:
            self.assertBytes(attachment("5", "100", "200"), f.read())
        with open(self.path("work", "message.tmp"), "rb") as f:
            self.assertBytes(b"AppTask text\n", f.read())

    def test_command_length(self):
        # The docmailer command needs 38 characters besides the address (17 here) and the
        # quoted subject, in which each quote takes four: 254 characters run, longer not.
        cases = [
            (254, "'" * 45 + "s" * 19),
            (255, "'" * 45 + "s" * 20),
            (295, "'" * 60),
        ]
        for length, subject in cases:
            with self.subTest(length):
                self.new_bed()
                ini = messages_ini(skip=("TaskAccSubj",), extra="TaskAccSubj=%s\n" % subject)
                self.start_server()
                self.write_inis(server_ini=ini)
                r = self.run_mailer("100", "200", "1", "alice")
                cmd = ("docmailer 'alice@example.com' '" + subject.replace("'", "'\\''")
                       + "' message.tmp attach.dma")
                self.assertEqual(len(cmd), length)
                if length <= 254:
                    self.assertEqual(r.rc, 0, r)
                    self.assertBytes(LOGON_OK, r.out)
                    [mail] = self.mails()
                    self.assertMail(mail, "alice@example.com", "1", "100", "200", subject=subject)
                    self.assertEqual(self.work_files(), [])
                else:
                    self.assertEqual(r.rc, 1)
                    self.assertBytes(LOGON_OK + b"Error with command '%s'\n" % cmd[:254].encode(),
                                     r.out)
                    self.assertEqual(self.mails(), [])
                    self.assertEqual(self.work_files(), ["attach.dma", "message.tmp"])

    def test_statement_error_reply(self):
        self.start_server("--fail", "List User=-4711")
        r = self.run_mailer("100", "200", "1", "alice")
        self.assertEqual(r.rc, 1)
        self.assertBytes(LOGON_OK + b"(level 2) err -4711 \"Statement refused by server\""
                         b" (info 17)\n", r.out)
        self.assertEqual(self.work_files(), [])

    def test_user_without_address(self):
        self.start_server()
        r = self.run_mailer("100", "200", "1", "nobody")
        self.assertEqual(r.rc, 1)
        self.assertBytes(LOGON_OK + b"nextData failed with -2003\n", r.out)
        self.assertEqual(self.work_files(), [])

    def test_refused_logon(self):
        self.start_server("--refuse-logon", "-4711")
        r = self.run_mailer("100", "200", "1", "alice")
        self.assertEqual(r.rc, 1)
        self.assertBytes(b"tried to connect, return -4711\n", r.out)
        self.assertEqual(self.statements(), [])

    def test_no_server(self):
        self.write_inis()
        r = self.run_mailer("100", "200", "1", "alice")
        self.assertEqual(r.rc, 1)
        self.assertBytes(b"tried to connect, return -1001\n", r.out)
        self.assertEqual(self.work_files(), [])

    def test_default_logon_user(self):
        self.start_server()
        self.write_inis(server_ini=messages_ini().replace("LogonUser=mailer\n", "")
                        .replace("LogonPassword=%s\n" % PASSWORD, ""))
        r = self.run_mailer("100", "200", "1", "alice")
        self.assertEqual(r.rc, 0, r)
        [logon] = self.logons()
        self.assertEqual(logon["items"][:2], ["DMS", ""])


class OverdueTest(MailerTest):
    def today(self):
        return time.strftime("%Y%m%d000000")

    def overdue_db(self, workflows, tasks, users=USERS):
        """tasks: (task id, workflow id, user); each is overdue by a day."""
        due = datetime.datetime.now() - datetime.timedelta(days=1)
        self.make_db(users=users, workflows=workflows,
                     tasks=[(t, w, u, "S", due) for t, w, u in tasks])

    def overdue(self, *args):
        return self.run_mailer(*args, program=WFOVERDUE, argv0="wfoverdue")

    def task_statement(self):
        return ("List TaskInstance(WflowInstId,TaskInstId,UserName)     \twhere Status='S'"
                " and DueDate < '%s'" % self.today())

    def test_sample_run_sends_three_mails_in_order(self):
        subprocess.run([sys.executable, os.path.join(TESTBED, "sampledb", "mkworkflow.py"),
                        self.db], check=True, timeout=30)
        self.start_server()
        r = self.overdue("ignored", "args")
        self.assertEqual((r.rc, r.out), (0, LOGON_OK), r)
        self.assertEqual(self.statements(), [
            "hack unix x ='date +%Y%m%d000000'",
            self.task_statement(),
            "List WorkflowInstance(UserName,NfyTaskOvd) where WflowInstId = 100",
            "List WorkflowInstance(UserName,NfyTaskOvd) where WflowInstId = 101",
            "List User(MailAddress) where UserName = 'bob'",
            "List User(MailAddress) where UserName = 'alice'",
            "List User(MailAddress) where UserName = 'bob'",
        ])
        mails = self.mails()
        self.assertEqual(len(mails), 3)
        self.assertMail(mails[0], "bob@example.com", "9", "100", "200")
        self.assertMail(mails[1], "alice@example.com", "4", "100", "200")
        self.assertMail(mails[2], "bob@example.com", "9", "101", "202")
        self.assertEqual(self.work_files(), [])

    def test_notify_flags(self):
        # Only a flag of exactly "Y" mails the initiator, once per task; a longer cell is cut to
        # its first character.
        self.overdue_db(workflows=[(1, "alice", "Y"), (2, "alice", "y"), (3, "alice", ""),
                                   (4, "alice", "N"), (5, "alice", "Yes")],
                        tasks=[(10, 1, "bob"), (11, 1, "carol"), (12, 2, "bob"),
                               (13, 3, "bob"), (14, 4, "bob"), (15, 5, "bob")])
        self.start_server()
        r = self.overdue()
        self.assertEqual((r.rc, r.out), (0, LOGON_OK), r)
        got = [(m["address"], m["attach"]) for m in self.mails()]
        expected = [("bob", "9", 1, 10), ("alice", "4", 1, 10), ("carol", "9", 1, 11),
                    ("alice", "4", 1, 11), ("bob", "9", 2, 12), ("bob", "9", 3, 13),
                    ("bob", "9", 4, 14), ("bob", "9", 5, 15), ("alice", "4", 5, 15)]
        self.assertEqual(got, [(("%s@example.com" % u).encode(), attachment(t, w, k))
                               for u, t, w, k in expected])

    def test_next_run_mails_the_same_task_again(self):
        self.overdue_db(workflows=[(1, "alice", "N")], tasks=[(10, 1, "bob")])
        self.start_server()
        for _ in range(2):
            r = self.overdue()
            self.assertEqual((r.rc, r.out), (0, LOGON_OK), r)
        mails = self.mails()
        self.assertEqual(len(mails), 2)
        for mail in mails:
            self.assertMail(mail, "bob@example.com", "9", "1", "10")

    def test_no_overdue_task(self):
        self.overdue_db(workflows=[(1, "alice", "Y")], tasks=[])
        self.start_server()
        r = self.overdue()
        self.assertEqual((r.rc, r.out), (0, LOGON_OK), r)
        self.assertEqual(self.statements(), ["hack unix x ='date +%Y%m%d000000'",
                                              self.task_statement()])
        self.assertEqual(self.mails(), [])

    def test_list_failures_end_the_run_before_any_mail(self):
        cases = [
            ("non-digit workflow id", [(1, "alice", "Y")], [(10, 1, "bob"), (11, "12a", "bob")],
             (), b"Invalid workflow instance id '12a'\n", 3),
            ("workflow without a row", [(1, "alice", "Y")], [(10, 1, "bob"), (11, 999, "bob")],
             (), b"nextData failed with -2003\n", 4),
            ("date statement fails", [(1, "alice", "Y")], [(10, 1, "bob")],
             ("--fail", "hack unix=-4100"),
             b"(level 2) err -4100 \"Statement refused by server\" (info 17)\n", 1),
            ("task statement fails", [(1, "alice", "Y")], [(10, 1, "bob")],
             ("--fail", "List TaskInstance=-4101"),
             b"(level 2) err -4101 \"Statement refused by server\" (info 17)\n", 2),
        ]
        for name, workflows, tasks, options, line, sent in cases:
            with self.subTest(name):
                self.new_bed()
                self.overdue_db(workflows, tasks)
                self.start_server(*options)
                r = self.overdue()
                self.assertEqual(r.rc, 1)
                self.assertBytes(LOGON_OK + line, r.out)
                self.assertEqual(len(self.statements()), sent)
                self.assertEqual(self.mails(), [])

    def test_user_without_address_in_second_task(self):
        self.overdue_db(workflows=[(1, "alice", "Y"), (2, "alice", "Y")],
                        tasks=[(10, 1, "bob"), (11, 2, "nobody"), (12, 1, "carol")])
        self.start_server()
        r = self.overdue()
        self.assertEqual(r.rc, 1)
        self.assertBytes(LOGON_OK + b"nextData failed with -2003\n", r.out)
        mails = self.mails()
        self.assertEqual(len(mails), 2)
        self.assertMail(mails[0], "bob@example.com", "9", "1", "10")
        self.assertMail(mails[1], "alice@example.com", "4", "1", "10")

    def test_several_fetch_batches(self):
        # 60 task rows of about 27 bytes each fill four batches of 512 bytes.
        count = 60
        user = "overdue-user-%02d"
        users = USERS + [(user % i, "u%02d@example.com" % i) for i in range(count)]
        self.overdue_db(workflows=[(1000 + i, "alice", "N") for i in range(count)],
                        tasks=[(5000 + i, 1000 + i, user % i) for i in range(count)],
                        users=users)
        self.start_server()
        self.write_inis(buffer_length=512)
        r = self.overdue()
        self.assertEqual((r.rc, r.out), (0, LOGON_OK), r)
        fetches = [m for m in self.received() if m["fn"] == -103]
        self.assertGreaterEqual(len(fetches), 3)
        mails = self.mails()
        self.assertEqual(len(mails), count)
        for i, mail in enumerate(mails):
            self.assertMail(mail, "u%02d@example.com" % i, "9", str(1000 + i), str(5000 + i))


class ErrorTextTest(MailerTest):
    """A client error's text comes from the "DMSCLIENT" file until the first message texts
    are read, and from the "DMSSERVER" file from then on."""

    def test_error_text_source(self):
        due = datetime.datetime.now() - datetime.timedelta(days=1)
        cases = [
            ("address lookup of a single mail", ["100", "200", "1", "carol"], WFNOTIFY, None,
             "UserName = 'carol'", b"client file text", 0),
            ("task statement of the overdue run", [], WFOVERDUE, "wfoverdue",
             "List TaskInstance", b"client file text", 0),
            ("address lookup after the first mail", [], WFOVERDUE, "wfoverdue",
             "UserName = 'carol'", b"server file text", 1),
        ]
        for name, args, program, argv0, close_on, text, sent in cases:
            with self.subTest(name):
                self.new_bed()
                self.make_db(workflows=[(1, "alice", "N")],
                             tasks=[(10, 1, "bob", "S", due), (11, 1, "carol", "S", due)])
                self.start_server("--close-on", close_on)
                ini = messages_ini().replace("[DMSErrors]\n",
                                             "[DMSErrors]\nERROR1003=server file text\n")
                self.write_inis(server_ini=ini,
                                client_extra="[DMSErrors]\nERROR1003=client file text\n")
                r = self.run_mailer(*args, program=program, argv0=argv0)
                self.assertEqual(r.rc, 1)
                self.assertBytes(LOGON_OK + b"(level 1) err -1003 \"%s\" (info 0)\n" % text,
                                 r.out)
                self.assertEqual(len(self.mails()), sent)


if __name__ == "__main__":
    unittest.main()
