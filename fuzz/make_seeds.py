#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/, one small file per
seed, named after what it holds. The seeds are checked in; run this again after changing one.
Each target's source file says how it reads its input."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def message(fn, items=(), err=0, rows=0, cols=0, no=0, param=None, length=None, tail=b""):
    """A message of the document-server protocol as it travels."""
    data = b"".join(i.encode() + b"\0" for i in items) + tail
    param = len(items) if param is None else param
    length = 28 + len(data) if length is None else length
    return struct.pack(">7i", fn, no, length, param, err, rows, cols) + data


def script(replies, setup=0, pieces=0, plan=0):
    """Input of the targets that play the document server: three control bytes, then each
    reply with its 2-byte length."""
    out = bytes([setup, pieces, plan])
    for r in replies:
        out += struct.pack(">H", len(r)) + r
    return out


OK, ERROR, FSREQUEST = -203, -204, -206

NET_REPLY = {
    "two_items": script([message(OK, ["one", "two"], err=7, no=3)]),
    "table_in_pieces": script(
        [message(OK, ["L1", "L2", "a1", "a2", "a3", "b1", "b2", "b3"], rows=2, cols=3)],
        pieces=3, plan=5),
    "error_reply": script([message(ERROR, ["2", "17", "Logon refused"], err=-4711)], plan=9),
    "fs_request_then_result": script(
        [message(FSREQUEST, ["fs_copy"]),
         message(OK, ["1", "1", "a@example.com"], rows=1, cols=1)], pieces=0x81, plan=2),
    "param_beyond_items": script([message(OK, ["a", "b"], param=5)], pieces=7, plan=3),
    "unterminated_tail": script([message(OK, ["ab"], param=2, tail=b"cd")], plan=4),
    "bytes_after_len": script([message(OK, ["abcdefghijk"]) + b"more"]),
    "header_only_small_buffer": script([message(OK)], setup=3),
    "cut_header": script([message(OK, ["x"])[:17]], pieces=1),
}

LOGON_OK = message(OK)
NO_MORE = message(OK)

CLI_REPLY = {
    "mail_address": script([LOGON_OK, message(OK, ["1", "1", "jdoe@example.com"]), NO_MORE]),
    "logon_refused": script([message(ERROR, ["2", "17", "Logon refused"], err=-4711)]),
    "fs_copy_refused_then_result": script(
        [LOGON_OK, message(FSREQUEST, ["fs_copy"]), message(OK, ["1", "1", "x@example.com"]),
         NO_MORE]),
    "unknown_fs_action": script([LOGON_OK, message(FSREQUEST, ["fs_move"])]),
    "two_batches": script(
        [LOGON_OK, message(OK, ["a", "b"]), message(OK, ["c"]), NO_MORE], pieces=4),
    "statement_error": script(
        [LOGON_OK, message(ERROR, ["1", "5", "No such class"], err=-4100)], plan=6),
    "table_by_rows_and_columns": script(
        [LOGON_OK, message(OK, ["2", "2", "a1", "a2", "b1", "b2"], rows=2, cols=2),
         message(OK, ["c1", "c2"], rows=1, cols=2), NO_MORE], pieces=0x85, plan=7),
    "small_buffer_connect_host": script(
        [LOGON_OK, message(OK, ["20261229"]), NO_MORE], setup=0x05, plan=11),
}


def xdr_text(text):
    data = text.encode()
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def request(code, fs_from, type_from, obj_from, fs_to="", type_to=0, obj_to="", owner=-1):
    """A Request of the file-server protocol, stamped by host alpha."""
    return (struct.pack(">ii", code, owner) + xdr_text("alpha") + struct.pack(">i", 1767000000)
            + xdr_text("DMx3J5kQ1pZ0") + struct.pack(">i", 0) + xdr_text("5999")
            + xdr_text(fs_from) + struct.pack(">i", type_from) + xdr_text(obj_from)
            + xdr_text(fs_to) + struct.pack(">i", type_to) + xdr_text(obj_to))


def response(stat, size=-1):
    return struct.pack(">ii", stat, size)


def packet(seq, count, data):
    return struct.pack(">iiI", seq, count, len(data)) + data + b"\0" * (-len(data) % 4)


COPY_TO_BETA = request(1, "alpha", 2, "/srv/in/report.txt", "beta", 1, "ab/cd/ef01", owner=1000)

FS_RECORD = {
    "exists_request": request(3, "alpha", 1, "ab/cd/ef01"),
    "copy_request": COPY_TO_BETA,
    "cookie_list_request": request(1, "alpha", 3, "", "beta", 2, "/tmp/list"),
    "response_no_file": response(-10),
    "response_recv_from_me": response(20, 11),
    "packet": packet(1, 1, b"hello world"),
    "packet_odd_length": packet(2, 3, b"x" * 101),
}

FS_RECV = {
    "server_one_packet": b"\0" + COPY_TO_BETA + packet(1, 1, b"hello world\n"),
    "server_two_packets": b"\0" + COPY_TO_BETA + packet(1, 2, b"abc") + packet(2, 2, b"defg"),
    "server_sequence_error": b"\0" + COPY_TO_BETA + packet(1, 3, b"abc") + packet(3, 3, b"x"),
    "client_transfer": b"\1" + response(20, 11) + packet(1, 1, b"hello world") + response(0, 11),
    "client_no_file": b"\3" + response(20, 5) + packet(1, 2, b"ab") + packet(2, 2, b"cde")
    + response(0, 5),
    "client_owner": b"\5" + response(20, 3) + packet(1, 1, b"abc") + response(0, 3),
    "client_final_only": b"\1" + response(0, 42),
    "client_cut_packet": b"\1" + response(20, 8) + packet(1, 1, b"abcdefgh")[:15],
}


def lookup(section, key, text):
    return section.encode() + b"\0" + key.encode() + b"\0" + text.encode()


INI_LOOKUP = {
    "path_separator": lookup("dmsserver", "Path", "[DMSServer]\r\nPathSeparator=/\r\n"),
    "client_settings": lookup(
        "DMSClient", "BufferLength",
        "[DMSClient]\nDMSHost=localhost\nDMSService=3513\nBufferLength=1400\n"
        "[DMSErrors]\nERROR1003=Communication error\n"),
    "credentials": lookup(
        "RDBMS", "Data", "[RDBMS]\nDatabaseId =/srv/dms/dms.db\n[Mailer]\nLogonPassword=s3cret\n"),
    "file_roots": lookup(
        "Directories", "Fileroot1",
        "[Directories]\nNumFileRoots=2\nFileroot10=/ten\nFileroot1=/one\nTempDir=/tmp/fs"),
    "long_line": lookup("S", "key", "[S]\nx=" + "f" * 77 + "key=val\n[z\nk=v\n"),
    "only_equals_at_end": lookup("Directories", "TempDir", "[Directories]\nTempDir="),
    "sections_of_one_name": lookup("A", "k", "k=0\n[A]\nx=1\n[B]\ny=2\n[A]\nk=3\n"),
}


def lfs_at(length, positions):
    text = bytearray(b"x" * length)
    for p in positions:
        text[p] = 10
    return bytes(text)


# A seed byte for the block sizes, then the bytes to convert.
EOLCONV = {
    "a_lf_b": b"\0a\nb",
    "cr_lf": b"\x03a\r\n",
    "lone_cr": b"\x05a\rb",
    "lf_at_step_edges": b"\x07" + lfs_at(200, [0, 31, 32, 63, 64, 95, 96, 127, 128, 199]),
    "only_lfs_lf_slack": b"\x89" + b"\n" * 150,
    "nul_and_high_bytes": b"\x0b\0\n\xff\n\x80" * 20,
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("net_reply", NET_REPLY)
    write("cli_reply", CLI_REPLY)
    write("fs_record", FS_RECORD)
    write("fs_recv", FS_RECV)
    write("ini_lookup", INI_LOOKUP)
    write("eolconv", EOLCONV)
    return 0


if __name__ == "__main__":
    sys.exit(main())
