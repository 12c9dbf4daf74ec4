#!/usr/bin/env python3
"""Writes the product data stand-ins firmware.hex and resources.bin next to this script.

The real handheld firmware and resource image are supplied with a vendor build (CMake cache options
TANDREL_FIRMWARE_HEX and TANDREL_RESOURCE_IMAGE). These stand-ins have the same shape so that the
program, the simulator and the tests work without them:

firmware.hex   Intel HEX, 1779 lines, 80,003 bytes, CR LF line ends, upper-case digits, type 00 data
               records in 0x0000..0xFBFF with gaps and runs of 0xFF, last line ":00000001FF".
resources.bin  13,730 bytes: "TDLR", uint32 little-endian 256, then pseudo-random bytes.

Deterministic: a fixed-seed xorshift generator, independent of the Python version. Run it again and
the files come out byte for byte the same.
"""
import os
import struct
import sys


class XorShift32:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def byte(self):
        return self.next() >> 24


def record(address, rtype, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def firmware():
    rng = XorShift32(0x7A4D1C05)
    # (start address, list of record lengths). 1778 data records holding 28,438 bytes in total:
    # 1777 records of 16 bytes and one of 6 bytes, in three blocks with two gaps between them; the
    # last block ends exactly at 0xFC00, the end of the handheld's firmware region.
    blocks = [
        (0x0000, [16] * 900),                  # 0x0000..0x383F
        (0x3900, [16] * 300 + [6]),            # 0x3900..0x4B05 (gap 0x3840..0x38FF before it)
        (0xFC00 - 577 * 16, [16] * 577),       # 0xD7F0..0xFBFF (gap 0x4B06..0xD7EF before it)
    ]
    ff_runs = {50, 51, 52, 400, 401, 1500, 1501, 1502, 1503}  # record indices filled with 0xFF
    lines = []
    index = 0
    for start, lengths in blocks:
        address = start
        for n in lengths:
            if index in ff_runs:
                data = [0xFF] * n
            elif index % 97 == 13:
                # a record that ends in a run of 0xFF (erased tail of a table)
                data = [rng.byte() for _ in range(n // 2)] + [0xFF] * (n - n // 2)
            else:
                data = [rng.byte() for _ in range(n)]
            lines.append(record(address, 0x00, data))
            address += n
            index += 1
        assert address <= 0xFC00
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def resources():
    rng = XorShift32(0x52455331)
    body = bytes(rng.byte() for _ in range(13730 - 8))
    return b"TDLR" + struct.pack("<I", 256) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    hex_text = firmware()
    image = resources()
    assert len(hex_text) == 80003, len(hex_text)
    assert hex_text.count(b"\r\n") == 1779
    assert len(image) == 13730
    with open(os.path.join(here, "firmware.hex"), "wb") as f:
        f.write(hex_text)
    with open(os.path.join(here, "resources.bin"), "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
