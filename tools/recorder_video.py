#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns an SWF written by ffmpeg's swf muxer into a damaged recorder video.

The result looks like what the recorder wrote before its sound cut was right:

- a recorder tag (code 700) whose body ends in a version text below 05.0.1;
- the stream head as SoundStreamHead2 (code 45); ffmpeg may announce the
  stream with a SoundStreamHead (code 18), whose body is the same;
- the MP3 bytes of all sound blocks joined and dealt back into one block in
  front of every ShowFrame after the head, cut at places that follow no MP3
  frame boundary and no frame timing, with SampleCount and SeekSamples values
  that do not match what the blocks hold.

Every MP3 byte stays, in its order, so a decoder that reads the blocks as one
stream hears the same sound before and after the damage.

Only the standard library is used. Usage:

    recorder_video.py INPUT.swf OUTPUT.swf [--version 04.2.1] [--seed N]
                      [--compress]
"""

import argparse
import itertools
import random
import struct
import sys
import zlib

TAG_END = 0
TAG_SHOW_FRAME = 1
TAG_SOUND_STREAM_HEAD = 18
TAG_SOUND_STREAM_BLOCK = 19
TAG_SOUND_STREAM_HEAD2 = 45
TAG_RECORDER_INFO = 700


class Tag:
    def __init__(self, code, body, long_header=False):
        self.code = code
        self.body = body
        self.long_header = long_header

    def encode(self):
        if len(self.body) < 0x3F and not self.long_header:
            return struct.pack('<H', (self.code << 6) | len(self.body)) + self.body
        return struct.pack('<HI', (self.code << 6) | 0x3F, len(self.body)) + self.body


def read_swf(data):
    """Returns (version, header bytes after the first eight, tags) of an SWF file."""
    if data[:3] == b'CWS':
        data = data[:8] + zlib.decompress(data[8:])
    if data[:3] != b'FWS':
        raise ValueError('not an SWF file')
    rect_bits = data[8] >> 3
    at = 8 + (5 + 4 * rect_bits + 7) // 8 + 4  # rectangle, frame rate, count
    header = data[8:at]
    tags = []
    while at < len(data):
        code_and_length, = struct.unpack_from('<H', data, at)
        at += 2
        code, length = code_and_length >> 6, code_and_length & 0x3F
        long_header = length == 0x3F
        if long_header:
            length, = struct.unpack_from('<I', data, at)
            at += 4
        if at + length > len(data):
            raise ValueError('tag %d runs past the end of the file' % code)
        tags.append(Tag(code, data[at:at + length], long_header))
        at += length
        if code == TAG_END:
            break
    if not tags or tags[-1].code != TAG_END:
        raise ValueError('no End tag')
    return data[3], header, tags


def write_swf(version, header, tags, compress):
    rest = header + b''.join(tag.encode() for tag in tags)
    length = 8 + len(rest)
    if compress:
        return b'CWS' + struct.pack('<BI', version, length) + zlib.compress(rest, 9)
    return b'FWS' + struct.pack('<BI', version, length) + rest


def deal(mp3, block_count, rng):
    """Cuts mp3 into block_count pieces of uneven, timing-blind sizes.

    The sizes come from random weights, so a piece ends wherever it ends,
    mostly inside an MP3 frame; the first piece is made short and the second
    long, as a recorder that starts its sound late would cut them.
    """
    weights = [rng.uniform(0.4, 1.6) for _ in range(block_count)]
    if block_count >= 2:
        weights[0] *= 0.3
        weights[1] *= 2.0
    total = sum(weights)
    ends = [int(len(mp3) * share / total) for share in itertools.accumulate(weights)]
    ends[-1] = len(mp3)
    starts = [0] + ends[:-1]
    return [mp3[start:end] for start, end in zip(starts, ends)]


def damaged_block(mp3, rng):
    # Values a recorder with a wrong cut would write: unrelated to the frames
    # the block holds.
    sample_count = rng.randrange(0, 5000)
    seek_samples = rng.randrange(-1200, 1200)
    return Tag(TAG_SOUND_STREAM_BLOCK, struct.pack('<Hh', sample_count, seek_samples) + mp3, True)


def recorder_video(tags, version_text, rng):
    heads = [i for i, tag in enumerate(tags)
             if tag.code in (TAG_SOUND_STREAM_HEAD, TAG_SOUND_STREAM_HEAD2)]
    if not heads:
        raise ValueError('no stream head: the input has no stream sound')
    for i in heads:
        tags[i] = Tag(TAG_SOUND_STREAM_HEAD2, tags[i].body, tags[i].long_header)
    head = heads[0]

    mp3 = b''.join(tag.body[4:] for tag in tags[head:] if tag.code == TAG_SOUND_STREAM_BLOCK)
    kept = [tag for i, tag in enumerate(tags)
            if tag.code != TAG_SOUND_STREAM_BLOCK or i < head]
    head = next(i for i, tag in enumerate(kept) if tag.code == TAG_SOUND_STREAM_HEAD2)

    show_frames = {i for i, tag in enumerate(kept) if tag.code == TAG_SHOW_FRAME and i > head}
    if not show_frames:
        raise ValueError('no ShowFrame after the stream head')
    pieces = iter(deal(mp3, len(show_frames), rng))
    damaged = []
    for i, tag in enumerate(kept):
        if i in show_frames:
            damaged.append(damaged_block(next(pieces), rng))
        damaged.append(tag)

    body = b'make-fixtures recorder ' + version_text.encode('latin-1')
    damaged.insert(0, Tag(TAG_RECORDER_INFO, body, True))
    return damaged


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('input')
    parser.add_argument('output')
    parser.add_argument('--version', default='04.2.1',
                        help='six version characters ending the recorder tag')
    parser.add_argument('--seed', type=int, default=1, help='seed of the damage')
    parser.add_argument('--compress', action='store_true', help='write a CWS file')
    args = parser.parse_args()
    if len(args.version) != 6:
        parser.error('the version text has six characters, e.g. 04.2.1')

    with open(args.input, 'rb') as f:
        version, header, tags = read_swf(f.read())
    tags = recorder_video(tags, args.version, random.Random(args.seed))
    with open(args.output, 'wb') as f:
        f.write(write_swf(version, header, tags, args.compress))
    return 0


if __name__ == '__main__':
    sys.exit(main())
