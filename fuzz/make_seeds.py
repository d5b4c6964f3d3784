#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target to corpus/<target>/: a handful of valid and
edge inputs in each target's input format (the formats are described at the top of each
<target>_fuzzer.cpp). Run it again after changing a format; the files are checked in."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def resource_string():
    ids = lambda v, p, s: u32(v) + u32(p) + u32(s)
    write("resource_string", "canonical", ids(0x5C1B, 1, 1234) + b"USB::0x5C1B::0x1::1234")
    write("resource_string", "plain_hex_and_tail", ids(0, 0, 0) + b"USB::5c1b::0021::004711 tail")
    write("resource_string", "blanks_and_sign", ids(~0, ~0, ~0) + b"USB::  -1:: +0x10::  -7")
    write("resource_string", "logical_name", ids(0x80000000, 0x7FFFFFFF, 0x80000000) + b"BenchScope")
    write("resource_string", "cut_short", ids(1, 2, 3) + b"USB::0x5C1B::")
    write("resource_string", "not_at_start", ids(1, 2, 3) + b"xxUSB::1::2::3")


def resource_search():
    def case(expr, models, sep=b",", index=0, size=256, text=b"ab,cdefg,h"):
        return (u16(len(expr)) + expr + bytes([len(models)]) + models + sep +
                bytes([index & 0xFF]) + u16(size) + text)
    s = "resource_search"
    write(s, "exact_entry", case(b"USB::0x5C1B::0x9::77", b"Carrier|Scope", index=1, size=5))
    write(s, "prefix_with_comma", case(b"USB::0x5C1B::0x1::1234,", b""))
    write(s, "model_and_mode", case(b"USB*{Car,VXIPNP}", b"Carrier MC-8|Scope", sep=b";",
                                    index=-1, text=b"a;b"))
    write(s, "mode_first", case(b"USB::0x5C1B*{VXIPNP,Sc}", b"Scope|Carrier", size=0))
    write(s, "star_with_filter", case(b"*{,VX}", b"x"))
    write(s, "everything", case(b"*", b"", index=2, size=3, text=b",,"))
    write(s, "null_expression", case(b"\0", b""))
    write(s, "unknown_mode", case(b"USB{mod,XYZ}", b"mod"))
    write(s, "malformed", case(b"USB::{", b""))
    write(s, "too_long", case(b"U" * 300, b""))
    write(s, "line_end_in_rest", case(b"USB*{Sc}\r\n{junk", b"Scope"))


def hive_text():
    machine = open(os.path.join(ROOT, "examples", "demo-machine.reg"), "rb").read()
    write("hive_text", "demo_machine", b"\0" + machine)
    kinds = (b"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n"
             b"@=\"default \\\"quoted\\\" \\\\ back\"\r\n"
             b"\"Dw\"=dword:DEADbeef\r\n"
             b"\"Bin\"=hex:00,01,ff\r\n"
             b"\"Multi\"=hex(7):61,00,62,00,00,00\r\n"
             b"\"Wrapped\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\\r\n"
             b"  13,14,15\r\n"
             b"\"Empty\"=hex(0):\r\n"
             b"; a comment\r\n"
             b"[hkey_current_user\\software\\a\\Sub Key]\r\n"
             b"\"tab\"=\"\t\"\r\n")
    write("hive_text", "all_kinds_crlf", b"\1" + kinds)
    write("hive_text", "empty", b"\0")
    write("hive_text", "header_only", b"\0REGEDIT4\n")
    write("hive_text", "deep", b"\0REGEDIT4\n[HKEY_LOCAL_MACHINE" + b"\\k" * 520 + b"]\n")
    write("hive_text", "bad_escape", b"\0REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"x\"=\"\\n\"\n")
    write("hive_text", "hex_cut_off", b"\0REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n\"x\"=hex:01,\\\n")
    write("hive_text", "wrong_root", b"\1REGEDIT4\n[HKEY_LOCAL_MACHINE\\a]\n")
    write("hive_text", "deletions", b"\0REGEDIT4\n[-HKEY_LOCAL_MACHINE\\a]\n\"v\"=-\n")


def bus_file():
    demo = open(os.path.join(ROOT, "examples", "demo-bus.yaml"), "rb").read()
    write("bus_file", "demo_bus", demo)
    write("bus_file", "raw_transfers", (
        "instruments:\n"
        "  - product: 0x11\n    serial: \"7\"\n    model: \"\xc3\xa9\xf0\x9f\x98\x80\xff\"\n"
        "    interrupt_idle: timeout\n    interrupt_in: [\"0a00 3412 07000000 0300\", \"\"]\n"
        "    bulk: none\n    bulk_in: [\"ff ff\"]\n    latency_us: 4294967295\n"
        "    acknowledge: -2147483648\n    vendor: 0xFFFF\n").encode("latin-1"))
    write("bus_file", "empty", b"")
    write("bus_file", "no_instruments", b"instruments:\n")
    write("bus_file", "out_of_range", b"instruments:\n  - {product: 0x10000, serial: x}\n")
    write("bus_file", "slot_out_of_range", b"instruments:\n  - {product: 9, serial: '1', slots: {8: 1}}\n")
    write("bus_file", "twice", b"instruments:\n  - {product: 1, product: 2, serial: a}\n")
    write("bus_file", "not_yaml", b"instruments: [ {\n")
    write("bus_file", "long_serial", b"instruments:\n  - {product: 1, serial: '" + b"9" * 200 + b"'}\n")
    write("bus_file", "open_quote", b"instruments:\n  - product: 0x21\n    serial: \"1\n  - [\n")
    write("bus_file", "escaped_quotes", b"\xef\xbb\xbfinstruments:\n  - {product: 2, serial: 'it''s', "
          b"model: \"a \\\" b\"}\n")


def interrupt_transfer():
    def transfer(data):
        return b"\0" + u16(len(data)) + data

    def records(*recs):
        body = b"".join(u16(i) + u32(v) + u16(q) for i, v, q in recs)
        return u16(2 + len(body)) + body
    take_oldest = b"\1"

    def take_matching(i, l, w):
        return b"\2\0" + u16(i) + u32(l) + u16(w)
    t = "interrupt_transfer"
    two = records((0x1234, 7, 3), (0x67FF, 1, 0))
    write(t, "two_records", transfer(two) + transfer(two) + take_oldest + take_matching(0x67FF, 1, 0))
    write(t, "trailing_partial", transfer(two + b"\1\2\3"))
    write(t, "length_beyond_received", transfer(u16(40) + two[2:]))
    write(t, "length_below_record", transfer(u16(9) + b"\0" * 20))
    write(t, "empty_transfer", transfer(b"") + take_oldest)
    write(t, "wide_id", b"\2\xff" + u16(5) + u32(1) + u16(0))
    full = records(*[(i, i, i) for i in range(511)])
    write(t, "full_queue", transfer(full) + transfer(two) + take_oldest + transfer(two))


def bulk_read():
    def setup(flags, class_sel, klass, size_sel, size, timeout=10, snooze=1):
        return bytes([flags, class_sel]) + u16(klass) + bytes([size_sel]) + u16(size) + bytes(
            [timeout, snooze])

    def data(packet, delay=0):
        return bytes([delay << 3]) + u16(len(packet)) + packet

    def single(klass, payload, length=None):
        return u16(length if length is not None else 4 + len(payload)) + u16(klass) + payload

    def gathered(klass, payload, continuation, more, length=None):
        return (u16(length if length is not None else 8 + len(payload)) + u16(klass) +
                u16(continuation) + u16(1 if more else 0) + payload)
    b = "bulk_read"
    once, mode1 = 0x01, 0x02
    write(b, "single_reply", setup(once, 3, 5, 3, 100) + data(single(5, b"hello bulk")))
    write(b, "single_too_long", setup(once, 3, 5, 1, 3) + data(single(5, b"longer")))
    write(b, "single_other_class_first", setup(0, 3, 5, 3, 64) + data(single(6, b"xx")) +
          data(single(5, b"mine")))
    write(b, "declared_beyond_received", setup(once, 3, 5, 3, 64) + data(single(5, b"ab", 400)))
    write(b, "raw_class", setup(once, 0, 0, 3, 64) + data(b"") + data(b"raw bytes"))
    write(b, "gathered_three", setup(once | mode1, 3, 7, 3, 9000) +
          data(gathered(7, b"A" * 20, 0, True)) + data(gathered(7, b"B" * 20, 1, True)) +
          data(gathered(7, b"C" * 5, 1, False)))
    write(b, "gathered_raw", setup(once | mode1, 0, 0, 3, 100) + data(gathered(0xFFFF, b"r" * 9, 0, False)))
    write(b, "gathered_short_header", setup(mode1, 3, 7, 3, 10) + data(b"\1\2\3"))
    write(b, "gathered_empty_then_time", setup(once | mode1, 3, 7, 3, 10, 2, 50) + data(b"", 31) +
          data(b"", 31))
    write(b, "failures", setup(0, 3, 7, 3, 10) + b"\x06\x07\x05")
    write(b, "negative_size", setup(0, 3, 7, 0, 5) + data(single(7, b"x")))
    write(b, "wide_class", setup(once, 1, 7, 3, 10) + data(single(7, b"x")))
    write(b, "no_pipe", setup(0xC0, 3, 7, 3, 10))
    write(b, "null_buffer", setup(0x30, 3, 7, 1, 0) + data(single(7, b"")))
    write(b, "near_full_size", setup(once, 3, 7, 2, 0) + data(single(7, b"z" * 4092)))


def carrier_scan():
    block = bytearray(758)
    block[332] = 1
    block[335] = 1
    block[382:386] = u32(4711)
    block[394:398] = u32(4712)
    block[560:564] = u32(100)
    write("carrier_scan", "two_slots", bytes(block))
    write("carrier_scan", "short", bytes(block[:340]))
    write("carrier_scan", "cut_inside_serial", bytes(block[:384]))
    write("carrier_scan", "long", bytes(block) + b"\xff" * 60)
    write("carrier_scan", "empty", b"")


def string_descriptor():
    def desc(text, length=None):
        body = text.encode("utf-16-le")
        return bytes([length if length is not None else (2 + len(body)) & 0xFF, 3]) + body

    def case(descriptor, text, model):
        return u16(len(descriptor)) + descriptor + bytes([len(text)]) + text + model

    def model(product, status=0, index=1):
        return bytes([0, index, status]) + u16(len(product)) + product
    s = "string_descriptor"
    write(s, "plain", case(desc("004711"), b"12345", model(desc("Demo Scope DS-21"))))
    write(s, "blanks_sign", case(desc(" \t-42x"), b"  +7", model(desc("A"))))
    write(s, "overflow", case(desc("99999999999"), b"-2147483649", model(desc("x" * 130))))
    write(s, "length_beyond_received", case(desc("123", 200), b"", model(b"\xff\x03AB")))
    write(s, "length_below_header", case(desc("123", 1), b"\0" * 3, model(b"\x01")))
    write(s, "odd_count", case(desc("12")[:5], b"9" * 200, model(desc("odd")[:5])))
    write(s, "wide_units", case(b"\x08\x03" + "1\u0132".encode("utf-16-le") + b"3\x01", b"1",
                                model(b"")))
    write(s, "no_product_string", case(b"", b"", model(desc("x"), index=0)))
    write(s, "descriptor_failures", case(b"", b"", b"\x04"))
    write(s, "string_failure", case(b"", b"", bytes([0, 1, 6])))


for make in (resource_string, resource_search, hive_text, bus_file, interrupt_transfer,
             bulk_read, carrier_scan, string_descriptor):
    make()
