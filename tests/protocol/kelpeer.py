#!/usr/bin/env python3
"""An independent peer of the kelcast control protocol, written from
docs/protocol.md alone (standard library only).

    kelpeer.py [EMULATOR...] PATH_TO_KELCAST

(EMULATOR: what runs the program, as wine runs kelcast.exe.)

Starts `kelcast receiver --port 0` (offering a document and a file), then
over real sockets on 127.0.0.1:
  1. sends a start request and checks the answer (sequence, result, version);
  2. sends one message of every (group, command) row of the document, with
     awkward values, and checks that the receiver's printout gives back
     exactly what was sent, field by field in wire order;
  3. sends malformed frames and checks that each closes its connection
     (and that messages before a bad frame still arrive);
  4. runs one whole flow of each group as the document tells it: casting
     (as the receiver, against `kelcast cast`), the reverse screen, the file
     exchange (HTTP upload and download), a document and BYOD (as the PC,
     against `kelcast receiver`).
Stops the receiver by its pid and expects a clean exit. Exit status 0 when
everything held.
"""

import base64
import hashlib
import http.client
import math
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TIMEOUT = 10.0

# ---------------------------------------------------------------- the schema
# Types: 'u8', 'i32', 'u32', 'i64', 'f64', 'str', ('list', T), ('rec', NAME).

RESULT = [("result", "i32"), ("failReason", "str")]

RECORDS = {
    "ByodExtraInfo": [("value", "i32"), ("kind", "i32"), ("value3", "i32"), ("value4", "i32")],
    "ByodResolution": [("width", "i32"), ("height", "i32")],
    "ByodDeviceInfo": [("type", "i32"), ("deviceId", "str"), ("deviceName", "str"),
                       ("directFrames", "i32"), ("resolutions", ("list", ("rec", "ByodResolution")))],
    "ByodVideo": [("status", "i32"), ("port", "i32"), ("value3", "i32"), ("value4", "i32"),
                  ("value5", "i32")],
    "ByodAudio": [("status", "i32"), ("port", "i32"), ("value3", "i32"), ("format0", "i32"),
                  ("format1", "i32"), ("format2", "i32")],
    "FileAttr": [("name", "str"), ("size", "i64"), ("mimeType", "str"), ("md5", "str"),
                 ("url", "str"), ("action", "i32"), ("value2", "i32")],
}

CLASSES = {
    "FullScreenMessage": [("fullScreen", "u8")],
    "FlexibleMessage": [("text", "str")],
    "ControlRequestMessage/control": [("controlType", "i32")],
    "SocketPortMessage": RESULT + [("port", "i32"), ("info", "i32")],
    "CoordinateMessage": [("timestamp", "u32"), ("valid", "u8"), ("x", "f64"), ("y", "f64"),
                          ("x2", "f64"), ("y2", "f64"), ("localPort", "i32")],
    "KeyboardMessage": [("timestamp", "u32"), ("key", "i32"), ("value2", "i32"),
                        ("value3", "i32"), ("localPort", "i32")],
    "RDRequestMessage": [("screenWidth", "i32"), ("screenHeight", "i32")],
    "CastStartMessage": [("port", "i32"), ("ip", "str")],
    "RDResponseMessage": RESULT + [("port", "i32"), ("width", "i32"), ("height", "i32")],
    "CloseResponseMessage": [("reason", "i32")],
    "DisplayModeMessage": [("occupy", "i32"), ("authorizeMode", "i32")],
    "DisplayDirectionMessage": [("direction", "i32"), ("pictureWidth", "i32"),
                                ("pictureHeight", "i32")],
    "TouchRequestMessage": [("open", "u8")],
    "RatioRequestMessage": [("fill", "u8")],
    "PptStatusMessage": [("showing", "u8")],
    "CtcpPortMessage": [("clientPort", "i32")],
    "MediaPortMessage": RESULT + [("videoPort", "i32"), ("audioPort", "i32"),
                                  ("ctcpPort", "i32"), ("mediaArg", "i32")],
    "DisplaySizeMessage": [("width", "i32"), ("height", "i32"), ("keepSending", "u8"),
                           ("desireFps", "i32")],
    "TouchbackPortMessage": RESULT + [("touchPort", "i32")],
    "PptOperateMessage": [("key", "i32")],
    "PreviewDisplayModeMessage": [("previewPort", "i32"), ("previewWidth", "i32"),
                                  ("previewHeight", "i32"), ("previewArg0", "i32"),
                                  ("previewArg1", "i32")],
    "DLFileTransferMessage": [("port", "i32"), ("fileSize", "i64"), ("reference", "str"),
                              ("fileName", "str"), ("md5", "str"), ("text", "str"),
                              ("source", "i32"), ("state", "i32"), ("clientIp", "str"),
                              ("clientPort", "i32")],
    "DeviceRequestMessage": [("deviceTypes", "i32")],
    "StartRequestMessage": [("sessionId", "str"), ("audioDeviceId", "str"),
                            ("videoDeviceId", "str")],
    "ControlResponseMessage": [("sessionId", "str"), ("code", "i32"),
                               ("extra", ("rec", "ByodExtraInfo"))],
    "DeviceResponseMessage": [("value1", "i32"), ("value2", "i32"),
                              ("devices", ("list", ("rec", "ByodDeviceInfo")))],
    "VerificationResponseMessage": [("text", "str"), ("result", "i32"),
                                    ("video", ("rec", "ByodVideo")),
                                    ("audio", ("rec", "ByodAudio"))],
    "ControlRequestMessage/byod": [("text", "str"), ("code", "i32")],
    "FileUploadRequestMsg": [("value1", "i32"), ("value2", "i64"), ("flag", "u8"),
                             ("files", ("list", ("rec", "FileAttr")))],
    "FileTransportControlMsg": [("command", "i32"), ("value2", "i32")],
    "FileTransportResultNotifyMsg": [("value1", "i32"), ("value2", "i32"), ("value3", "i32")],
    "FileDownloadResponseMsg": [("answer", "i32")],
    "FileProgressNotifyMsg": [("value1", "i32"), ("value2", "i32"), ("value3", "i32")],
    "FileUploadResponseMsg": [("result", "i32"), ("token", "str"), ("url", "str"),
                              ("key", "str")],
    "FileDownloadRequestMsg": [("value1", "i32"), ("value2", "i64"),
                               ("files", ("list", ("rec", "FileAttr")))],
    "MessageHeader": [],
}

NAMESPACE = {1: "SDK_Session", 3: "SDK_Control", 4: "SDK_Desktop", 6: "SDK_AVStream",
             11: "SDK_DocFile", 18: "SDK_Byod", 20: "SDK_FileTransport"}

# (group, command, class) for every row of the document's tables.
ROWS = [
    (1, 5, "FullScreenMessage"), (1, 66, "FlexibleMessage"),
    (3, 1, "ControlRequestMessage/control"), (3, 2, "MessageHeader"),
    (3, 29, "CoordinateMessage"), (3, 30, "KeyboardMessage"), (3, 81, "MessageHeader"),
    (3, 101, "SocketPortMessage"), (3, 102, "MessageHeader"),
    (3, 0, "CoordinateMessage"), (3, 50, "CoordinateMessage"), (3, 100, "CoordinateMessage"),
    (4, 1, "RDRequestMessage"), (4, 2, "CastStartMessage"), (4, 3, "MessageHeader"),
    (4, 5, "MessageHeader"), (4, 101, "RDResponseMessage"), (4, 103, "CloseResponseMessage"),
    (6, 3, "MessageHeader"), (6, 4, "DisplayDirectionMessage"),
    (6, 6, "TouchRequestMessage"), (6, 7, "RatioRequestMessage"), (6, 9, "PptStatusMessage"),
    (6, 12, "CtcpPortMessage"), (6, 101, "MessageHeader"), (6, 102, "MediaPortMessage"),
    (6, 103, "CloseResponseMessage"), (6, 105, "DisplaySizeMessage"),
    (6, 106, "TouchbackPortMessage"), (6, 108, "MessageHeader"),
    (6, 110, "PptOperateMessage"), (6, 111, "PreviewDisplayModeMessage"),
    (6, 112, "MessageHeader"), (6, 113, "MessageHeader"),
    (11, 5, "DLFileTransferMessage"), (11, 105, "DLFileTransferMessage"),
    (18, 1, "DeviceRequestMessage"), (18, 2, "StartRequestMessage"),
    (18, 4, "ControlResponseMessage"), (18, 101, "DeviceResponseMessage"),
    (18, 103, "VerificationResponseMessage"), (18, 104, "ControlRequestMessage/byod"),
    (20, 1, "FileUploadRequestMsg"), (20, 2, "FileTransportControlMsg"),
    (20, 3, "FileTransportResultNotifyMsg"), (20, 4, "FileDownloadResponseMsg"),
    (20, 30, "FileProgressNotifyMsg"), (20, 101, "FileUploadResponseMsg"),
    (20, 102, "FileDownloadRequestMsg"),
    (99, 7, "MessageHeader"),  # a code nobody registered: a plain header
]


def printed_name(group, cls):
    name = cls.split("/")[0]
    if name in ("MessageHeader", "CloseResponseMessage"):
        return "SDK_Message::" + name
    return NAMESPACE[group] + "::" + name


# ------------------------------------------------------------------ encoding
def encode(t, v):
    if t == "u8":
        return struct.pack(">B", v)
    if t == "i32":
        return struct.pack(">i", v)
    if t == "u32":
        return struct.pack(">I", v)
    if t == "i64":
        return struct.pack(">q", v)
    if t == "f64":
        return struct.pack(">d", v)
    if t == "str":
        return struct.pack(">I", len(v)) + v
    if t[0] == "list":
        return struct.pack(">I", len(v)) + b"".join(encode(t[1], item) for item in v)
    return b"".join(encode(ft, v[fn]) for fn, ft in RECORDS[t[1]])


def message(group, command, sequence, body=b"", version=70, arg0=0, arg1=0, text=b""):
    head = b"KM" + struct.pack(">BBBIII", version, group, command, sequence, arg0, arg1)
    return head + encode("str", text) + struct.pack(">I", len(body)) + body


def frame(msg):
    return struct.pack(">I", len(msg)) + msg


def encode_body(fields, values):
    return b"".join(encode(ft, values[fn]) for fn, ft in fields)


# Values that a lossy printout or a sloppy parser would get wrong.
STRINGS = [b'a\x00b "q" \\ end\n\t', "caf\u00e9 \u20ac \U0001F600".encode(),
           b"\xff \xc0\x80 \xed\xa0\x80 \x80", b"", b"x" * 100 + b"\xe2\x82",
           b"192.168.1.20"]
DOUBLES = [130857.1, 0.1, -2.5e-300, 1e300, 5e-324, -0.0, 1.0 / 3, 2.0, 1e15, 65535.0]


class Values:
    """Deterministic, varied values for any type."""

    def __init__(self):
        self.n = 0

    def make(self, t):
        self.n += 1
        n = self.n
        if t == "u8":
            return (n * 37 + 200) % 256
        if t == "i32":
            return [-2147483648, 2147483647, -1, 0, 1920, -123456789 + n][n % 6]
        if t == "u32":
            return [4294967295, 0, 123456 + n][n % 3]
        if t == "i64":
            return [-(2 ** 63), 2 ** 63 - 1, 5_000_000_000 + n][n % 3]
        if t == "f64":
            return DOUBLES[n % len(DOUBLES)]
        if t == "str":
            return STRINGS[n % len(STRINGS)]
        if t[0] == "list":
            return [self.make(t[1]) for _ in range(n % 3 + 1)]
        return {fn: self.make(ft) for fn, ft in RECORDS[t[1]]}


# ------------------------------------------------------- reading the printout
class Printout:
    """Parses one printed message text (document section 6)."""

    def __init__(self, text):
        self.s = text
        self.i = 0

    def error(self, what):
        raise ValueError("%s at %d in %r" % (what, self.i, self.s))

    def parse(self):
        m = re.match(r"(\S+)\((\d+),(\d+)\) ", self.s)
        if not m:
            self.error("no class and code")
        self.i = m.end()
        pairs = self.pairs(end=None)
        return m.group(1), int(m.group(2)), int(m.group(3)), pairs

    def pairs(self, end):
        out = []
        while self.i < len(self.s) and (end is None or self.s[self.i] != end):
            if out:
                self.expect(" ")
            eq = self.s.index("=", self.i)
            name = self.s[self.i:eq]
            self.i = eq + 1
            out.append((name, self.value()))
        return out

    def expect(self, ch):
        if self.i >= len(self.s) or self.s[self.i] != ch:
            self.error("expected %r" % ch)
        self.i += 1

    def value(self):
        ch = self.s[self.i]
        if ch == '"':
            return self.string()
        if ch == "{":
            self.i += 1
            pairs = self.pairs(end="}")
            self.expect("}")
            return pairs
        if ch == "[":
            self.i += 1
            items = []
            while self.s[self.i] != "]":
                if items:
                    self.expect(" ")
                items.append(self.value())
            self.expect("]")
            return items
        m = re.compile(r"[^ \]}]+").match(self.s, self.i)
        self.i = m.end()
        return m.group(0)

    def string(self):
        self.expect('"')
        out = bytearray()
        while True:
            ch = self.s[self.i]
            self.i += 1
            if ch == '"':
                return bytes(out)
            if ch != "\\":
                if 0x20 <= ord(ch) < 0x7F or ord(ch) >= 0x80:
                    out += ch.encode("utf-8")
                    continue
                self.error("raw control character")
            esc = self.s[self.i]
            self.i += 1
            if esc in '"\\':
                out += esc.encode()
            elif esc == "x" and re.fullmatch(r"[0-9a-f]{2}", self.s[self.i:self.i + 2]):
                out.append(int(self.s[self.i:self.i + 2], 16))
                self.i += 2
            else:
                self.error("bad escape")


def same_double(text, value):
    got = float(text)
    if math.isnan(value):
        return math.isnan(got)
    return struct.pack(">d", got) == struct.pack(">d", value)


def check_value(t, sent, got, where):
    if t == "f64":
        if not same_double(got, sent):
            raise AssertionError("%s: printed %s for %r" % (where, got, sent))
        return
    if t in ("u8", "i32", "u32", "i64"):
        if got != str(sent):
            raise AssertionError("%s: printed %s for %d" % (where, got, sent))
        return
    if t == "str":
        if got != sent:
            raise AssertionError("%s: printed %r for %r" % (where, got, sent))
        return
    if t[0] == "list":
        if len(got) != len(sent):
            raise AssertionError("%s: %d items printed, %d sent" % (where, len(got), len(sent)))
        for k, (s, g) in enumerate(zip(sent, got)):
            check_value(t[1], s, g, "%s[%d]" % (where, k))
        return
    check_fields(RECORDS[t[1]], sent, got, where)


def check_fields(fields, sent, got, where):
    names = [n for n, _ in got]
    if names != [n for n, _ in fields]:
        raise AssertionError("%s: fields %s printed, %s expected" %
                             (where, names, [n for n, _ in fields]))
    for (fn, ft), (_, g) in zip(fields, got):
        check_value(ft, sent[fn], g, where + "." + fn)


def check_printout(text, group, command, cls, header, values):
    name, g, c, pairs = Printout(text).parse()
    if (name, g, c) != (printed_name(group, cls), group, command):
        raise AssertionError("printed %s(%d,%d) for %s(%d,%d)" %
                             (name, g, c, printed_name(group, cls), group, command))
    expected_header = [("seq", str(header["sequence"]))]
    for key, printed in (("version", "version"), ("arg0", "headerArg0"),
                         ("arg1", "headerArg1")):
        if header.get(key, 0):
            expected_header.append((printed, str(header[key])))
    if header.get("text"):
        expected_header.append(("headerText", header["text"]))
    n = len(expected_header)
    if pairs[:n] != expected_header:
        raise AssertionError("header printed as %r, expected %r" % (pairs[:n], expected_header))
    check_fields(CLASSES[cls], values, pairs[n:], printed_name(group, cls))


# ---------------------------------------------------------------- the peer
class Receiver:
    def __init__(self, kelcast, extra=()):
        self.proc = subprocess.Popen(kelcast + ["receiver", "--port", "0"] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.next_line(lambda line: "listening on" in line)
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", first).group(1))

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8").rstrip("\r\n"))  # CRLF on Windows

    def next_line(self, wanted):
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no such line from the receiver")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if wanted(line):
                return line

    def printed(self, direction, group, command, sequence):
        prefix = "%s " % direction
        key = re.compile(r"^%s\S+\(%d,%d\) seq=%d( |$)" % (re.escape(prefix), group, command,
                                                           sequence))
        return self.next_line(lambda line: key.match(line) is not None)[len(prefix):]

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        return s

    def stop(self):
        # Ctrl-C, by its pid: Wine hands SIGINT to a Windows program as Ctrl-C.
        self.proc.send_signal(signal.SIGINT)
        try:
            return self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise AssertionError("connection closed inside a frame")
        data += chunk
    return data


def recv_message(sock):
    length = struct.unpack(">I", recv_exact(sock, 4))[0]
    if not 25 <= length <= 16 * 1024 * 1024:
        raise AssertionError("frame length %d outside the limits" % length)
    msg = recv_exact(sock, length)
    if msg[:2] != b"KM":
        raise AssertionError("bad magic in an answer")
    version, group, command, sequence, arg0, arg1 = struct.unpack(">BBBIII", msg[2:17])
    text_len = struct.unpack(">I", msg[17:21])[0]
    at = 21 + text_len
    body_len = struct.unpack(">I", msg[at:at + 4])[0]
    body = msg[at + 4:]
    if body_len != len(body):
        raise AssertionError("answer's body length is wrong")
    return {"version": version, "group": group, "command": command, "sequence": sequence,
            "body": body, "raw": msg}


def closed_within(sock, seconds=TIMEOUT):
    sock.settimeout(seconds)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def start_request(sequence):
    return frame(message(6, 2, sequence, encode_body(CLASSES["DisplayModeMessage"],
                                                     {"occupy": 0, "authorizeMode": 1})))


def test_start_request(rx):
    with rx.connect() as s:
        s.sendall(start_request(7001))
        answer = recv_message(s)
        assert (answer["group"], answer["command"]) == (6, 102), answer
        assert answer["sequence"] == 7001, answer
        assert answer["version"] == 70, answer
        result, text_len = struct.unpack(">iI", answer["body"][:8])
        assert result == 1, result
        ports = struct.unpack(">iiii", answer["body"][8 + text_len:])
        assert len(ports) == 4
        check_printout(rx.printed("received", 6, 2, 7001), 6, 2, "DisplayModeMessage",
                       {"sequence": 7001, "version": 70}, {"occupy": 0, "authorizeMode": 1})
        sent = rx.printed("sent    ", 6, 102, 7001)
        assert sent.startswith("SDK_AVStream::MediaPortMessage(6,102) seq=7001 version=70 "
                               "result=1 failReason=\"\" "), sent


def test_every_class(rx):
    values = Values()
    with rx.connect() as s:
        for k, (group, command, cls) in enumerate(ROWS):
            sequence = 8000 + k
            header = {"sequence": sequence, "version": [70, 0, 63][k % 3],
                      "arg0": [0, 2, 4294967295][k % 3], "arg1": [0, 0, 9][k % 3],
                      "text": [b"", b'h"\x00\xc3\xa9'][k % 2]}
            body_values = {fn: values.make(ft) for fn, ft in CLASSES[cls]}
            body = encode_body(CLASSES[cls], body_values)
            if cls == "MessageHeader" and group == 99:
                body = b"\x01\x02\x03"  # skipped: nobody registered the code
            s.sendall(frame(message(group, command, sequence, body, header["version"],
                                    header["arg0"], header["arg1"], header["text"])))
            check_printout(rx.printed("received", group, command, sequence), group, command,
                           cls, header, body_values)
    return len(ROWS)


def test_malformed(rx):
    valid = message(6, 105, 9100, encode_body(CLASSES["DisplaySizeMessage"],
                                              {"width": 1, "height": 2, "keepSending": 1,
                                               "desireFps": 30}))
    bad_magic = b"XM" + valid[2:]
    body_too_long = valid[:-4] + b""  # body length now names 4 bytes more than there are
    short_body = message(6, 105, 9101, encode_body(CLASSES["DisplaySizeMessage"],
                                                   {"width": 1, "height": 2, "keepSending": 1,
                                                    "desireFps": 30})[:-1])
    string_past_end = message(1, 66, 9102, struct.pack(">I", 1000) + b"abc")
    cases = [
        ("length 24", struct.pack(">I", 24)),
        ("length 1", struct.pack(">I", 1)),
        ("length over 16 MiB", struct.pack(">I", 16 * 1024 * 1024 + 1)),
        ("bad magic", frame(bad_magic)),
        ("body length past the end", frame(body_too_long)),
        ("body shorter than its fields", frame(short_body)),
        ("string past the end", frame(string_past_end)),
    ]
    for what, data in cases:
        with rx.connect() as s:
            s.sendall(data)
            if not closed_within(s):
                raise AssertionError("%s: the connection stayed open" % what)
    # A valid request before a bad frame in the same write is still answered.
    with rx.connect() as s:
        s.sendall(start_request(9200) + frame(bad_magic))
        answer = recv_message(s)
        assert answer["sequence"] == 9200, answer
        assert closed_within(s), "valid then bad: the connection stayed open"
    # The receiver still serves a new connection after all that.
    with rx.connect() as s:
        s.sendall(start_request(9300))
        assert recv_message(s)["sequence"] == 9300
    return len(cases) + 1



# ------------------------------------------------------------ decoding bodies
def decode(t, data, at):
    """One value of type t at data[at:]; returns (value, next offset)."""
    if t == "u8":
        return data[at], at + 1
    if t == "i32":
        return struct.unpack_from(">i", data, at)[0], at + 4
    if t == "u32":
        return struct.unpack_from(">I", data, at)[0], at + 4
    if t == "i64":
        return struct.unpack_from(">q", data, at)[0], at + 8
    if t == "f64":
        return struct.unpack_from(">d", data, at)[0], at + 8
    if t == "str":
        n = struct.unpack_from(">I", data, at)[0]
        return data[at + 4:at + 4 + n], at + 4 + n
    if t[0] == "list":
        n = struct.unpack_from(">I", data, at)[0]
        at += 4
        items = []
        for _ in range(n):
            item, at = decode(t[1], data, at)
            items.append(item)
        return items, at
    out = {}
    for fn, ft in RECORDS[t[1]]:
        out[fn], at = decode(ft, data, at)
    return out, at


def decode_body(cls, body):
    values, at = decode(("rec", cls), body, 0) if cls in RECORDS else (None, 0)
    if values is None:
        values = {}
        for fn, ft in CLASSES[cls]:
            values[fn], at = decode(ft, body, at)
    if at != len(body):
        raise AssertionError("%s: %d body bytes, fields take %d" % (cls, len(body), at))
    return values


class Control:
    """One control connection: frames out, and every frame in on a queue."""

    def __init__(self, sock):
        self.sock = sock
        self.inbox = queue.Queue()
        self.seq = 100
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            while True:
                self.inbox.put(recv_message(self.sock))
        except (AssertionError, OSError, struct.error):
            self.inbox.put(None)

    def send(self, group, command, cls=None, values=None, version=0, sequence=None):
        if sequence is None:
            self.seq += 1
            sequence = self.seq
        body = encode_body(CLASSES[cls], values) if cls else b""
        self.sock.sendall(frame(message(group, command, sequence, body, version)))
        return sequence

    def wait(self, group, command, cls=None, timeout=TIMEOUT):
        """The next message of (group, command), its fields decoded; others are kept."""
        deadline = time.monotonic() + timeout
        kept = []
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no (%d,%d) within %.0f s" % (group, command, timeout))
                try:
                    m = self.inbox.get(timeout=left)
                except queue.Empty:
                    continue
                if m is None:
                    raise AssertionError("connection closed while waiting for (%d,%d)" %
                                         (group, command))
                if (m["group"], m["command"]) == (group, command):
                    if cls:
                        m["fields"] = decode_body(cls, m["body"])
                    return m
                kept.append(m)
        finally:
            for m in kept:
                self.inbox.put(m)

    def close(self):
        self.sock.close()


def stream_packets(sock, want_bytes, timeout=TIMEOUT):
    """Reads the 8-byte-header packets of a stream port until want_bytes of
    payload have come; returns (payload, [(length, stamp)])."""
    sock.settimeout(timeout)
    payload = b""
    headers = []
    while len(payload) < want_bytes:
        length, stamp = struct.unpack(">iI", recv_exact(sock, 8))
        headers.append((length, stamp))
        if length > 0:
            payload += recv_exact(sock, length)
    return payload, headers


# ---------------------------------------------------------------- H.264 SPS
def nal_units(stream):
    """The NAL units of an Annex B byte stream (start codes removed)."""
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", stream)]
    units = []
    for k, begin in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(stream)
        units.append(stream[begin:end].rstrip(b"\x00"))
    return units


class Bits:
    def __init__(self, data):
        self.data = data.replace(b"\x00\x00\x03", b"\x00\x00")  # emulation prevention
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            v = v << 1 | (self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        v = self.ue()
        return (v + 1) // 2 if v & 1 else -(v // 2)


def picture_size(stream):
    """Width and height from the first SPS of an Annex B stream."""
    for nal in nal_units(stream):
        if nal and nal[0] & 0x1F == 7:
            b = Bits(nal[1:])
            profile = b.u(8)
            b.u(16)  # constraint flags, level
            b.ue()   # seq_parameter_set_id
            chroma = 1
            if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
                chroma = b.ue()
                if chroma == 3:
                    b.u(1)
                b.ue()
                b.ue()
                b.u(1)
                if b.u(1):
                    raise AssertionError("SPS scaling matrices: not read here")
            b.ue()  # log2_max_frame_num_minus4
            poc = b.ue()
            if poc == 0:
                b.ue()
            elif poc == 1:
                b.u(1)
                b.se()
                b.se()
                for _ in range(b.ue()):
                    b.se()
            b.ue()
            b.u(1)
            mbs_w = b.ue() + 1
            map_h = b.ue() + 1
            frame_mbs_only = b.u(1)
            if not frame_mbs_only:
                b.u(1)
            b.u(1)
            crop = [0, 0, 0, 0]
            if b.u(1):
                crop = [b.ue() for _ in range(4)]
            unit_x = 2 if chroma in (1, 2) else 1
            unit_y = (2 if chroma == 1 else 1) * (2 - frame_mbs_only)
            width = mbs_w * 16 - (crop[0] + crop[1]) * unit_x
            height = (2 - frame_mbs_only) * map_h * 16 - (crop[2] + crop[3]) * unit_y
            return width, height
    raise AssertionError("no SPS in %d bytes" % len(stream))


def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    s.settimeout(TIMEOUT)
    return s


# ------------------------------------------------------------------ the flows
def flow_casting(kelcast):
    """As the receiver: kelcast cast connects, asks to cast, pushes media."""
    control_port = listener()
    video_port = listener()
    audio_port = listener()
    cast = subprocess.Popen(kelcast + ["cast", "--platform", "sim", "--source", "1366x768",
                             "--seconds", "3", "--receiver",
                             "127.0.0.1:%d" % control_port.getsockname()[1]],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pc = Control(control_port.accept()[0])
        start = pc.wait(6, 2, "DisplayModeMessage")
        # Byte for byte the document's example, but for the sequence number.
        example = bytes.fromhex("4B4D0006 02 00000007 00000000 00000000 00000000 00000008"
                                "00000000 00000001")
        expected = example[:5] + struct.pack(">I", start["sequence"]) + example[9:]
        assert start["raw"] == expected, "start request %s" % start["raw"].hex()
        # Version 0 (below 63): no congestion control, the short video header.
        pc.send(6, 102, "MediaPortMessage",
                {"result": 1, "failReason": b"", "videoPort": video_port.getsockname()[1],
                 "audioPort": audio_port.getsockname()[1], "ctcpPort": 0, "mediaArg": 0},
                version=0, sequence=start["sequence"])
        pc.send(6, 105, "DisplaySizeMessage",
                {"width": 1366, "height": 768, "keepSending": 1, "desireFps": 30})
        video = video_port.accept()[0]
        audio = audio_port.accept()[0]
        payload, headers = stream_packets(video, 1)
        size = picture_size(payload)
        # 1366x768 fitted into 1366x768, shape kept, sides down to a multiple of 4.
        assert size == (1364, 768), "picture %dx%d" % size
        more, more_headers = stream_packets(video, 20000)
        stamps = [st for _, st in headers + more_headers]
        assert stamps == sorted(stamps), "video stamps go back: %r" % stamps[:20]
        audio.settimeout(TIMEOUT)
        length, _ = struct.unpack(">II", recv_exact(audio, 8))
        assert 0 < length < 2048, "AAC frame of %d bytes" % length
        recv_exact(audio, length)
        direction = pc.wait(6, 4, "DisplayDirectionMessage")
        assert direction["version"] == 0 and direction["fields"]["direction"] == 1, direction
        ppt = pc.wait(6, 9, "PptStatusMessage")
        assert ppt["version"] == 0, ppt
        code = cast.wait(timeout=30)
        assert code == 0, "kelcast cast exited with %d" % code
        video.close()
        audio.close()
        pc.close()
    finally:
        if cast.poll() is None:
            cast.kill()
            cast.wait()
        for s in (control_port, video_port, audio_port):
            s.close()


def flow_reverse_screen(rx):
    """As the PC: ask for the receiver's screen and read its stream."""
    with rx.connect() as s:
        pc = Control(s)
        request = pc.send(4, 1, "RDRequestMessage", {"screenWidth": 1920, "screenHeight": 1080},
                          version=70)
        answer = pc.wait(4, 101, "RDResponseMessage")
        assert answer["sequence"] == request, answer
        fields = answer["fields"]
        assert fields["result"] == 1, fields
        stream = socket.create_connection(("127.0.0.1", fields["port"]), timeout=TIMEOUT)
        local_ip, local_port = stream.getsockname()
        pc.send(4, 2, "CastStartMessage", {"port": local_port, "ip": local_ip.encode()}, version=70)
        payload, _ = stream_packets(stream, 4000)
        assert picture_size(payload) == (fields["width"], fields["height"]), fields
        pc.send(3, 2)
        pc.send(4, 3, sequence=0)
        stream.close()
        rx.printed("received", 4, 3, 0)


def flow_file_exchange(rx, offered_path):
    """As the PC: upload a file over HTTP, then take the receiver's offer."""
    content = bytes((i * 7 + 3) % 256 for i in range(200000))
    name = "report 2.bin"
    with rx.connect() as s:
        pc = Control(s)
        attr = {"name": name.encode(), "size": len(content), "mimeType": b"application/octet-stream",
                "md5": hashlib.md5(b"/home/user/" + name.encode()).hexdigest().encode(),
                "url": b"", "action": 2, "value2": 0}
        request = pc.send(20, 1, "FileUploadRequestMsg",
                          {"value1": 1, "value2": len(content), "flag": 0, "files": [attr]})
        answer = pc.wait(20, 101, "FileUploadResponseMsg")
        assert answer["sequence"] == request, answer
        fields = answer["fields"]
        assert fields["result"] not in (101, 102, 103), fields
        # Both texts come wrapped: a quote before, a quote and a line feed after.
        url = fields["url"][1:-2].decode()
        token = fields["token"][1:-2].decode()
        assert fields["url"][:1] == b'"' and fields["url"][-2:] == b'"\n', fields["url"]
        target = urllib.parse.urlsplit(url)
        headers = {"token": token, "identifier": "kelpeer", "md5sum": attr["md5"].decode(),
                   "content-type": "application/octet-stream",
                   "fileName": urllib.parse.quote_plus(name), "Content-length": str(len(content))}

        def put(path, token_value, body):
            c = http.client.HTTPConnection(target.hostname, target.port, timeout=TIMEOUT)
            h = dict(headers, token=token_value)
            c.request("PUT", path, body=body, headers=h)
            status = c.getresponse().status
            c.close()
            return status

        assert put(target.path, token + "x", content) == 403, "a wrong token was taken"
        assert put(target.path + "9", token, content) == 404, "an unknown target was taken"
        assert put(target.path, token, content) == 200, "the upload was refused"
        line = rx.next_line(lambda l: l.startswith("upload ") and "(HTTP 200)" in l)
        assert line.startswith("upload %s: %d bytes, MD5 %s (HTTP 200)" %
                               (name, len(content), hashlib.md5(content).hexdigest())), line
        assert put(target.path, token, content) == 404, "a target took a second upload"

        # The offer came after our first message.
        offer = pc.wait(20, 102, "FileDownloadRequestMsg")
        files = offer["fields"]["files"]
        assert offer["fields"]["value1"] == len(files) == 1, offer["fields"]
        pc.send(20, 4, "FileDownloadResponseMsg", {"answer": 100})
        f = files[0]
        base = f["url"].decode()
        base = base[:base.rfind("/") + 1]
        fetch = urllib.parse.urlsplit(base + urllib.parse.quote_plus(f["name"].decode()) +
                                      "?identifier=kelpeer&fileMd5=" + f["md5"].decode())
        c = http.client.HTTPConnection(fetch.hostname, fetch.port, timeout=TIMEOUT)
        c.request("GET", fetch.path + "?" + fetch.query)
        response = c.getresponse()
        body = response.read()
        c.close()
        assert response.status == 200, response.status
        with open(offered_path, "rb") as expected:
            assert body == expected.read(), "downloaded bytes differ"
        assert len(body) == f["size"] and hashlib.md5(body).hexdigest() == f["md5"].decode()
        c = http.client.HTTPConnection(fetch.hostname, fetch.port, timeout=TIMEOUT)
        c.request("GET", fetch.path)  # without its fileMd5
        assert c.getresponse().status == 404
        c.close()


def flow_document(rx, document_path):
    """As the PC: take the receiver's document offer."""
    with rx.connect() as s:
        pc = Control(s)
        pc.send(1, 66, "FlexibleMessage", {"text": b"{}"})  # any first message
        offer = pc.wait(11, 105, "DLFileTransferMessage")
        o = offer["fields"]
        name = base64.b64decode(o["fileName"])
        assert name == os.path.basename(document_path).encode(), name
        data = socket.create_connection(("127.0.0.1", o["port"]), timeout=TIMEOUT)
        ip, port = data.getsockname()
        answer = dict(o, state=1, clientIp=ip.encode(), clientPort=port)
        accepted = pc.send(11, 5, "DLFileTransferMessage", answer)
        content = recv_exact(data, o["fileSize"])
        assert hashlib.md5(content).hexdigest().encode() == o["md5"], "MD5 differs"
        with open(document_path, "rb") as expected:
            assert content == expected.read()
        done = pc.send(11, 5, "DLFileTransferMessage", dict(answer, state=2))
        data.close()
        for sequence, state in ((accepted, 1), (done, 2)):
            line = rx.printed("received", 11, 5, sequence)
            assert " state=%d " % state in line, line


def flow_byod(rx):
    """As the PC: list the device's camera and microphone, start both, read them."""
    with rx.connect() as s:
        pc = Control(s)
        pc.send(18, 1, "DeviceRequestMessage", {"deviceTypes": 3})
        devices = pc.wait(18, 101, "DeviceResponseMessage")["fields"]["devices"]
        camera = [d for d in devices if d["type"] == 1][0]
        microphone = [d for d in devices if d["type"] in (2, 3)][0]
        session = os.urandom(16).hex().upper().encode()
        request = pc.send(18, 2, "StartRequestMessage",
                          {"sessionId": session, "audioDeviceId": microphone["deviceId"],
                           "videoDeviceId": camera["deviceId"]})
        verification = pc.wait(18, 103, "VerificationResponseMessage")
        assert verification["sequence"] == request
        v = verification["fields"]
        assert v["result"] == 100 and v["video"]["status"] == 100 and v["audio"]["status"] == 100, v
        assert (v["audio"]["format0"], v["audio"]["format1"], v["audio"]["format2"]) == (44100, 2, 16)
        cam = socket.create_connection(("127.0.0.1", v["video"]["port"]), timeout=TIMEOUT)
        mic = socket.create_connection(("127.0.0.1", v["audio"]["port"]), timeout=TIMEOUT)
        for kind in (1, 2):
            pc.send(18, 4, "ControlResponseMessage",
                    {"sessionId": session, "code": 1,
                     "extra": {"value": 0, "kind": kind, "value3": 0, "value4": 0}})
        width, height = picture_size(stream_packets(cam, 4000)[0])
        assert width > 0 and height > 0
        frames, _ = stream_packets(mic, 1)
        assert 0 < len(frames) < 2048
        for kind in (1, 2):  # stop both sides, with a reason of our own
            pc.send(18, 4, "ControlResponseMessage",
                    {"sessionId": session, "code": 7,
                     "extra": {"value": 0, "kind": kind, "value3": 0, "value4": 0}})
        cam.close()
        mic.close()

def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    kelcast = sys.argv[1:]  # the command line that runs kelcast
    work = tempfile.mkdtemp(prefix="kelpeer-")
    try:
        document = os.path.join(work, "minutes.txt")
        with open(document, "wb") as f:
            f.write(b"minutes of the meeting\n" * 3000)
        offered = os.path.join(work, "offered file.bin")
        with open(offered, "wb") as f:
            f.write(bytes(range(256)) * 400)
        rx = Receiver(kelcast, ["--offer-document", document, "--offer-file", offered])
        try:
            test_start_request(rx)
            print("start request answered")
            print("%d messages echoed field by field" % test_every_class(rx))
            print("%d malformed inputs closed their connections" % test_malformed(rx))
            flow_casting(kelcast)
            print("casting: kelcast cast pushed video and audio as the document says")
            flow_reverse_screen(rx)
            print("reverse screen: the stream arrived")
            flow_file_exchange(rx, offered)
            print("file exchange: uploaded and downloaded over HTTP")
            flow_document(rx, document)
            print("documents: received and verified")
            flow_byod(rx)
            print("BYOD: camera and microphone streamed")
        finally:
            code = rx.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if code != 0:
        print("receiver exited with %r" % code)
        return 1
    print("kelpeer: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
