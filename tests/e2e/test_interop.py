"""An independent reader, Python's wave module, opens what the tool writes."""

import os
import shutil
import wave

from harness import DOS, ToolCase, chunk, data, fmt, main, pattern, riff

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "examples", "sample.wav")


class IndependentReader(ToolCase):
    def test_frames_read_back_exactly(self):
        f = dict(channels=2, rate=8000, bits=16)
        audio = pattern(4 * 8000 * 5, seed=3)
        # Chunks before and after the data must not reach the output.
        self.put("in.wav", riff(fmt(extra=b"\0\0", **f),
                                chunk(b"LIST", b"INFOINAMdemo"), data(audio)))
        self.check(["in.wav", "2", "4"], 0, "", output=None)
        with wave.open(self.path("foo.wav"), "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(),
                              w.getframerate(), w.getnframes()),
                             (2, 2, 8000, 16000))
            self.assertEqual(w.readframes(16000), audio[64000:128000])

    def test_bundled_sample(self):
        with wave.open(SAMPLE, "rb") as w:
            params = w.getparams()
            w.setpos(1 * params.framerate)
            frames = w.readframes(2 * params.framerate)
        # DOS names no file of the host by its host path, so there the
        # sample is copied in.
        if DOS:
            shutil.copy(SAMPLE, self.path("sample.wav"))
            name = "sample.wav"
        else:
            name = os.path.abspath(SAMPLE)
        self.check([name, "1", "3"], 0, "", output=None)
        with wave.open(self.path("foo.wav"), "rb") as w:
            self.assertEqual(w.getparams()._replace(nframes=0),
                             params._replace(nframes=0))
            self.assertEqual(w.getnframes(), 2 * params.framerate)
            self.assertEqual(w.readframes(w.getnframes()), frames)


if __name__ == "__main__":
    main()
