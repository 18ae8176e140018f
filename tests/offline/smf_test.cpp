/*
 * Builds MIDI files byte by byte in memory and checks what ReadSmf makes of them: the packed
 * messages, their times in seconds, and for a broken file the message with its byte offset, which
 * comes back in error.line. A file is put together from Header first, then one Track call per
 * track, whose body is written beforehand. The good two-track file is read as it is, then cut at
 * each shorter length and corrupted at random. The last test reads MIDI files of installed
 * packages and is skipped when there are none.
 */
#include "offline/smf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

void Append(Bytes& b, std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back((uint8_t)x);
}

// Writes a variable-length quantity: 7 bits per byte, highest group first, bit 7 set on each byte
// but the last. 192 splits into the groups 0x40 and 1, lowest first, and is written as 81 40.
void Vlq(Bytes& b, uint32_t v) {
    // 32 bits in groups of 7 need at most 5 bytes; a MIDI file allows 4, so the deltas used here
    // stay at or below 0x0fffffff.
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7f;
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(groups[--n] | 0x80);
    b.push_back(groups[0]);
}

// Big-endian, as the chunk lengths and header fields are: 6 in 4 bytes becomes 00 00 00 06.
void Be(Bytes& b, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

// The header takes 14 bytes: its length is at offset 4, the format at 8, the track count at 10 and
// the division at 12. The count is written as given, whatever number of tracks follows.
Bytes Header(int format, int tracks, int division) {
    Bytes b = {'M', 'T', 'h', 'd'};
    Be(b, 6, 4);
    Be(b, (uint32_t)format, 2);
    Be(b, (uint32_t)tracks, 2);
    Be(b, (uint32_t)division, 2);
    return b;
}

// Puts 8 bytes before the body, so in a file's first track the length is at offsets 18 to 21 and
// the body starts at 22. The end-of-track event is not added; a body that wants one brings it.
void Track(Bytes& file, const Bytes& body) {
    Append(file, {'M', 'T', 'r', 'k'});
    Be(file, (uint32_t)body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
}

// Format 1 at 96 ticks per quarter note. Track 1: tempo 120 BPM stated,
// 60 BPM from tick 192 (1 s), a text event. Track 2: notes with running
// status and note-on velocity 0 as note-off, a sysex, a program change.
// Times: tick 96 = 0.5 s, tick 192 = 1.0 s, tick 288 = 2.0 s.
Bytes TwoTrackFile() {
    Bytes file = Header(1, 2, 96);
    Bytes t1;
    Append(t1, {0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20});  // 500000 us
    Append(t1, {0x00, 0xff, 0x01, 0x04, 'o', 'r', 'v', 'a'});
    Vlq(t1, 192);
    Append(t1, {0xff, 0x51, 0x03, 0x0f, 0x42, 0x40});  // 1000000 us
    Vlq(t1, 144);
    Append(t1, {0xff, 0x2f, 0x00});
    Track(file, t1);
    Bytes t2;
    Append(t2, {0x00, 0xc0, 0x05});              // program 5
    Append(t2, {0x00, 0x90, 0x3c, 0x64});        // 0: note on 60
    Append(t2, {0x18, 0x3c, 0x00});              // 24: running status, off
    Append(t2, {0x00, 0xf0, 0x03, 0x43, 0x12, 0xf7});  // sysex, skipped
    Vlq(t2, 72);
    Append(t2, {0x40, 0x64});                    // 96: note on 64 (running status kept)
    Append(t2, {0x18, 0x80, 0x40, 0x00});        // 120: note off 64
    // 120 + 168 = 288, which lies 96 ticks after the tempo change and so 1 s later than tick 192.
    Vlq(t2, 168);
    Append(t2, {0x90, 0x43, 0x64});              // 288: note on 67
    Append(t2, {0x18, 0x43, 0x00});              // 312: off
    Append(t2, {0x18, 0xff, 0x2f, 0x00});        // 336: end of track
    Track(file, t2);
    return file;
}

TEST(Smf, ReadsTimesThroughTheTempoMap) {
    Bytes file = TwoTrackFile();
    ASSERT_TRUE(IsSmf(file.data(), file.size()));
    Score score;
    ScoreError error;
    ASSERT_TRUE(ReadSmf(file.data(), file.size(), score, error)) << error.line << ": " << error.message;
    struct Expect {
        double time;
        uint32_t message;
        uint32_t timeMs;
    };
    // Only the channel messages become events; tempo, text, sysex and end of track do not. A
    // note-on with velocity 0 stays a note-on, 0x003c90. After tick 192 a quarter note lasts 1 s,
    // so tick 312 is at 1 + 120/96 = 2.25 s.
    const Expect expected[] = {
        {0.0, 0x05c0, 0},       {0.0, 0x643c90, 0},      {0.125, 0x003c90, 125}, {0.5, 0x644090, 500},
        {0.625, 0x004080, 625}, {2.0, 0x644390, 2000}, {2.25, 0x004390, 2250},
    };
    ASSERT_EQ(score.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(score.events[i].kind, ScoreEventKind::Midi);
        EXPECT_NEAR(score.events[i].time, expected[i].time, 1e-12);
        EXPECT_EQ(score.events[i].message, expected[i].message);
        EXPECT_EQ(ScoreTimeMs(score.events[i].time), expected[i].timeMs);
    }
    // The end-of-track events move lastTime 0.25 s past the last message but do not set hasEnd.
    EXPECT_FALSE(score.hasEnd);
    EXPECT_NEAR(score.lastTime, 2.5, 1e-12);  // tick 336, the longer track's end
}

TEST(Smf, DefaultTempoAndMergeOrder) {
    // Format 0 style data split over two tracks of format 1, no tempo event:
    // 120 BPM. Equal ticks keep track order, then file order.
    Bytes file = Header(1, 2, 480);
    Bytes a, b;
    // 83 60 is 3 * 128 + 96 = 480 ticks, one quarter note, which lasts 0.5 s at 120 BPM.
    Append(a, {0x00, 0x90, 0x30, 0x10, 0x83, 0x60, 0x31, 0x10, 0x00, 0xff, 0x2f, 0x00});  // 0 and 480
    Append(b, {0x00, 0x91, 0x40, 0x10, 0x00, 0x41, 0x10, 0x83, 0x60, 0x42, 0x10});   // 0, 0, 480; no end event
    Track(file, a);
    Track(file, b);
    Score score;
    ScoreError error;
    ASSERT_TRUE(ReadSmf(file.data(), file.size(), score, error)) << error.message;
    const uint32_t order[] = {0x103090, 0x104091, 0x104191, 0x103190, 0x104291};
    const double times[] = {0, 0, 0, 0.5, 0.5};
    ASSERT_EQ(score.events.size(), std::size(order));
    for (size_t i = 0; i < std::size(order); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(score.events[i].message, order[i]);
        EXPECT_DOUBLE_EQ(score.events[i].time, times[i]);
    }
}

TEST(Smf, VariableLengthDeltas) {
    // SMPTE division 25 frames x 40 ticks: one tick per millisecond.
    const uint32_t deltas[] = {0, 0x7f, 0x80, 0x3fff, 0x4000, 0x1fffff, 0x200000, 0x0fffffff};
    for (uint32_t d : deltas) {
        SCOPED_TRACE(d);
        // The high byte e7 is -25 as a signed byte, for 25 frames a second, and the low byte 28 is
        // 40, which makes 1000 ticks a second.
        Bytes file = Header(0, 1, 0xe728);
        Bytes t;
        Vlq(t, d);
        Append(t, {0x90, 0x3c, 0x40, 0x00, 0xff, 0x2f, 0x00});
        Track(file, t);
        Score score;
        ScoreError error;
        ASSERT_TRUE(ReadSmf(file.data(), file.size(), score, error)) << error.message;
        ASSERT_EQ(score.events.size(), 1u);
        EXPECT_EQ(ScoreTimeMs(score.events[0].time), d);
    }
}

TEST(Smf, BrokenFilesGiveErrors) {
    auto with = [](Bytes head, std::initializer_list<int> track) {
        Bytes t;
        Append(t, track);
        Track(head, t);
        return head;
    };
    Bytes longHeaderLength = Header(0, 1, 96);
    // Byte 7 is the low byte of the header length at offsets 4 to 7.
    longHeaderLength[7] = 200;
    Bytes shortHeaderLength = Header(0, 1, 96);
    shortHeaderLength[7] = 4;
    Bytes trackTooLong = with(Header(0, 1, 96), {0x00, 0xff, 0x2f, 0x00});
    // Byte 21 is the low byte of the track's length; the body holds 4 bytes, not 9.
    trackTooLong[21] = 9;
    struct Case {
        const char* what;
        Bytes file;
        long long offset;
        const char* message;
    };
    // Offsets follow from the layout: the first track's body starts at 22, so after a one-byte
    // delta its first event is at 23. A meta event too long for its track is reported at that
    // start; a message cut short is reported where its next byte was due, 22 + 3 = 25.
    const Case cases[] = {
        {"cut header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, 0, "not a MIDI file (no complete MThd header)"},
        {"header length 4", shortHeaderLength, 4, "MThd header of 4 bytes (6 expected)"},
        {"header past end", longHeaderLength, 4, "MThd header of 200 bytes runs past the end of the file"},
        {"format 2", with(Header(2, 1, 96), {0x00, 0xff, 0x2f, 0x00}), 8,
         "format 2 (independent sequences) is not supported"},
        {"format 3", with(Header(3, 1, 96), {0x00, 0xff, 0x2f, 0x00}), 8, "unknown format 3"},
        {"division 0", with(Header(0, 1, 0), {0x00, 0xff, 0x2f, 0x00}), 12,
         "time division of 0 ticks per quarter note"},
        {"smpte 23 fps", with(Header(0, 1, 0xe928), {0x00, 0xff, 0x2f, 0x00}), 12,
         "bad SMPTE time division 0xe928"},
        {"missing track", with(Header(1, 2, 96), {0x00, 0xff, 0x2f, 0x00}), 26,
         "the header announces 2 tracks, the file holds 1"},
        {"track past end", trackTooLong, 14, "chunk 'MTrk' of 9 bytes runs past the end of the file"},
        {"no running status", with(Header(0, 1, 96), {0x00, 0x3c, 0x40}), 23,
         "track 1: data byte 0x3c with no status before it"},
        {"delta of 5 bytes", with(Header(0, 1, 96), {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3c, 0x40}), 22,
         "a delta time is longer than 4 bytes"},
        {"delta cut off", with(Header(0, 1, 96), {0x00, 0x90, 0x3c, 0x40, 0x81}), 26,
         "a delta time runs past the end of the track"},
        {"event missing", with(Header(0, 1, 96), {0x00, 0x90, 0x3c, 0x40, 0x10}), 27,
         "track 1 ends after a delta time, before its event"},
        {"message cut off", with(Header(0, 1, 96), {0x00, 0x90, 0x3c}), 25,
         "track 1: message 0x90 cut off by the end of the track"},
        {"status in message", with(Header(0, 1, 96), {0x00, 0x90, 0x3c, 0x90, 0x3c, 0x40}), 25,
         "track 1: status byte 0x90 inside message 0x90"},
        {"meta past end", with(Header(0, 1, 96), {0x00, 0xff, 0x01, 0x05, 'a', 'b'}), 23,
         "track 1: meta event 0x01 of 5 bytes runs past the end of the track"},
        {"meta cut off", with(Header(0, 1, 96), {0x00, 0xff}), 23,
         "track 1: meta event cut off by the end of the track"},
        {"sysex past end", with(Header(0, 1, 96), {0x00, 0xf0, 0x7f, 0x01}), 23,
         "track 1: system-exclusive event of 127 bytes runs past the end of the track"},
        {"short tempo", with(Header(0, 1, 96), {0x00, 0xff, 0x51, 0x02, 0x07, 0xa1}), 23,
         "track 1: tempo event of 2 bytes (3 expected)"},
        {"clock in file", with(Header(0, 1, 96), {0x00, 0xf8}), 23,
         "track 1: system message 0xf8, which a MIDI file cannot hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Score score;
        ScoreError error;
        ASSERT_FALSE(ReadSmf(c.file.data(), c.file.size(), score, error));
        EXPECT_EQ(error.line, c.offset);
        EXPECT_EQ(error.message, c.message);
    }
}

// Every cut of a good file is broken, and every corruption is either read or
// refused; none reads past the exact-size buffer (which the address
// sanitizer build checks).
TEST(Smf, TruncatedAndCorruptedFilesAreSafe) {
    Bytes file = TwoTrackFile();
    for (size_t n = 0; n < file.size(); n++) {
        SCOPED_TRACE(n);
        Bytes cut(file.begin(), file.begin() + (long)n);
        Score score;
        ScoreError error;
        EXPECT_FALSE(ReadSmf(cut.data(), cut.size(), score, error));
        EXPECT_FALSE(error.message.empty());
        EXPECT_LE(error.line, (long long)n);
    }
    // A fixed start makes the same 3000 files in each run. It must not be 0, since the shifts and
    // xors would then give 0 for ever.
    uint32_t seed = 12345;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int trial = 0; trial < 3000; trial++) {
        Bytes bad = file;
        // Overwrites 1 to 4 bytes. A new value may equal the old one or only change a note number,
        // so the file can still be readable and both results are allowed.
        for (int k = 0, flips = 1 + (int)(next() % 4); k < flips; k++)
            bad[next() % bad.size()] = (uint8_t)next();
        Score score;
        ScoreError error;
        if (ReadSmf(bad.data(), bad.size(), score, error)) {
            for (size_t i = 1; i < score.events.size(); i++) EXPECT_LE(score.events[i - 1].time, score.events[i].time);
        } else {
            EXPECT_FALSE(error.message.empty());
            EXPECT_LE(error.line, (long long)bad.size());
        }
    }
}

TEST(Smf, RealFilesFromDebianPackages) {
    std::vector<std::string> paths;
    if (FILE* p = popen("dpkg -L openttd-openmsx chuck-data planetblupi-music-midi 2>/dev/null | grep -i '\\.mid$'", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            std::string path = line;
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
            if (!path.empty()) paths.push_back(path);
        }
        pclose(p);
    }
    int read = 0;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        SCOPED_TRACE(path);
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Score score;
        ScoreError error;
        ASSERT_TRUE(IsSmf(data.data(), data.size()));
        ASSERT_TRUE(ReadSmf(data.data(), data.size(), score, error)) << error.line << ": " << error.message;
        int noteOns = 0;
        for (size_t i = 0; i < score.events.size(); i++) {
            const ScoreEvent& e = score.events[i];
            // Bits 4 to 7 hold the message type and bits 16 to 23 the velocity; velocity 0 means
            // note-off and does not count.
            if ((e.message & 0xf0) == 0x90 && (e.message >> 16) != 0) noteOns++;
            if (i > 0) {
                EXPECT_LE(score.events[i - 1].time, e.time);
            }
        }
        EXPECT_GT(noteOns, 0);
        EXPECT_GE(score.lastTime, score.events.empty() ? 0.0 : score.events.back().time);
        read++;
    }
    // Skipped rather than passed, so a run that read nothing does not look like a checked one.
    if (read == 0) GTEST_SKIP() << "no MIDI files of openttd-openmsx, chuck-data or planetblupi-music-midi installed";
}

}  // namespace
