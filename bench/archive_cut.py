#!/usr/bin/env python3
"""Takes an archive apart for the benchmarks.

  archive_cut.py frame ARCHIVE OUT      the archive's zstd frame alone
  archive_cut.py cut-last ARCHIVE OUT   the archive without its frame's last
                                        block (trailer rewritten)

Without its last block the frame never reaches the end marker: a first
instance writes every file but the last part of the stream, then meets the
trailer where a further block would be and ends with the Decode failure,
before it starts a child or cleans up. The block carries at most 128 KiB of
the decompressed stream, so the run is the unpack alone.
"""

import struct
import sys

SIGNATURE = b"JOR"
TRAILER = 15
MAGIC = b"\x28\xb5\x2f\xfd"


def fail(text):
    print(f"archive_cut.py: {text}", file=sys.stderr)
    sys.exit(1)


def read_frame(path):
    with open(path, "rb") as source:
        data = source.read()
    if len(data) < 3 + 6 + TRAILER or data[:3] != SIGNATURE:
        fail(f"{path} is not an archive (no signature)")
    trailer = data[-TRAILER:]
    if trailer[:7] != bytes(7) or struct.unpack("<Q", trailer[7:])[0] != len(data) - 8:
        fail(f"{path} has no archive trailer at its end")
    frame = data[3:-TRAILER]
    if frame[:4] != MAGIC:
        fail(f"{path} does not hold a zstd frame after its signature")
    return frame


def header_size(frame):
    """Size of the frame header: magic, descriptor, window, dictionary id, content size."""
    descriptor = frame[4]
    single_segment = descriptor >> 5 & 1
    size = 5 + (0 if single_segment else 1)
    size += (0, 1, 2, 4)[descriptor & 3]
    content_flag = descriptor >> 6
    size += (1 if single_segment else 0, 2, 4, 8)[content_flag]
    if descriptor & 4:
        fail("the frame carries a checksum; the archive format has none")
    return size


def last_block_offset(frame):
    """Offset of the last block's header; checks that the blocks fill the frame."""
    offset = header_size(frame)
    while True:
        if offset + 3 > len(frame):
            fail("the frame ends inside a block header")
        header = int.from_bytes(frame[offset:offset + 3], "little")
        kind = header >> 1 & 3
        size = header >> 3
        if kind == 3:
            fail(f"reserved block type at frame offset {offset}")
        length = 3 + (1 if kind == 1 else size)
        if header & 1:
            if offset + length != len(frame):
                fail("bytes follow the frame's last block")
            return offset
        offset += length


def main(argv):
    if len(argv) != 3 or argv[0] not in ("frame", "cut-last"):
        print("usage: archive_cut.py frame|cut-last ARCHIVE OUT", file=sys.stderr)
        return 2
    action, source, target = argv
    frame = read_frame(source)
    if action == "frame":
        out = bytes(frame)
    else:
        cut = frame[:last_block_offset(frame)]
        size = 3 + len(cut) + TRAILER
        out = SIGNATURE + cut + bytes(7) + struct.pack("<Q", size - 8)
    with open(target, "wb") as sink:
        sink.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
