"""The input scan: which files are taken, what is taken from them, where
their samples are found to begin, and inputs that cannot be measured or
end early."""

import os
import struct
import threading

from harness import (END_BEYOND, NOT_WAVE, READ_ERROR, ToolCase, canonical,
                     chunk, data, expected, fmt, fmt_fields, main, pattern,
                     riff, u16, u32, unix_only, windows_only, dos_only,
                     no_fifos_on_dos)

# One second is 100 bytes, so a two-second segment is a handful of blocks.
F = dict(rate=100, bits=8)
AUDIO = pattern(300)


class Rejected(ToolCase):
    """Files the scan refuses, with the status and message it must give."""

    CASES = [
        ("empty", b"", 3),
        ("shorter than the header", b"RIFF\x10\0\0\0WAV", 3),
        ("not RIFF", b"RIFX" + riff(fmt(**F), data(AUDIO))[4:], 3),
        ("lower-case riff", b"riff" + riff(fmt(**F), data(AUDIO))[4:], 3),
        ("not WAVE", riff(fmt(**F), data(AUDIO), form=b"AVI "), 3),
        ("float samples", riff(fmt(tag=3, bits=32, **{"rate": 100}), data(AUDIO)), 3),
        ("extensible tag", riff(fmt(tag=0xFFFE, extra=u16(22) + bytes(22), **F),
                                data(AUDIO)), 3),
        ("compressed", riff(fmt(tag=2, **F), data(AUDIO)), 3),
        # The byte rate is the unit of time; without it nothing can be cut.
        ("byte rate of zero", riff(fmt(byte_rate=0, **F), data(AUDIO)), 3),
        ("format tag checked before byte rate",
         riff(fmt(tag=3, byte_rate=0, **F), data(AUDIO)), 3),
        ("header only", riff(), 4),
        ("no format chunk", riff(data(AUDIO)), 4),
        ("upper-case format tag", riff(chunk(b"FMT ", fmt_fields(**F)), data(AUDIO)), 4),
        # A 14-byte chunk before the format block leaves "fmt " at offset 26,
        # which the 4-byte steps never compare.
        ("unaligned format chunk", riff(chunk(b"JUNK", bytes(6)), fmt(**F),
                                        data(AUDIO)), 4),
        ("format block cut short", riff()[:12] + b"fmt " + u32(16) + fmt_fields(**F)[:10], 4),
        ("no data tag", riff(fmt(**F), chunk(b"DATA", AUDIO)), 4),
        ("data tag without its length", riff(fmt(**F)) + b"data\x10\0", 4),
        ("format length below 16", riff(fmt(length=14, **F), data(AUDIO)), 4),
        ("format length 0", riff(fmt(length=0, **F), data(AUDIO)), 4),
        ("format length 15", riff(fmt(length=15, **F), data(AUDIO)), 4),
        ("format length past the end", riff(fmt(length=1000, **F), data(AUDIO)), 4),
        ("format length 0xFFFFFFFF", riff(fmt(length=0xFFFFFFFF, **F), data(AUDIO)), 4),
        # The skip ends exactly at the end of the file: nothing is left to
        # hold the data tag.
        ("format block runs to the end",
         riff(fmt(length=16 + 8 + 300, **F), data(AUDIO)), 4),
    ]

    def test_rejected_inputs(self):
        for what, content, status in self.CASES:
            with self.subTest(what):
                self.put("in.wav", content)
                message = NOT_WAVE if status == 3 else READ_ERROR
                self.check(["in.wav", "1", "3"], status, message.format("in.wav"))


class Accepted(ToolCase):
    """Layouts the scan takes, and where the audio is found to begin.

    Each case gives the file and the bytes of its seconds 1 to 3."""

    LIST = chunk(b"LIST", b"INFOISFT" + u32(6) + b"tool\0\0")
    FACT = chunk(b"fact", u32(300))

    CASES = [
        ("canonical", riff(fmt(**F), data(AUDIO)), AUDIO[100:300]),
        ("format block of 18 bytes", riff(fmt(extra=u16(0), **F), data(AUDIO)),
         AUDIO[100:300]),
        ("format block of 40 bytes", riff(fmt(extra=u16(22) + pattern(22, 9), **F),
                                          data(AUDIO)), AUDIO[100:300]),
        # The pad byte of an odd block is passed over by the data search.
        ("odd format block", riff(fmt(extra=b"\x07", **F), data(AUDIO)),
         AUDIO[100:300]),
        ("aligned chunk before the format", riff(chunk(b"JUNK", bytes(4)),
                                                 fmt(**F), data(AUDIO)),
         AUDIO[100:300]),
        ("fact and LIST before the data", riff(fmt(**F), FACT, LIST, data(AUDIO)),
         AUDIO[100:300]),
        ("pad bytes before the data", riff(fmt(**F)) + b"\0\0\0" + data(AUDIO),
         AUDIO[100:300]),
        ("declared data length zero", riff(fmt(**F), data(AUDIO, length=0)),
         AUDIO[100:300]),
        ("declared data length too large",
         riff(fmt(**F), data(AUDIO, length=0xFFFFFFF0)), AUDIO[100:300]),
        ("declared RIFF length wrong", riff(fmt(**F), data(AUDIO), length=4),
         AUDIO[100:300]),
        # Partial matches of the tag just before it.
        ("lone d before the tag", riff(fmt(**F)) + b"d" + data(AUDIO), AUDIO[100:300]),
        ("da before the tag", riff(fmt(**F)) + b"da" + data(AUDIO), AUDIO[100:300]),
        ("dat before the tag", riff(fmt(**F)) + b"dat" + data(AUDIO), AUDIO[100:300]),
        ("dadat before the tag", riff(fmt(**F)) + b"dadat" + data(AUDIO),
         AUDIO[100:300]),
        ("datdat before the tag", riff(fmt(**F)) + b"datdat" + data(AUDIO),
         AUDIO[100:300]),
        # The search for the data tag starts after the whole format block,
        # so the letters among its extra bytes are passed over.
        ("data letters in a format block of 40 bytes",
         riff(fmt(extra=u16(22) + b"data" + pattern(18, 9), **F), data(AUDIO)),
         AUDIO[100:300]),
        # Format fields are copied as stored, with no check between them.
        ("inconsistent fields copied",
         riff(fmt(channels=3, rate=44100, byte_rate=100, align=7, bits=12),
              data(AUDIO)), AUDIO[100:300]),
    ]

    def test_accepted_layouts(self):
        for what, content, segment in self.CASES:
            with self.subTest(what):
                self.put("in.wav", content)
                self.check(["in.wav", "1", "3"], 0, "", None)
                out = self.output()
                self.assertEqual(out[44:], segment)
                self.assertEqual(len(out), 44 + 200)

    def test_format_fields_go_into_the_header_unchanged(self):
        self.put("in.wav", riff(fmt(channels=3, rate=44100, byte_rate=100,
                                    align=7, bits=12, extra=u16(0)), data(AUDIO)))
        self.check(["in.wav", "1", "3"], 0, "",
                   expected(AUDIO[100:300], channels=3, rate=44100,
                            byte_rate=100, align=7, bits=12))

    def test_high_bytes_of_the_format_fields_are_kept(self):
        # Every byte of each field counts: 64 channels of 32 bits make a
        # block align of 256, and the other fields are stored as they are.
        for fields in [dict(channels=64, rate=100, bits=32),
                       dict(channels=0x0102, rate=0x01020304, byte_rate=100,
                            align=0x0304, bits=0x0118)]:
            with self.subTest(**fields):
                rate = struct.unpack_from("<I", fmt_fields(**fields), 8)[0]
                audio = pattern(3 * rate, 6)
                self.put("in.wav", riff(fmt(**fields), data(audio)))
                self.check(["in.wav", "1", "3"], 0, "",
                           expected(audio[rate:3 * rate], **fields))

    def test_canonical_header_bytes_are_kept(self):
        content = riff(fmt(channels=2, rate=25, bits=16), data(AUDIO))
        self.put("in.wav", content)
        self.check(["in.wav", "0", "2"], 0, "", None)
        out = self.output()
        self.assertEqual(out[12:36], content[12:36])
        self.assertEqual(out[44:], AUDIO[:200])


class Quirks(ToolCase):
    """The scan compares tags, it does not walk chunks: these results follow
    from that and are kept on purpose."""

    def test_everything_after_the_data_tag_counts_as_audio(self):
        trailer = chunk(b"LIST", b"INFOICMT" + u32(92) + pattern(92, 3))
        content = riff(fmt(**F), data(AUDIO), trailer)
        self.assertEqual(len(trailer), 112)
        self.put("in.wav", content)
        # 300 bytes of audio and 112 of trailer make four whole seconds.
        self.check(["in.wav", "2", "4"], 0, "",
                   expected(AUDIO[200:] + trailer[:100], **F))
        self.check(["in.wav", "0", "5"], 5, END_BEYOND.format(5, 4))

    def test_data_letters_inside_another_chunk_are_taken_as_the_tag(self):
        note = chunk(b"LIST", b"INFOICMTdata" + pattern(104, 5))
        content = riff(fmt(**F), note, data(AUDIO))
        self.put("in.wav", content)
        # The letters stand at 52, behind the format chunk and 16 bytes of LIST.
        begin = 60
        self.assertEqual(content.index(b"data"), begin - 8)
        self.check(["in.wav", "0", "1"], 0, "", expected(content[begin:begin + 100], **F))

    def test_format_tag_inside_an_earlier_chunk_is_taken(self):
        # "fmt " at offset 24 inside a JUNK chunk wins over the real one.
        fake = b"fmt " + u32(16) + fmt_fields(rate=50, bits=8)
        content = riff(chunk(b"JUNK", bytes(4) + fake), fmt(**F), data(AUDIO))
        self.assertEqual(content.index(b"fmt "), 24)
        self.put("in.wav", content)
        # The real format chunk is passed over on the way to the data tag.
        begin = 12 + 36 + 24 + 8
        self.assertEqual(content.index(b"data"), begin - 8)
        self.check(["in.wav", "0", "2"], 0, "",
                   expected(content[begin:begin + 100], rate=50, bits=8))

    def test_file_ending_after_the_data_length_has_no_audio(self):
        self.put("in.wav", riff(fmt(**F), data(b"")))
        self.check(["in.wav", "0", "1"], 5, END_BEYOND.format(1, 0))


class BlockBoundaries(ToolCase):
    """The scan reads its input in 256-byte blocks; a tag must be found, or
    not, wherever it stands against their edges."""

    def test_format_tag_on_either_side_of_a_block_edge(self):
        # The first block holds offsets 12 to 267.
        for tag_at in [264, 268, 520, 524]:
            with self.subTest(tag_at=tag_at):
                junk = chunk(b"JUNK", pattern(tag_at - 20, 1).replace(b"f", b"g"))
                content = riff(junk, fmt(**F), data(AUDIO))
                self.assertEqual(content.index(b"fmt "), tag_at)
                self.put("in.wav", content)
                self.check(["in.wav", "1", "3"], 0, "",
                           expected(AUDIO[100:300], **F))

    def test_unaligned_format_tag_across_a_block_edge_is_not_taken(self):
        # A tag at 265, 266 or 267 has bytes in both of the first two
        # blocks; none of these offsets is a multiple of 4.
        for tag_at in [265, 266, 267]:
            with self.subTest(tag_at=tag_at):
                content = (riff()[:12] + b"JUNK" + u32(tag_at - 20)
                           + bytes(tag_at - 20) + fmt(**F)[:-1] + data(AUDIO))
                self.assertEqual(content.index(b"fmt "), tag_at)
                self.put("in.wav", content)
                self.check(["in.wav", "1", "3"], 4, READ_ERROR.format("in.wav"))

    def test_data_tag_at_every_offset_around_block_edges(self):
        # The data search starts at 36, right after a 16-byte format block;
        # its reads end at 292 and 545, so tags from 289 to 291 and from
        # 542 to 544 are split between two reads.  Partial matches run up
        # to the tag.
        for tag_at in list(range(286, 296)) + list(range(539, 549)):
            for lead in [b"", b"d", b"da", b"dat"]:
                with self.subTest(tag_at=tag_at, lead=lead):
                    filler = pattern(tag_at - 36 - len(lead), 2).replace(b"d", b"e")
                    content = riff(fmt(**F)) + filler + lead + data(AUDIO)
                    self.assertEqual(content.index(b"data"), tag_at)
                    self.put("in.wav", content)
                    self.check(["in.wav", "1", "3"], 0, "",
                               expected(AUDIO[100:300], **F))

    def test_partial_data_tag_at_the_end_of_the_input(self):
        for filler in [0, 1, 250, 253, 256, 505, 600]:
            for tail in [b"d", b"da", b"dat", b"data", b"data\0\0\0"]:
                with self.subTest(filler=filler, tail=tail):
                    content = (riff(fmt(**F))
                               + pattern(filler, 4).replace(b"d", b"e") + tail)
                    self.put("in.wav", content)
                    self.check(["in.wav", "0", "1"], 4, READ_ERROR.format("in.wav"))


class UnseekableInput(ToolCase):
    """The audio length is measured by seeking, which a pipe cannot do."""

    CONTENT = canonical(pattern(400), rate=100, bits=8)

    @unix_only("/dev/stdin is a Unix name (Wine opens it as a character device)")
    def test_input_on_a_pipe(self):
        self.check(["/dev/stdin", "0", "1"], 4, READ_ERROR.format("/dev/stdin"),
                   input=self.CONTENT)

    @no_fifos_on_dos
    def test_input_on_a_fifo(self):
        os.mkfifo(self.path("fifo.wav"))

        def feed():
            try:
                with open(self.path("fifo.wav"), "wb") as f:
                    f.write(self.CONTENT)
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        self.check(["fifo.wav", "0", "1"], 4, READ_ERROR.format("fifo.wav"))
        writer.join(10)

    @windows_only("named pipes are Windows's")
    def test_input_on_a_named_pipe(self):
        # A helper serves the file on a pipe of its own and runs the tool
        # with the pipe's name as the input.
        self.put("in.wav", self.CONTENT)
        name = "\\\\.\\pipe\\" + os.path.basename(self.dir)
        self.check(["0", "1"], 4, READ_ERROR.format(name), timeout=60,
                   through=[os.environ["SNIPSEC_PIPE_SERVER"], name, "in.wav"])

    @dos_only("DOS's devices")
    def test_input_on_a_device(self):
        # CON would have its reads wait for keys, and NUL has nothing to
        # measure; neither is waited on.
        for name in ["CON", "NUL", "nul.wav"]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 4, READ_ERROR.format(name),
                           timeout=60)

    @no_fifos_on_dos
    def test_input_on_a_fifo_that_no_one_writes(self):
        # Opening a FIFO for reading waits for a writer unless the open
        # asks not to; the run must not wait for one that never comes.  The
        # bound is one for a run that waits for good, as long as a slow
        # start of Wine or QEMU on a busy machine may take.
        os.mkfifo(self.path("fifo.wav"))
        self.check(["fifo.wav", "0", "1"], 4, READ_ERROR.format("fifo.wav"),
                   timeout=60)


class CutShort(ToolCase):
    def test_input_cut_at_every_header_offset(self):
        whole = canonical(pattern(400), rate=100, bits=8)
        for length in range(0, 45):
            if length < 12:
                status, message = 3, NOT_WAVE.format("in.wav")
            elif length < 44:
                status, message = 4, READ_ERROR.format("in.wav")
            else:
                status, message = 5, END_BEYOND.format(1, 0)
            with self.subTest(length=length):
                self.put("in.wav", whole[:length])
                self.check(["in.wav", "0", "1"], status, message)

    def test_audio_cut_short_counts_whole_seconds_left(self):
        whole = canonical(pattern(400), rate=100, bits=8)
        self.put("in.wav", whole[:44 + 299])
        self.check(["in.wav", "0", "3"], 5, END_BEYOND.format(3, 2))
        self.check(["in.wav", "1", "2"], 0, "",
                   expected(pattern(400)[100:200], rate=100, bits=8))


if __name__ == "__main__":
    main()
