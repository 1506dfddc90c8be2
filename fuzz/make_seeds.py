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
    return 0


if __name__ == "__main__":
    sys.exit(main())
