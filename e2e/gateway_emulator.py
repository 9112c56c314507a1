#!/usr/bin/python3
"""A VRX gateway played on loopback, for end-to-end tests of Corvane.

Run: gateway_emulator.py CONFIG.json   (inside a private network namespace, as root)

It binds every service on the listen addresses of its configuration, prints one
line "READY ..." on standard output once all sockets are bound, and serves until
SIGTERM/SIGINT, until its lifetime runs out, or until its parent process goes.
Every datagram and connection it receives goes to the packet log (JSON lines);
every load packet's fate goes to the ground-truth file (JSON lines). See
e2e/README.md for the configuration keys and both formats.

Exit codes: 0 stopped cleanly, 1 unexpected failure, 2 bad configuration,
3 an address or port was already in use, 4 the environment does not allow it
(not a private network namespace, no privilege, nftables or ip refused).

Standard library only: it must not share code with the programs it tests.
"""

import copy
import errno
import heapq
import ipaddress
import json
import os
import random
import selectors
import signal
import socket
import struct
import subprocess
import sys
import time
import traceback

EXIT_OK, EXIT_FAILURE, EXIT_CONFIG, EXIT_IN_USE, EXIT_ENVIRONMENT = 0, 1, 2, 3, 4

# The gateway's TCP services.
TCP_PORTS = [80, 443, 4431, 4430, 4445, 22223, 36003, 35002, 35003, 35008, 35004, 35005,
             35001, 35007, 36000, 36001, 36002, 36004, 35006, 6809, 6806, 6807, 6800, 6802,
             6801, 35010, 3999, 6880, 3998, 6810, 6811, 6881, 5060, 5061, 36006, 36007,
             36008, 5063, 4443]

# Fixed ports must stay out of the kernel's ephemeral range, where sockets that
# other tests bound to the wildcard address would make our binds fail.
EPHEMERAL_LOW = 37000

DEFAULTS = {
    "listen": ["127.0.0.1"],
    "packet_log": "packets.jsonl",
    "ground_truth": "groundtruth.jsonl",
    "ready_file": None,
    "stranger_address": None,
    "namespace_interfaces": [],
    "lifetime_s": 300,
    "seed": 1,
    "tcp": {"open": list(TCP_PORTS), "filtered": []},
    "contact": {
        "mode": "answer",
        "delay_ms": 0,
        "ignore_first": 0,
        "length": 200,
        "head_hex": "",
        "text": None,
        "keys": {"sig": "cvnemu", "rtpss": "{addr}", "cvnip": "{peer}", "rtpis": "{addr}"},
        "range": {"audio": [24000, 24998], "video": [26000, 26998],
                  "recording": [28000, 28998], "word196": 0, "legacy_end": 24998},
        "reply_from": None,
    },
    "range_ports": {"mode": "echo", "ports": {}},
    "sip": {"mode": "answer", "port": 5060, "status": 200, "reason": "OK", "delay_ms": 0,
            "ignore_first": 0, "reply_from": None},
    "stun": {"mode": "answer", "port": 32000, "delay_ms": 0, "ignore_first": 0,
             "reply_from": None},
    "tftp": {
        "ports": {"69": "serve", "20001": "serve"},
        "file": "devfw9x.bin",
        "size": 40000,
        "grant": {},
        "stop_after_block": None,
        "error_after_block": None,
        "error_code": 3,
        "error_message": "Disk full or allocation exceeded",
        "ignore_first_ack_from": None,
        "not_found_code": 1,
        "not_found_message": "File not found",
        "delay_ms": 0,
        "ignore_first": 0,
        "idle_s": 30,
    },
    "load": {
        "delay_ms": 0,
        "jitter_ms": 0,
        "loss_to": 0.0,
        "loss_from": 0.0,
        "duplicate": 0.0,
        "reorder": 0.0,
        "drop_to": [],
        "drop_from": [],
        "duplicate_at": [],
        "reorder_at": [],
        "restart_at": [],
        "count_restart_at": [],
        "stranger_at": [],
        "keep_order": True,
        "delay_cycle_ms": [],
        "to_delay_ms": 0,
        "to_jitter_ms": 0,
        "reorder_to_at": [],
        "duplicate_to": 0.0,
        "duplicate_to_at": [],
        "gone_from": None,
        "echo_tick": True,
        "impair_until": None,
        "reorder_hold_ms": 200,
        "echo_length": 200,
        "echo_length_at": {},
        "text": "cvnip={peer}",
        "fourth_word": 0,
        "reply_from": None,
    },
}

# Maps whose keys are free: the given entries are laid over the defaults, and an
# entry given as null removes the default one.
OVERLAY = {"contact.keys", "range_ports.ports", "tftp.ports", "tftp.grant",
           "load.echo_length_at"}


class ConfigError(Exception):
    pass


class EnvironmentProblem(Exception):
    pass


def merge(defaults, given, path=""):
    """Defaults overlaid with the given values; unknown keys are errors."""
    if not isinstance(given, dict):
        raise ConfigError("%s must be an object" % (path or "the configuration"))
    out = copy.deepcopy(defaults)
    for key, value in given.items():
        where = path + key
        if key not in defaults:
            raise ConfigError("unknown configuration key %s" % where)
        if where in OVERLAY:
            if not isinstance(value, dict):
                raise ConfigError("%s must be an object" % where)
            out[key].update(value)
            for k in [k for k, v in out[key].items() if v is None]:
                del out[key][k]
        elif isinstance(defaults[key], dict):
            out[key] = merge(defaults[key], value, where + ".")
        else:
            out[key] = value
    return out


def check_choice(value, choices, where):
    if value not in choices:
        raise ConfigError("%s must be one of %s, not %r" % (where, ", ".join(choices), value))


def check_int(value, where, low=None, high=None, allow_none=False):
    if value is None and allow_none:
        return
    if not isinstance(value, int) or isinstance(value, bool):
        raise ConfigError("%s must be an integer, not %r" % (where, value))
    if (low is not None and value < low) or (high is not None and value > high):
        raise ConfigError("%s must lie within %s..%s, not %d" % (where, low, high, value))


def check_rate(value, where):
    if not isinstance(value, (int, float)) or isinstance(value, bool) or not 0 <= value <= 1:
        raise ConfigError("%s must be a number within 0..1, not %r" % (where, value))


# The texts sent to the tester are bytes, so that a gateway's garbage can be
# played: the configuration file's bytes of no valid UTF-8 are read as, and the
# escapes \udc80..\udcff of a text stand for, the bytes 0x80..0xff (Python's
# surrogateescape).
TEXT_BYTES = ("utf-8", "surrogateescape")


def check_text(value, where):
    if not isinstance(value, str):
        raise ConfigError("%s must be a text, not %r" % (where, value))
    try:
        value.encode(*TEXT_BYTES)
    except UnicodeEncodeError:
        raise ConfigError("%s holds a surrogate outside \\udc80..\\udcff" % where)


def check_int_list(value, where, what):
    if not isinstance(value, list):
        raise ConfigError("%s must be a list of %s" % (where, what))
    for v in value:
        check_int(v, where, 0)


def check_reply_from(value, where, stranger):
    if value is None:
        return
    if not isinstance(value, dict) or set(value) - {"address", "port"}:
        raise ConfigError("%s must be null or an object with address and/or port" % where)
    if value.get("address") == "stranger":
        if stranger is None:
            raise ConfigError("%s.address is \"stranger\" but stranger_address is not set"
                              % where)
        value["address"] = stranger
    if value.get("address") is not None:
        parse_address(value["address"], where + ".address")
    check_int(value.get("port", 0), where + ".port", 0, 65535, allow_none=True)


def parse_address(text, where):
    try:
        return ipaddress.ip_address(text)
    except (ValueError, TypeError):
        raise ConfigError("%s must be a numeric IPv4 or IPv6 address, not %r" % (where, text))


def load_config(path):
    try:
        with open(path, "r", encoding=TEXT_BYTES[0], errors=TEXT_BYTES[1]) as f:
            given = json.load(f)
    except (OSError, ValueError) as e:
        raise ConfigError("cannot read %s: %s" % (path, e))
    cfg = merge(DEFAULTS, given)
    if isinstance(cfg["listen"], str):
        cfg["listen"] = [cfg["listen"]]
    if not cfg["listen"]:
        raise ConfigError("listen names no address")
    for a in cfg["listen"]:
        parse_address(a, "listen")
    if cfg["stranger_address"] is not None:
        parse_address(cfg["stranger_address"], "stranger_address")
    if not isinstance(cfg["namespace_interfaces"], list) or \
            not all(isinstance(n, str) and n for n in cfg["namespace_interfaces"]):
        raise ConfigError("namespace_interfaces must be a list of interface names")
    check_int(cfg["lifetime_s"], "lifetime_s", 1, 86400)
    check_int(cfg["seed"], "seed")
    for p in cfg["tcp"]["open"] + cfg["tcp"]["filtered"]:
        check_int(p, "tcp port", 1, 65535)
    c = cfg["contact"]
    check_choice(c["mode"], ["answer", "silent", "closed"], "contact.mode")
    check_int(c["delay_ms"], "contact.delay_ms", 0)
    check_int(c["ignore_first"], "contact.ignore_first", 0)
    check_int(c["length"], "contact.length", 0, 4096)
    try:
        c["head"] = bytes.fromhex(c["head_hex"])
    except (ValueError, TypeError):
        raise ConfigError("contact.head_hex must be hexadecimal text")
    if len(c["head"]) > 16:
        raise ConfigError("contact.head_hex is longer than 16 bytes")
    if c["text"] is not None:
        check_text(c["text"], "contact.text")
    if not isinstance(c["keys"], dict):
        raise ConfigError("contact.keys must be an object of texts")
    for k, v in c["keys"].items():
        check_text(k, "contact.keys")
        check_text(v, "contact.keys." + k)
    r = c["range"]
    for name in ("audio", "video", "recording"):
        if not isinstance(r[name], list) or len(r[name]) != 2:
            raise ConfigError("contact.range.%s must be [start, end]" % name)
        for p in r[name]:
            check_int(p, "contact.range." + name, 0, 65535)
    check_int(r["word196"], "contact.range.word196", 0, 65535)
    check_int(r["legacy_end"], "contact.range.legacy_end", 0, 65535)
    check_reply_from(c["reply_from"], "contact.reply_from", cfg["stranger_address"])
    rp = cfg["range_ports"]
    check_choice(rp["mode"], ["echo", "silent", "closed"], "range_ports.mode")
    for port, mode in rp["ports"].items():
        check_int(int(port) if port.isdigit() else None, "range_ports.ports key", 1, 65535)
        check_choice(mode, ["echo", "silent", "closed"], "range_ports.ports." + port)
    for name in ("sip", "stun"):
        s = cfg[name]
        check_choice(s["mode"], ["answer", "silent", "closed"], name + ".mode")
        check_int(s["port"], name + ".port", 1, 65535)
        check_int(s["delay_ms"], name + ".delay_ms", 0)
        check_int(s["ignore_first"], name + ".ignore_first", 0)
        check_reply_from(s["reply_from"], name + ".reply_from", cfg["stranger_address"])
    check_int(cfg["sip"]["status"], "sip.status", 100, 699)
    t = cfg["tftp"]
    if not isinstance(t["ports"], dict):
        raise ConfigError("tftp.ports must be an object of port: mode")
    for port, mode in t["ports"].items():
        check_int(int(port) if port.isdigit() else None, "tftp.ports key", 1, 65535)
        check_choice(mode, ["serve", "silent", "closed"], "tftp.ports." + port)
    check_int(t["size"], "tftp.size", 0, 64 * 1024 * 1024)
    for key, grant in t["grant"].items():
        if key != "*" and not key.isdigit():
            raise ConfigError("tftp.grant keys are requested sizes or \"*\", not %r" % key)
        if grant != "ignore":
            check_int(grant, "tftp.grant." + key, 8, 65464)
    for key in ("stop_after_block", "error_after_block", "ignore_first_ack_from"):
        check_int(t[key], "tftp." + key, 0, allow_none=True)
    check_int(t["error_code"], "tftp.error_code", 0, 65535)
    check_int(t["not_found_code"], "tftp.not_found_code", 0, 65535)
    check_int(t["delay_ms"], "tftp.delay_ms", 0)
    check_int(t["ignore_first"], "tftp.ignore_first", 0)
    check_int(t["idle_s"], "tftp.idle_s", 1)
    ld = cfg["load"]
    for key in ("delay_ms", "jitter_ms", "reorder_hold_ms", "to_delay_ms", "to_jitter_ms"):
        check_int(ld[key], "load." + key, 0)
    for key in ("loss_to", "loss_from", "duplicate", "reorder", "duplicate_to"):
        check_rate(ld[key], "load." + key)
    for key in ("drop_to", "drop_from", "duplicate_at", "reorder_at", "restart_at",
                "count_restart_at", "stranger_at", "reorder_to_at", "duplicate_to_at"):
        check_int_list(ld[key], "load." + key, "packet indexes")
    check_int_list(ld["delay_cycle_ms"], "load.delay_cycle_ms", "delays in ms")
    check_text(ld["text"], "load.text")
    for key in ("keep_order", "echo_tick"):
        if not isinstance(ld[key], bool):
            raise ConfigError("load.%s must be true or false" % key)
    check_int(ld["gone_from"], "load.gone_from", 0, allow_none=True)
    check_int(ld["impair_until"], "load.impair_until", 0, allow_none=True)
    if ld["stranger_at"] and cfg["stranger_address"] is None:
        raise ConfigError("load.stranger_at needs stranger_address")
    check_int(ld["echo_length"], "load.echo_length", 0, 4096)
    for key, length in ld["echo_length_at"].items():
        check_int(int(key) if key.isdigit() else None, "load.echo_length_at key", 0)
        check_int(length, "load.echo_length_at." + key, 0, 4096)
    check_int(ld["fourth_word"], "load.fourth_word", 0, 0xFFFFFFFF)
    check_reply_from(ld["reply_from"], "load.reply_from", cfg["stranger_address"])
    return cfg


def family_of(address):
    return socket.AF_INET6 if ":" in address else socket.AF_INET


def private_namespace(own_interfaces):
    """True when loopback is the only interface but those the test made in
    its namespace: a namespace of our own."""
    allowed = set(["lo"] + own_interfaces)
    return all(name in allowed for _, name in socket.if_nameindex())


def run_tool(argv, stdin=None):
    try:
        done = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        return 1, str(e)
    return done.returncode, done.stderr.strip()


class Emulator:
    def __init__(self, cfg):
        self.cfg = cfg
        self.start = time.monotonic()
        self.selector = selectors.DefaultSelector()
        self.timers = []
        self.timer_seq = 0
        self.handlers = {}  # fd -> (socket, callback)
        self.sockets = []
        self.added_addresses = []
        self.nft_table = None
        self.counts = {}  # (service, local address, port) -> datagrams seen
        self.streams = {}
        self.stream_order = []
        self.log = open(cfg["packet_log"], "w", encoding="utf-8")
        self.truth = open(cfg["ground_truth"], "w", encoding="utf-8")
        self.totals = {"streams": 0, "received": 0, "dropped_to": 0, "dropped_from": 0,
                       "echoed": 0, "duplicated": 0, "reordered": 0, "restarts": 0,
                       "stranger": 0, "pending": 0, "to_copies": 0}

    # ----- time, timers, logs

    def now_ms(self):
        return round((time.monotonic() - self.start) * 1000.0, 3)

    def at(self, due, callback):
        self.timer_seq += 1  # timers due at the same time run in the order they were set
        heapq.heappush(self.timers, (due, self.timer_seq, callback))

    def after(self, delay_ms, callback):
        self.at(time.monotonic() + delay_ms / 1000.0, callback)

    def write_packet(self, record):
        self.log.write(json.dumps(record) + "\n")
        self.log.flush()

    def write_truth(self, record):
        self.truth.write(json.dumps(record) + "\n")
        self.truth.flush()

    def log_datagram(self, service, sock, data, peer, answer):
        local = sock.getsockname()
        self.write_packet({"t_ms": self.now_ms(), "service": service, "proto": "udp",
                           "event": "datagram", "local": local[0], "local_port": local[1],
                           "peer": peer[0], "peer_port": peer[1], "len": len(data),
                           "hex": data.hex(), "answer": answer})

    # ----- set-up

    def bind(self, kind, address, port, callback, listen=False):
        s = socket.socket(family_of(address), kind)
        if kind == socket.SOCK_STREAM:
            # Never on datagram sockets: there it would let a second emulator
            # bind the same address and port instead of failing.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family_of(address) == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            s.bind((address, port))
        except PermissionError as e:
            s.close()
            raise EnvironmentProblem("cannot bind %s port %d: %s" % (address, port, e))
        except OSError:
            s.close()
            raise
        if listen:
            s.listen(64)
        s.setblocking(False)
        self.watch(s, callback)
        self.sockets.append(s)
        return s

    def watch(self, s, callback):
        self.handlers[s.fileno()] = (s, callback)
        self.selector.register(s, selectors.EVENT_READ)

    def unwatch(self, s):
        if self.handlers.pop(s.fileno(), None) is not None:
            self.selector.unregister(s)
        if s in self.sockets:
            self.sockets.remove(s)
        s.close()

    def prepare_namespace(self):
        path = "/proc/sys/net/ipv4/ip_local_port_range"
        try:
            with open(path) as f:
                low, high = (int(v) for v in f.read().split())
            if low < EPHEMERAL_LOW:
                with open(path, "w") as f:
                    f.write("%d %d\n" % (EPHEMERAL_LOW, max(high, EPHEMERAL_LOW + 1000)))
        except (OSError, ValueError) as e:
            raise EnvironmentProblem("cannot set %s: %s" % (path, e))
        for address in self.cfg["listen"]:
            if family_of(address) != socket.AF_INET6 or address == "::1":
                continue
            code, err = run_tool(["ip", "-6", "addr", "add", address + "/128", "dev", "lo",
                                  "nodad"])
            if code == 0:
                self.added_addresses.append(address)
            elif "exists" not in err:
                raise EnvironmentProblem("ip -6 addr add %s failed: %s" % (address, err))

    def install_filter(self):
        ports = sorted(set(self.cfg["tcp"]["filtered"]))
        if not ports:
            return
        name = "cvnemu_" + "".join(ch if ch.isalnum() else "_" for ch in self.cfg["listen"][0])
        run_tool(["nft", "delete", "table", "inet", name])  # left over by a killed run
        rules = []
        for address in self.cfg["listen"]:
            match = "ip6 daddr" if family_of(address) == socket.AF_INET6 else "ip daddr"
            rules.append("    %s %s tcp dport { %s } drop" %
                         (match, address, ", ".join(str(p) for p in ports)))
        script = ("table inet %s {\n  chain input {\n"
                  "    type filter hook input priority 0; policy accept;\n%s\n  }\n}\n"
                  % (name, "\n".join(rules)))
        code, err = run_tool(["nft", "-f", "-"], stdin=script)
        if code != 0:
            raise EnvironmentProblem("nft refused the drop rule: %s" % err)
        self.nft_table = name

    def setup(self):
        cfg = self.cfg
        self.prepare_namespace()
        self.install_filter()
        filtered = set(cfg["tcp"]["filtered"])
        udp_taken = set()
        for address in cfg["listen"]:
            for port in sorted(set(cfg["tcp"]["open"]) - filtered):
                self.bind(socket.SOCK_STREAM, address, port,
                          lambda s, a=address: self.on_accept(s), listen=True)
            if cfg["contact"]["mode"] != "closed":
                self.bind(socket.SOCK_DGRAM, address, 20000, self.on_contact_port)
                udp_taken.add(20000)
            for name, handler in (("sip", self.on_sip), ("stun", self.on_stun)):
                if cfg[name]["mode"] != "closed":
                    self.bind(socket.SOCK_DGRAM, address, cfg[name]["port"], handler)
                    udp_taken.add(cfg[name]["port"])
            for port, mode in cfg["tftp"]["ports"].items():
                if mode != "closed":
                    self.bind(socket.SOCK_DGRAM, address, int(port), self.on_tftp_request)
                    udp_taken.add(int(port))
            for port in self.range_ports():
                mode = cfg["range_ports"]["ports"].get(str(port), cfg["range_ports"]["mode"])
                if mode != "closed" and port not in udp_taken:
                    self.bind(socket.SOCK_DGRAM, address, port,
                              lambda s, m=mode: self.on_range(s, m))

    def range_ports(self):
        r = self.cfg["contact"]["range"]
        ports = set(r["audio"] + r["video"] + r["recording"] + [r["legacy_end"]])
        ports.discard(0)
        return sorted(ports)

    def teardown(self):
        for s in list(self.sockets):
            try:
                s.close()
            except OSError:
                pass
        self.sockets = []
        if self.nft_table:
            run_tool(["nft", "delete", "table", "inet", self.nft_table])
            self.nft_table = None
        for address in self.added_addresses:
            run_tool(["ip", "-6", "addr", "del", address + "/128", "dev", "lo"])
        self.added_addresses = []

    # ----- replies

    def seen(self, service, sock):
        key = (service, sock.getsockname()[:2])
        self.counts[key] = self.counts.get(key, 0) + 1
        return self.counts[key]

    def reply_socket(self, sock, reply_from):
        """The socket a reply leaves from: the service's own unless reply_from says otherwise."""
        if not reply_from:
            return sock, False
        local = sock.getsockname()
        address = reply_from.get("address") or local[0]
        port = reply_from.get("port")
        port = local[1] if port is None else port
        s = socket.socket(family_of(address), socket.SOCK_DGRAM)
        try:
            s.bind((address, port))
        except OSError:
            s.close()
            raise
        return s, True

    def send(self, sock, data, peer, reply_from=None):
        try:
            out, own = self.reply_socket(sock, reply_from)
        except OSError as e:
            sys.stderr.write("cannot bind the reply source %r: %s\n" % (reply_from, e))
            return
        try:
            out.sendto(data, peer)
        except OSError as e:
            sys.stderr.write("send to %s failed: %s\n" % (peer, e))
        finally:
            if own:
                out.close()

    def answer_later(self, delay_ms, sock, data, peer, reply_from=None):
        if delay_ms > 0:
            self.after(delay_ms, lambda: self.send(sock, data, peer, reply_from))
        else:
            self.send(sock, data, peer, reply_from)

    def unanswered(self, service, sock, data, peer):
        """True when a request goes unanswered (silent mode, or one of the first
        ignored ones); it is then logged with the reason."""
        cfg = self.cfg[service]
        n = self.seen(service, sock)
        why = None
        if cfg["mode"] == "silent":
            why = "silent"
        elif n <= cfg["ignore_first"]:
            why = "ignored (%d of the first %d)" % (n, cfg["ignore_first"])
        if why:
            self.log_datagram(service, sock, data, peer, why)
        return why is not None

    # ----- TCP

    def on_accept(self, listener):
        try:
            conn, peer = listener.accept()
        except OSError:
            return
        local = conn.getsockname()
        self.write_packet({"t_ms": self.now_ms(), "service": "tcp", "proto": "tcp",
                           "event": "accept", "local": local[0], "local_port": local[1],
                           "peer": peer[0], "peer_port": peer[1], "len": 0, "hex": "",
                           "answer": "accepted"})
        conn.setblocking(False)
        state = {"open": True}

        def close():
            if state["open"]:
                state["open"] = False
                self.unwatch(conn)

        def on_data(s):
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if data:
                self.write_packet({"t_ms": self.now_ms(), "service": "tcp", "proto": "tcp",
                                   "event": "data", "local": local[0], "local_port": local[1],
                                   "peer": peer[0], "peer_port": peer[1], "len": len(data),
                                   "hex": data.hex(), "answer": "none"})
            else:
                close()

        self.watch(conn, on_data)
        self.sockets.append(conn)
        self.after(10000, close)

    # ----- UDP 20000: contact probe and load stream

    def on_contact_port(self, sock):
        data, peer = sock.recvfrom(65536)
        if len(data) == 200 and struct.unpack_from("!I", data, 8)[0] == 1:
            self.on_load(sock, data, peer)
        else:
            self.on_contact(sock, data, peer)

    def fill(self, text, sock, peer):
        """Placeholders: {peer} the sender, {addr} the receiving address, {addr4} and
        {addr6} the instance's first IPv4 and IPv6 listen address (empty when none)."""
        text = text.replace("{peer}", peer[0]).replace("{addr}", sock.getsockname()[0])
        for placeholder, family in (("{addr4}", socket.AF_INET), ("{addr6}", socket.AF_INET6)):
            first = [a for a in self.cfg["listen"] if family_of(a) == family][:1]
            text = text.replace(placeholder, first[0] if first else "")
        return text

    def contact_reply(self, sock, peer):
        c = self.cfg["contact"]
        if c["text"] is not None:
            text = c["text"]
        else:
            text = ",".join("%s=%s" % (k, v) for k, v in c["keys"].items())
        text = self.fill(text, sock, peer).encode(*TEXT_BYTES)
        reply = bytearray(200)
        reply[0:len(c["head"])] = c["head"]
        body = text[:168]
        reply[16:16 + len(body)] = body  # a text shorter than 168 bytes keeps its NUL
        r = c["range"]
        struct.pack_into("!8H", reply, 184, r["audio"][0], r["audio"][1], r["video"][0],
                         r["video"][1], r["recording"][0], r["recording"][1], r["word196"],
                         r["legacy_end"])
        length = c["length"]
        return bytes(reply[:length]) + bytes(max(0, length - 200))

    def on_contact(self, sock, data, peer):
        c = self.cfg["contact"]
        if self.unanswered("contact", sock, data, peer):
            return
        reply = self.contact_reply(sock, peer)
        how = "contact reply of %d bytes" % len(reply)
        if c["delay_ms"]:
            how += " in %d ms" % c["delay_ms"]
        if c["reply_from"]:
            how += " from %s" % json.dumps(c["reply_from"])
        self.log_datagram("contact", sock, data, peer, how)
        self.answer_later(c["delay_ms"], sock, reply, peer, c["reply_from"])

    def stream_of(self, sock, peer):
        key = (sock.getsockname()[0], peer[0], peer[1])
        st = self.streams.get(key)
        if st is None:
            seed = self.cfg["seed"]
            st = {"id": len(self.stream_order), "index": 0, "count": 0, "base": 0,
                  "rng": random.Random(seed), "last_due": 0.0, "held": None,
                  "pending": [],
                  # The way to the gateway draws from a generator of its own, so
                  # that the five draws above give every packet the fate it had
                  # before the way could be impaired.
                  "rng_way": random.Random(seed * 1000003 + 1),
                  "handled": 0, "way": [], "way_held": None}
            self.streams[key] = st
            self.stream_order.append(key)
            self.totals["streams"] += 1
        return st

    def load_record(self, st, peer, i, seq, tick, recv_ms, to_copy):
        return {"stream": st["id"], "peer": peer[0], "peer_port": peer[1], "i": i, "seq": seq,
                "tick": tick, "recv_ms": recv_ms, "restart": False, "fate": None,
                "count": None, "echo_seq": None, "echo_len": None, "delay_ms": None,
                "dup": False, "reordered": False, "stranger": False, "sent_ms": None,
                "to_copy": to_copy, "handled": None, "handled_ms": None}

    def on_load(self, sock, data, peer):
        ld = self.cfg["load"]
        st = self.stream_of(sock, peer)
        i = st["index"]
        st["index"] += 1
        # Five draws per packet whatever is configured, so that a packet's fate
        # depends only on the seed and its index; the way to the gateway and the
        # copy made on it take six more of their own generator, for the same reason.
        u_to, u_from, u_dup, u_reorder, u_jitter = (st["rng"].random() for _ in range(5))
        u_way, u_dup_to, c_from, c_dup, c_reorder, c_jitter = (
            st["rng_way"].random() for _ in range(6))
        if ld["impair_until"] is not None and i >= ld["impair_until"]:
            # The rates and the jitter stop here; the lists by index still apply.
            u_to = u_from = u_dup = u_reorder = u_dup_to = 1.0
            c_from = c_dup = c_reorder = 1.0
            u_jitter = u_way = c_jitter = 0.0
        seq, tick = struct.unpack_from("!II", data, 0)
        rec = self.load_record(st, peer, i, seq, tick, self.now_ms(), False)
        self.totals["received"] += 1
        self.log_datagram("load", sock, data, peer, "load packet %d" % i)
        if ld["gone_from"] is not None and i >= ld["gone_from"]:
            # Nothing reaches a gateway that is gone: no count, no restart.
            rec["fate"] = "dropped_to"
            self.totals["dropped_to"] += 1
            self.write_truth(rec)
            return
        lost = i in ld["drop_to"] or u_to < ld["loss_to"]
        delay = ld["to_delay_ms"] + int(round(u_way * ld["to_jitter_ms"]))
        item = {"sock": sock, "peer": peer, "stream": st, "i": i, "seq": seq, "tick": tick,
                "rec": rec, "lost": lost, "reorder": not lost and i in ld["reorder_to_at"],
                "copy": not lost and (i in ld["duplicate_to_at"] or
                                      u_dup_to < ld["duplicate_to"]),
                "draws": (u_from, u_dup, u_reorder, u_jitter),
                "copy_draws": (c_from, c_dup, c_reorder, c_jitter)}
        due = time.monotonic() + delay / 1000.0
        heapq.heappush(st["way"], (due, i, item))  # equal due times keep the arrival order
        if delay > 0:
            self.at(due, lambda: self.way_due(st))
        # With nothing on the way the packet is handled on arrival, as it always
        # was; packets of the stream due before it go first.
        self.way_due(st)

    def way_due(self, st):
        while st["way"] and st["way"][0][0] <= time.monotonic():
            self.reach_gateway(heapq.heappop(st["way"])[2])

    def hold(self, st, slot, item, go):
        """Holds an item marked for reordering back in the stream's slot, until the
        stream's next item has passed or for a bounded time, then go(item). False
        when it is not marked or the slot already holds one: one held at a time."""
        if not item["reorder"] or st[slot] is not None:
            return False
        st[slot] = item
        self.after(self.cfg["load"]["reorder_hold_ms"],
                   lambda: self.release(st, slot, item, go))
        return True

    def release(self, st, slot, item, go):
        if st[slot] is item:  # else the stream's next item has let it go already
            st[slot] = None
            go(item)

    def take_held(self, st, slot, passing):
        """The item held in the slot, freed now that another item has passed, or None."""
        held = st[slot]
        if held is None or held is passing:
            return None
        st[slot] = None
        return held

    def reach_gateway(self, item):
        st = item["stream"]
        if self.hold(st, "way_held", item, self.handle_load):
            return
        self.handle_load(item)
        if not item["lost"]:  # a lost packet never reached the gateway to pass the held one
            held = self.take_held(st, "way_held", item)
            if held is not None:
                self.handle_load(held)

    def handle_load(self, item):
        """The gateway handles a packet (and the copy made of it on the way); a
        packet lost on the way still takes its place here for the restarts."""
        ld = self.cfg["load"]
        st = item["stream"]
        i, seq, rec = item["i"], item["seq"], item["rec"]
        if i in ld["restart_at"]:
            st["count"] = 0
            st["base"] = seq
            rec["restart"] = True
            self.totals["restarts"] += 1
        elif i in ld["count_restart_at"]:
            st["count"] = 0
            rec["restart"] = True
            self.totals["restarts"] += 1
        elif seq < st["base"]:
            st["base"] = 0  # the tester took up the numbering of our echoes
        if item["lost"]:
            rec["fate"] = "dropped_to"
            self.totals["dropped_to"] += 1
            self.write_truth(rec)
            return
        self.count_and_echo(item, rec)
        if item["copy"]:
            copy_rec = self.load_record(st, item["peer"], i, seq, item["tick"], rec["recv_ms"],
                                        True)
            self.totals["to_copies"] += 1
            self.count_and_echo(item, copy_rec)

    def count_and_echo(self, item, rec):
        """Counts one handled copy and schedules its echo. The lists by index name
        the arrival's first copy; a copy made on the way takes only the rates."""
        ld = self.cfg["load"]
        st = item["stream"]
        sock, peer, i = item["sock"], item["peer"], item["i"]
        first = not rec["to_copy"]
        u_from, u_dup, u_reorder, u_jitter = item["draws"] if first else item["copy_draws"]

        def listed(key):
            return first and i in ld[key]

        rec["count"] = st["count"]
        st["count"] += 1
        rec["handled"] = st["handled"]
        st["handled"] += 1
        rec["handled_ms"] = self.now_ms()
        rec["echo_seq"] = (item["seq"] - st["base"]) & 0xFFFFFFFF
        if listed("drop_from") or u_from < ld["loss_from"]:
            rec["fate"] = "dropped_from"
            self.totals["dropped_from"] += 1
            self.write_truth(rec)
            return
        length = ld["echo_length_at"].get(str(i), ld["echo_length"]) if first \
            else ld["echo_length"]
        echo = bytearray(max(length, 200))
        struct.pack_into("!IIII", echo, 0, rec["echo_seq"],
                         item["tick"] if ld["echo_tick"] else 0, rec["count"],
                         ld["fourth_word"])
        text = self.fill(ld["text"], sock, peer).encode(*TEXT_BYTES)[:183]
        echo[16:16 + len(text)] = text
        echo = bytes(echo[:length])
        cycle = ld["delay_cycle_ms"]
        delay = (ld["delay_ms"] + (cycle[i % len(cycle)] if cycle else 0) +
                 int(round(u_jitter * ld["jitter_ms"])))
        due = time.monotonic() + delay / 1000.0
        if ld["keep_order"]:
            due = max(due, st["last_due"])
        st["last_due"] = max(due, st["last_due"])
        rec.update({"echo_len": length, "delay_ms": delay,
                    "dup": listed("duplicate_at") or u_dup < ld["duplicate"],
                    "stranger": listed("stranger_at"), "fate": "pending"})
        reorder = listed("reorder_at") or u_reorder < ld["reorder"]
        entry = {"sock": sock, "peer": peer, "echo": echo, "rec": rec, "stream": st,
                 "reorder": reorder, "done": False}
        st["pending"].append(entry)
        self.at(due, lambda: self.echo_due(entry))

    def echo_due(self, entry):
        st = entry["stream"]
        if entry["done"]:
            return
        if self.hold(st, "held", entry, self.emit_echo):
            return
        self.emit_echo(entry)
        held = self.take_held(st, "held", entry)
        if held is not None:
            held["rec"]["reordered"] = True
            self.totals["reordered"] += 1
            self.emit_echo(held)

    def emit_echo(self, entry):
        if entry["done"]:
            return
        entry["done"] = True
        entry["stream"]["pending"].remove(entry)
        rec = entry["rec"]
        rec["fate"] = "echoed"
        rec["sent_ms"] = self.now_ms()
        self.totals["echoed"] += 1
        self.write_truth(rec)  # before the send, so a tester that saw the echo finds it
        if rec["stranger"]:
            self.totals["stranger"] += 1
            self.send(entry["sock"], entry["echo"], entry["peer"],
                      {"address": self.cfg["stranger_address"]})
        self.send(entry["sock"], entry["echo"], entry["peer"], self.cfg["load"]["reply_from"])
        if rec["dup"]:
            self.totals["duplicated"] += 1
            self.send(entry["sock"], entry["echo"], entry["peer"],
                      self.cfg["load"]["reply_from"])

    # ----- range ports

    def on_range(self, sock, mode):
        data, peer = sock.recvfrom(65536)
        if mode == "echo":
            self.log_datagram("range", sock, data, peer, "echoed")
            self.send(sock, data, peer)
        else:
            self.log_datagram("range", sock, data, peer, "silent")

    # ----- SIP and STUN

    def on_sip(self, sock):
        data, peer = sock.recvfrom(65536)
        s = self.cfg["sip"]
        if self.unanswered("sip", sock, data, peer):
            return
        lines = data.rstrip(b"\0").decode("latin-1").split("\r\n")
        out = ["SIP/2.0 %d %s" % (s["status"], s["reason"])]
        for line in lines[1:]:
            name = line.split(":", 1)[0].strip().lower()
            if name in ("via", "v", "from", "f", "call-id", "i", "cseq"):
                out.append(line)
            elif name in ("to", "t"):
                out.append(line if ";tag=" in line else line + ";tag=cvnemu")
        out += ["Content-Length: 0", "", ""]
        reply = "\r\n".join(out).encode("latin-1")
        self.log_datagram("sip", sock, data, peer, "SIP %d %s" % (s["status"], s["reason"]))
        self.answer_later(s["delay_ms"], sock, reply, peer, s["reply_from"])

    def on_stun(self, sock):
        data, peer = sock.recvfrom(65536)
        s = self.cfg["stun"]
        if self.unanswered("stun", sock, data, peer):
            return
        cookie = 0x2112A442
        txid = (data[8:20] + bytes(12))[:12]
        addr = ipaddress.ip_address(peer[0])
        xport = peer[1] ^ (cookie >> 16)
        key = struct.pack("!I", cookie) + txid
        raw = addr.packed
        xaddr = bytes(b ^ key[i] for i, b in enumerate(raw))
        value = struct.pack("!BBH", 0, 1 if addr.version == 4 else 2, xport) + xaddr
        attr = struct.pack("!HH", 0x0020, len(value)) + value
        reply = struct.pack("!HHI", 0x0101, len(attr), cookie) + txid + attr
        self.log_datagram("stun", sock, data, peer, "binding success")
        self.answer_later(s["delay_ms"], sock, reply, peer, s["reply_from"])

    # ----- TFTP

    def tftp_error(self, sock, peer, code, message):
        """An ERROR from a fresh port of the service's address, as a server's child sends."""
        packet = struct.pack("!HH", 5, code) + message.encode("latin-1") + b"\0"
        self.send(sock, packet, peer, {"port": 0})

    def on_tftp_request(self, sock):
        data, peer = sock.recvfrom(65536)
        t = self.cfg["tftp"]
        port = str(sock.getsockname()[1])
        if t["ports"].get(port) == "silent":
            self.log_datagram("tftp", sock, data, peer, "silent")
            return
        n = self.seen("tftp", sock)
        if n <= t["ignore_first"]:
            self.log_datagram("tftp", sock, data, peer, "ignored")
            return
        fields = data[2:].split(b"\0")
        opcode = struct.unpack_from("!H", data, 0)[0] if len(data) >= 2 else 0
        if opcode != 1 or len(fields) < 3:
            self.log_datagram("tftp", sock, data, peer, "ERROR 4 (not a read request)")
            self.after(t["delay_ms"],
                       lambda: self.tftp_error(sock, peer, 4, "Illegal TFTP operation"))
            return
        name = fields[0].decode("latin-1")
        options = {}
        pairs = fields[2:]
        for k in range(0, len(pairs) - 1, 2):
            options[pairs[k].decode("latin-1").lower()] = pairs[k + 1].decode("latin-1")
        if name != t["file"]:
            self.log_datagram("tftp", sock, data, peer, "ERROR %d %s" %
                              (t["not_found_code"], t["not_found_message"]))
            self.after(t["delay_ms"], lambda: self.tftp_error(
                sock, peer, t["not_found_code"], t["not_found_message"]))
            return
        requested = options.get("blksize")
        grant = None
        if requested is not None and requested.isdigit():
            grant = t["grant"].get(requested, t["grant"].get("*", int(requested)))
            if grant != "ignore" and not 8 <= grant <= 65464:
                grant = "ignore"
        if requested is None:
            how = "transfer, no blksize"
        else:
            how = "transfer, blksize %s granted %s" % (requested, grant or "ignore")
        self.log_datagram("tftp", sock, data, peer, how)
        self.after(t["delay_ms"], lambda: self.start_transfer(sock, peer, grant))

    def start_transfer(self, listener, peer, grant):
        t = self.cfg["tftp"]
        address = listener.getsockname()[0]
        s = socket.socket(family_of(address), socket.SOCK_DGRAM)
        s.bind((address, 0))
        s.setblocking(False)
        tr = {"sock": s, "peer": peer, "blksize": 512, "sent": 0, "last_block": None,
              "acks": set(), "closed": False, "active": time.monotonic(), "stalled": False}
        self.sockets.append(s)
        self.watch(s, lambda sock: self.on_transfer(tr))
        if isinstance(grant, int):
            tr["blksize"] = grant
            self.transfer_send(tr, struct.pack("!H", 6) + b"blksize\0" +
                               str(grant).encode() + b"\0", "OACK blksize=%d" % grant)
            if t["stop_after_block"] == 0:
                tr["stalled"] = True
        else:
            self.send_block(tr, 1)
        self.after(t["idle_s"] * 1000, lambda: self.transfer_idle(tr))

    def transfer_send(self, tr, packet, what):
        local = tr["sock"].getsockname()
        self.write_packet({"t_ms": self.now_ms(), "service": "tftp", "proto": "udp",
                           "event": "sent", "local": local[0], "local_port": local[1],
                           "peer": tr["peer"][0], "peer_port": tr["peer"][1],
                           "len": len(packet), "hex": "", "answer": what})
        try:
            tr["sock"].sendto(packet, tr["peer"])
        except OSError as e:
            sys.stderr.write("tftp send failed: %s\n" % e)

    def file_bytes(self, start, length):
        size = self.cfg["tftp"]["size"]
        end = min(size, start + length)
        return bytes(i % 251 for i in range(start, max(start, end)))

    def send_block(self, tr, block):
        size = tr["blksize"]
        payload = self.file_bytes((block - 1) * size, size)
        tr["sent"] = block
        if len(payload) < size:
            tr["last_block"] = block
        self.transfer_send(tr, struct.pack("!HH", 3, block & 0xFFFF) + payload,
                           "DATA %d (%d bytes)" % (block, len(payload)))

    def close_transfer(self, tr):
        if not tr["closed"]:
            tr["closed"] = True
            self.unwatch(tr["sock"])

    def transfer_idle(self, tr):
        if tr["closed"]:
            return
        idle = time.monotonic() - tr["active"]
        if idle >= self.cfg["tftp"]["idle_s"]:
            self.close_transfer(tr)
        else:
            self.after((self.cfg["tftp"]["idle_s"] - idle) * 1000 + 1,
                       lambda: self.transfer_idle(tr))

    def on_transfer(self, tr):
        t = self.cfg["tftp"]
        try:
            data, peer = tr["sock"].recvfrom(65536)
        except OSError:
            return
        tr["active"] = time.monotonic()
        sock = tr["sock"]
        opcode = struct.unpack_from("!H", data, 0)[0] if len(data) >= 2 else 0
        if opcode == 5:
            self.log_datagram("tftp", sock, data, peer, "client ERROR, transfer ended")
            self.close_transfer(tr)
            return
        if opcode != 4 or len(data) < 4:
            self.log_datagram("tftp", sock, data, peer, "ignored")
            return
        ack = struct.unpack_from("!H", data, 2)[0]
        sent = tr["sent"]
        if tr["stalled"]:
            self.log_datagram("tftp", sock, data, peer, "ACK %d, stalled" % ack)
            return
        if ack == (sent - 1) & 0xFFFF and sent > 0:
            self.log_datagram("tftp", sock, data, peer, "ACK %d again, DATA %d resent"
                              % (ack, sent))
            self.send_block(tr, sent)
            return
        if ack != sent & 0xFFFF:
            self.log_datagram("tftp", sock, data, peer, "ACK %d, not the last sent" % ack)
            return
        if tr["last_block"] is not None and sent == tr["last_block"]:
            self.log_datagram("tftp", sock, data, peer, "ACK %d, transfer complete" % ack)
            self.close_transfer(tr)
            return
        first_from = t["ignore_first_ack_from"]
        if first_from is not None and sent >= first_from and sent not in tr["acks"]:
            tr["acks"].add(sent)
            self.log_datagram("tftp", sock, data, peer, "ACK %d ignored once" % ack)
            return
        if t["error_after_block"] is not None and sent == t["error_after_block"]:
            self.log_datagram("tftp", sock, data, peer, "ACK %d, ERROR %d %s" %
                              (ack, t["error_code"], t["error_message"]))
            self.transfer_send(tr, struct.pack("!HH", 5, t["error_code"]) +
                               t["error_message"].encode("latin-1") + b"\0",
                               "ERROR %d" % t["error_code"])
            self.close_transfer(tr)
            return
        if t["stop_after_block"] is not None and sent >= t["stop_after_block"]:
            tr["stalled"] = True
            self.log_datagram("tftp", sock, data, peer, "ACK %d, stalled" % ack)
            return
        self.log_datagram("tftp", sock, data, peer, "ACK %d" % ack)
        self.send_block(tr, sent + 1)

    # ----- main loop

    def flush_pending(self):
        for key in self.stream_order:
            # Packets still on their way were never handled: no count, no copy.
            st = self.streams[key]
            on_way = [entry[2] for entry in st["way"]]
            if st["way_held"] is not None:
                on_way.append(st["way_held"])
            for item in sorted(on_way, key=lambda item: item["i"]):  # in arrival order
                fate = "dropped_to" if item["lost"] else "pending"
                item["rec"]["fate"] = fate
                self.totals[fate] += 1
                self.write_truth(item["rec"])
            for entry in list(st.get("pending", [])):
                entry["rec"]["fate"] = "pending"
                self.totals["pending"] += 1
                self.write_truth(entry["rec"])
        self.write_truth({"totals": self.totals})

    def run(self, ready_line, parent, wake_r):
        self.selector.register(wake_r, selectors.EVENT_READ)
        deadline = self.start + self.cfg["lifetime_s"]
        if self.cfg["ready_file"]:
            with open(self.cfg["ready_file"], "w") as f:
                f.write(ready_line + "\n")
        sys.stdout.write(ready_line + "\n")
        sys.stdout.flush()
        while not STOP:
            now = time.monotonic()
            if now >= deadline:
                sys.stderr.write("lifetime of %d s reached\n" % self.cfg["lifetime_s"])
                break
            if os.getppid() != parent:
                sys.stderr.write("parent process went away\n")
                break
            while self.timers and self.timers[0][0] <= now:
                _, _, callback = heapq.heappop(self.timers)
                callback()
                now = time.monotonic()
            wait = 0.25
            if self.timers:
                wait = max(0.0, min(wait, self.timers[0][0] - now))
            for key, _ in self.selector.select(wait):
                if key.fileobj is wake_r:
                    try:
                        wake_r.recv(64)
                    except OSError:
                        pass
                    continue
                entry = self.handlers.get(key.fd)
                if entry is None:
                    continue
                try:
                    entry[1](entry[0])
                except (BlockingIOError, InterruptedError, ConnectionRefusedError):
                    pass  # spurious wake-up, or an ICMP error about an earlier send of ours
                except Exception:  # one bad datagram must not end the gateway
                    traceback.print_exc()
        self.flush_pending()


STOP = False


def on_stop_signal(signum, frame):
    global STOP
    STOP = True


def main(argv):
    # Descriptors that the starting process left open (a tester's sockets) would
    # keep its ports bound for as long as we run.
    os.closerange(3, os.sysconf("SC_OPEN_MAX"))
    if len(argv) != 2:
        sys.stderr.write("usage: gateway_emulator.py CONFIG.json\n")
        return EXIT_CONFIG
    try:
        cfg = load_config(argv[1])
    except ConfigError as e:
        sys.stderr.write("configuration error: %s\n" % e)
        return EXIT_CONFIG
    # Handled from the start, so that a stop during set-up still removes what
    # set-up installed; the wake-up socket ends the main loop's wait at once.
    parent = os.getppid()
    wake_r, wake_w = socket.socketpair()
    wake_r.setblocking(False)
    wake_w.setblocking(False)
    signal.set_wakeup_fd(wake_w.fileno())
    signal.signal(signal.SIGTERM, on_stop_signal)
    signal.signal(signal.SIGINT, on_stop_signal)
    if not private_namespace(cfg["namespace_interfaces"]):
        sys.stderr.write("environment: not inside a private network namespace (interfaces "
                         "other than lo and namespace_interfaces exist); run it under "
                         "`unshare -n` as root\n")
        return EXIT_ENVIRONMENT
    emu = Emulator(cfg)
    try:
        emu.setup()
        ready = "READY " + json.dumps({"pid": os.getpid(), "listen": cfg["listen"]})
        if not STOP:
            emu.run(ready, parent, wake_r)
        return EXIT_OK
    except EnvironmentProblem as e:
        sys.stderr.write("environment: %s\n" % e)
        return EXIT_ENVIRONMENT
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.stderr.write("address in use: %s\n" % e)
            return EXIT_IN_USE
        sys.stderr.write("failure: %s\n" % e)
        return EXIT_FAILURE
    finally:
        emu.teardown()
        emu.log.close()
        emu.truth.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
