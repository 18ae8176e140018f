#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small and each shows one thing the parser must handle (or refuse):
every score event kind, valid and broken Standard MIDI Files, MIDI messages
of every kind, legacy and kitty key sequences. Run it again after changing
it; it rewrites only the files it names (reproducers of fixed findings, kept
in the same folders under names starting with "regression-", stay).

The terminal seeds use the target's read marker: 0xFF g ends a read and
moves the clock on by g ms (g < 0xC0) or (g - 0xBF) x 64 ms.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# Score text ---------------------------------------------------------------

score_seeds = {
    "example.score": """\
0     key F4          # FLT page
0     key Right       # filter on
0     down Z          # note 60 at velocity 64, held
0.25  note 67 100
1.0   up Z
1.0   release 67
2.0   end
""",
    "every-event.score": """\
# every event kind, with modifiers and odd spacing
0 key shift+Right
0\tkey alt+ctrl+Left
0.0 down q
.5 up Q
0.5 note 0 0
0.5 note 131 127
0.75 release 131
1 midi 90 3c 40
1 midi C0 05
1 midi e0 00 7F
1.5 midi FF 7f
2. key F12
2 key escape
2 key Tab
2 key Minus
2 key Plus
2 key LeftBracket
2 key RightBracket
2 key Space
2 key 7
3 end
4 end
""",
    "crlf.score": "0 key F1\r\n0.1 NOTE 60 64\r\n\r\n0.2 Release 60\r\n0.3 END\r\n",
    "no-newline.score": "0 note 60 64\n1 release 60",
    "backwards.score": "1 note 60 64\n0.5 release 60\n",
    "unknown-event.score": "0 play 60\n",
    "unknown-key.score": "0 key F13\n",
    "bare-modifier.score": "0 key shift+\n",
    "note-range.score": "0 note 132 64\n",
    "velocity-range.score": "0 note 60 128\n",
    "midi-status.score": "0 midi 7f 00\n",
    "midi-data.score": "0 midi 90 3c\n0 midi 90 80 00\n",
    "midi-extra.score": "0 midi 90 3c 40 00\n",
    "missing-args.score": "0 note 60\n",
    "missing-event.score": "0\n",
    "time-too-large.score": "1000000001 end\n",
    "negative-time.score": "-1 end\n",
    "exponent-time.score": "1e3 end\n",
}

# Standard MIDI Files ------------------------------------------------------


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def header(fmt, tracks, division, extra=b""):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division) + extra)


def track(*events):
    """events: (delta, bytes) pairs; end of track appended."""
    body = b"".join(vlq(d) + e for d, e in events)
    return chunk(b"MTrk", body + b"\x00\xff\x2f\x00")


tempo = lambda usec: b"\xff\x51\x03" + struct.pack(">I", usec)[1:]

format0 = header(0, 1, 96) + track(
    (0, tempo(600000)),
    (0, b"\xc0\x05"),               # program change: one data byte
    (0, b"\x90\x3c\x40"),
    (0, b"\x40\x50"),               # running status
    (96, b"\x3c\x00"),              # note-on with velocity 0
    (0, b"\x80\x40\x00"),
    (10, b"\xb0\x7b\x00"),          # all notes off
    (0, b"\xe0\x00\x40"),           # pitch wheel centre
    (0, b"\xf0\x03\x7e\x7f\xf7"),   # sysex, skipped
    (0, b"\x45\x10"),               # running status kept across sysex
    (0, b"\xff\x01\x04text"),       # meta text, skipped
    (0x0FFFFFFF, b"\x45\x00"),      # the largest delta time (4 bytes)
)

format1 = header(1, 2, 480) + track(
    (0, tempo(500000)),
    (960, tempo(250000)),           # twice as fast from beat 2
) + track(
    (0, b"\x91\x30\x64"),
    (480, b"\x81\x30\x00"),
    (480, b"\x91\x32\x64"),
    (480, b"\x81\x32\x00"),
    (0, b"\xd1\x20"),               # channel pressure
    (0, b"\xa1\x32\x10"),           # key pressure
)

smpte = header(0, 1, struct.unpack(">H", bytes([256 - 25, 40]))[0]) + track(
    (0, b"\x90\x40\x7f"), (1000, b"\x80\x40\x00"))

extra_chunks = header(0, 1, 96, extra=b"\x00\x00") + chunk(b"XFIH", b"\x01\x02\x03") + track(
    (0, b"\x90\x24\x30"), (1, b"\x80\x24\x30"))

no_tempo_empty = header(1, 2, 1) + track() + track()

smf_seeds = {
    "format0.mid": format0,
    "format1-tempo.mid": format1,
    "smpte.mid": smpte,
    "extra-chunks.mid": extra_chunks,
    "empty-tracks.mid": no_tempo_empty,
    # Broken files, each refused for one reason.
    "truncated-track.mid": format0[:-7],
    "track-length-past-end.mid": header(0, 1, 96) + b"MTrk" + struct.pack(">I", 1000) + b"\x00\x90\x3c\x40",
    "data-without-status.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x00\x3c\x40"),
    "long-vlq.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x81\x82\x83\x84\x05\x90\x3c\x40"),
    "format2.mid": header(2, 1, 96) + track(),
    "division-zero.mid": header(0, 1, 0) + track(),
    "bad-smpte.mid": header(0, 1, 0xE300) + track(),
    "missing-track.mid": header(1, 3, 96) + track(),
    "short-tempo.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x00\xff\x51\x02\x07\xa1\x00\xff\x2f\x00"),
    "system-message.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x00\xf8\x00\xff\x2f\x00"),
    "status-in-message.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x00\x90\x3c\x90"),
    "sysex-past-end.mid": header(0, 1, 96) + chunk(b"MTrk", b"\x00\xf0\x7f\x01"),
    "short-header.mid": b"MThd\x00\x00\x00\x04\x00\x00\x00\x01",
}

# MIDI byte triples --------------------------------------------------------


def msgs(*triples):
    return bytes(b for t in triples for b in t)


chord = [(0x90, n, 100) for n in range(40, 57)]  # 17 notes: one voice stolen
midi_seeds = {
    "note-on-off.bin": msgs((0x90, 60, 64), (0x90, 64, 80), (0x80, 60, 0), (0x90, 64, 0)),
    "chord-steal.bin": msgs(*chord, (0xB0, 123, 0)),
    "pitch-wheel.bin": msgs((0x90, 69, 127), (0xE0, 0, 0), (0xE0, 0x7F, 0x7F), (0xE0, 0, 0x40),
                            (0xB0, 121, 0)),
    "controls.bin": msgs((0xB3, 120, 0), (0xB3, 122, 1), (0xB3, 124, 0), (0xB3, 125, 0),
                         (0xB3, 126, 2), (0xB3, 127, 0), (0xB3, 7, 100)),
    "other-kinds.bin": msgs((0xA0, 60, 10), (0xC5, 3, 0), (0xD2, 64, 0), (0xF8, 0, 0),
                            (0xFE, 0, 0), (0xF0, 0x7E, 0x7F)),
    "data-as-status.bin": msgs((0x3C, 0x40, 0x00), (0x90, 0xBC, 0xC0)),  # high data bits
    "held-then-all-off.bin": msgs((0x9F, 127, 1), (0x90, 0, 127), (0xB0, 123, 0), (0x90, 0, 127)),
    "partial.bin": bytes([0x90, 0x3C, 0x40, 0xE0, 0x7F]),
}

# Terminal input -----------------------------------------------------------

ESC = b"\x1b"
CSI = ESC + b"["


def gap(ms):
    """Marker for a read boundary and a clock step of about `ms` ms."""
    if ms < 0xC0:
        return bytes([0xFF, ms])
    return bytes([0xFF, min(0xFE, 0xBF + (ms + 63) // 64)])


term_seeds = {
    # Legacy terminals: presses only, repeats, timed releases.
    "legacy-letters.bin": b"z" + gap(100) + b"s" + gap(191) + b"xq2" + gap(800),
    "legacy-repeat.bin": b"z" + gap(500) + b"z" + gap(33) + b"z" + gap(33) + b"z" + gap(200),
    "legacy-arrows-fkeys.bin": CSI + b"A" + CSI + b"1;2C" + CSI + b"1;5D" + CSI + b"1;3B" + ESC + b"OP"
    + ESC + b"OS" + CSI + b"15~" + CSI + b"24;2~" + CSI + b"Z" + CSI + b"[A" + CSI + b"[E",
    "legacy-escape.bin": ESC + gap(60) + ESC + b"x" + ESC + ESC + gap(60) + CSI + gap(60) + ESC + b"O"
    + gap(60),
    "legacy-control.bin": b"\x01\x03\x09\x0d\x1a\x1d\x00\x7f !@#$%^&*()`-=[]\\;',./~_+{}|:\"<>?A",
    "legacy-split.bin": ESC + gap(0) + b"[1;" + gap(10) + b"2" + gap(10) + b"A" + gap(0),
    "focus.bin": b"zx" + CSI + b"O" + gap(10) + CSI + b"I" + b"c" + gap(800),
    "device-attributes.bin": CSI + b"?62;22c" + CSI + b"?1u" + b"v" + gap(100),
    "paste.bin": CSI + b"200~hello" + CSI + b"201~" + b"k" + gap(10) + CSI + b"200~stuck" + gap(0xFE),
    "other-keys.bin": CSI + b"27;5;97~" + ESC + b"Oa" + CSI + b"a" + ESC + b"Op" + ESC + b"Oj"
    + CSI + b"2~" + CSI + b"3;5~" + CSI + b"5~" + CSI + b"6~" + CSI + b"H" + CSI + b"F",
    "long-sequence.bin": CSI + b"1;" * 40 + b"A" + b"z" + gap(10),
    "cut-sequence.bin": CSI + b"1;2\x03" + CSI + b"12\x1b[B" + ESC + b"O\x80",
    # kitty: the detection reply, then press, repeat and release.
    "kitty-detect.bin": CSI + b"?11u" + CSI + b"122u" + gap(500) + CSI + b"122;1:2u" + gap(33)
    + CSI + b"122;1:3u" + gap(10),
    "kitty-keys.bin": CSI + b"?15u" + CSI + b"C" + CSI + b"1;1:3C" + CSI + b"1;2C" + CSI + b"P"
    + CSI + b"1;1:3P" + CSI + b"13~" + CSI + b"9;2u" + CSI + b"27u" + CSI + b"57441;2u"
    + CSI + b"57399u" + CSI + b"57414u" + CSI + b"57417;1:3u" + CSI + b"45u" + CSI + b"61;1:3u",
    "kitty-chord.bin": CSI + b"?11u" + CSI + b"122u" + CSI + b"120u" + CSI + b"99u" + gap(0xFE)
    + CSI + b"122;1:3u" + CSI + b"120;1:3u" + CSI + b"99;1:3u",
    "kitty-then-legacy.bin": CSI + b"?11u" + b"plain text" + CSI + b"?1u" + CSI + b"?62c",
}


# Patch text ---------------------------------------------------------------

# The factory patches (patches/) are seeds too, read where they are; these
# show the rest: every unit, a whole written patch's shape, and refusals.
patch_seeds = {
    "units.orvapatch": "ORVA patch 1\r\n# comment\nname = Units\ndescription = every unit\n"
    "osc1.width = 25%\nosc1.frequency = -12.5 semitones\namp.release = 0.25 s\n"
    "lfo.frequency = 1.00000012 Hz\nlfo.frequency.lfo = 0\nosc2.frequency.lfo = 1e-7 semitones\n"
    "filter.resonance = 2.5\noutput.level = -12.5 %\n",
    "octaves.orvapatch": "ORVA patch 1\nname = Rate\nlfo.frequency = 1e-30 octaves\n",
    "choices.orvapatch": "ORVA patch 1\nname = Choices\nosc1.wave = noise hold\nosc2.wave = Poly17/Poly5\n"
    "osc1.sub.mode = Pulse 2 Down\nfilter.mode = Notch 1 + High 2\nfx.enabled = on\nfx.i3dl2reverb = ON\n",
    "version.orvapatch": "ORVA patch 2\nname = Later\n",
    "duplicate.orvapatch": "ORVA patch 1\nname = Twice\nosc1.wave = Sine\nosc1.wave = Pulse\n",
    "range.orvapatch": "ORVA patch 1\nname = Far\nosc1.amplitude = 1000.0001 %\n",
    "bom.orvapatch": "\ufeffORVA patch 1\nname = caf\u00e9\n",
    "effects.orvapatch": "ORVA patch 1\nname = Effects\nfx.echo.feedback = 30%\nfx.echo.delay.left = 250 ms\n"
    "fx.echo.pandelay = on\nfx.chorus.phase = -90\nfx.flanger.waveform = Triangle\nfx.reverb.mix = -10 dB\n"
    "fx.i3dl2reverb.room = -10000 mB\nfx.i3dl2reverb.decay = 20 s\nfx.parameq.bandwidth = 36 semitones\n"
    "fx.gargle.rate = 1000 Hz\nfx.compressor.ratio = 100\n",
}


def main():
    for name, text in score_seeds.items():
        write("score", name, text)
    for name, data in smf_seeds.items():
        write("smf", name, data)
    for name, data in midi_seeds.items():
        write("midi", name, data)
    for name, data in term_seeds.items():
        write("term_input", name, data)
    for name, text in patch_seeds.items():
        write("patch", name, text)
    patches = os.path.join(here, "..", "patches")
    for name in sorted(os.listdir(patches)):
        if name.endswith(".orvapatch"):
            with open(os.path.join(patches, name), "rb") as f:
                write("patch", "factory-" + name.replace(" ", "-"), f.read())


if __name__ == "__main__":
    main()
