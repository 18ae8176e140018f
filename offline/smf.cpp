#include "offline/smf.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace {

// 120 BPM, the tempo of a file that sets none.
constexpr uint32_t defaultTempo = 500000;  // microseconds per quarter note

struct Failure {
    size_t offset;
    std::string message;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A cursor over [pos, end) of the file that refuses to move past end.
struct Cursor {
    const uint8_t* data;
    size_t pos;
    size_t end;

    size_t Left() const { return end - pos; }
    bool Byte(uint8_t& b) {
        if (pos >= end) return false;
        b = data[pos++];
        return true;
    }
    bool Peek(uint8_t& b) const {
        if (pos >= end) return false;
        b = data[pos];
        return true;
    }
    // A variable-length quantity: 7 bits per byte, most significant first,
    // bit 7 set on all but the last; at most 4 bytes (28 bits).
    bool Vlq(uint32_t& value, Failure& f, const char* what) {
        size_t start = pos;
        value = 0;
        for (int i = 0; i < 4; i++) {
            uint8_t b;
            if (!Byte(b)) {
                f = {start, Format("%s runs past the end of the track", what)};
                return false;
            }
            value = value << 7 | (b & 0x7fu);
            if (!(b & 0x80)) return true;
        }
        f = {start, Format("%s is longer than 4 bytes", what)};
        return false;
    }
};

uint32_t Be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

struct TempoChange {
    uint64_t tick;
    uint32_t tempo;  // microseconds per quarter note
};

// One track read event by event. Read twice: once whole, to check it and
// gather its tempo changes, then in step with the other tracks to merge
// their messages by time, so no list of messages is held besides the
// score's own.
struct TrackReader {
    Cursor c;
    int track;             // 1-based, for messages
    uint64_t tick = 0;     // of the event last read
    uint8_t running = 0;   // running status
    bool ended = false;    // end of track read, or the chunk used up

    // Reads up to the next channel message: true with `message` and `tick`,
    // false at the end of the track or on a fault (`f.message` set). Tempo
    // changes on the way go to `tempos` when it is given.
    bool Next(uint32_t& message, std::vector<TempoChange>* tempos, Failure& f);
};

bool TrackReader::Next(uint32_t& message, std::vector<TempoChange>* tempos, Failure& f) {
    while (!ended && c.Left() > 0) {
        uint32_t delta;
        if (!c.Vlq(delta, f, "a delta time")) return false;
        tick += delta;
        size_t at = c.pos;
        uint8_t status;
        if (!c.Peek(status)) {
            f = {at, Format("track %d ends after a delta time, before its event", track)};
            return false;
        }
        if (status & 0x80) {
            c.pos++;
        } else if (running) {
            status = running;  // running status: this byte is the first data byte
        } else {
            f = {at, Format("track %d: data byte 0x%02x with no status before it", track, status)};
            return false;
        }

        if (status < 0xf0) {
            int count = (status & 0xe0) == 0xc0 ? 1 : 2;  // program change and channel pressure: 1
            uint8_t bytes[3] = {status, 0, 0};
            for (int i = 1; i <= count; i++) {
                size_t byteAt = c.pos;
                if (!c.Byte(bytes[i])) {
                    f = {byteAt, Format("track %d: message 0x%02x cut off by the end of the track", track, status)};
                    return false;
                }
                if (bytes[i] & 0x80) {
                    f = {byteAt, Format("track %d: status byte 0x%02x inside message 0x%02x", track, bytes[i],
                                        status)};
                    return false;
                }
            }
            running = status;
            message = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16;
            return true;
        } else if (status == 0xf0 || status == 0xf7) {
            // System exclusive (or its continuation / an escape): length and
            // bytes, skipped. Running status is kept across this and meta
            // events: the format says they cancel it, but no valid file can
            // tell the difference and some files in the wild rely on it.
            uint32_t length;
            if (!c.Vlq(length, f, "a system-exclusive length")) return false;
            if (length > c.Left()) {
                f = {at, Format("track %d: system-exclusive event of %u bytes runs past the end of the track", track,
                                length)};
                return false;
            }
            c.pos += length;
        } else if (status == 0xff) {
            uint8_t type;
            if (!c.Byte(type)) {
                f = {at, Format("track %d: meta event cut off by the end of the track", track)};
                return false;
            }
            uint32_t length;
            if (!c.Vlq(length, f, "a meta-event length")) return false;
            if (length > c.Left()) {
                f = {at, Format("track %d: meta event 0x%02x of %u bytes runs past the end of the track", track, type,
                                length)};
                return false;
            }
            const uint8_t* payload = c.data + c.pos;
            c.pos += length;
            if (type == 0x51) {
                if (length < 3) {
                    f = {at, Format("track %d: tempo event of %u bytes (3 expected)", track, length)};
                    return false;
                }
                if (tempos) tempos->push_back({tick, (uint32_t)payload[0] << 16 | (uint32_t)payload[1] << 8 | payload[2]});
            } else if (type == 0x2f) {
                ended = true;  // end of track: anything after it in the chunk is ignored
            }
        } else {
            f = {at, Format("track %d: system message 0x%02x, which a MIDI file cannot hold", track, status)};
            return false;
        }
    }
    ended = true;
    return false;
}

// What the MThd chunk says.
struct Header {
    uint32_t length;      // of the chunk's data
    uint32_t trackCount;
    uint32_t division;    // ticks per quarter note, or SMPTE frames and ticks per frame
    bool smpte;
    double secondsPerTickSmpte;  // SMPTE time: the tempo does not scale it
};

bool ReadHeader(const uint8_t* data, size_t size, Header& h, Failure& f) {
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) {
        f = {0, "not a MIDI file (no complete MThd header)"};
        return false;
    }
    h.length = Be32(data + 4);
    if (h.length < 6) {
        f = {4, Format("MThd header of %u bytes (6 expected)", h.length)};
        return false;
    }
    if (h.length > size - 8) {
        f = {4, Format("MThd header of %u bytes runs past the end of the file", h.length)};
        return false;
    }
    uint32_t format = Be16(data + 8);
    h.trackCount = Be16(data + 10);
    h.division = Be16(data + 12);
    if (format == 2) {
        f = {8, "format 2 (independent sequences) is not supported"};
        return false;
    }
    if (format > 2) {
        f = {8, Format("unknown format %u", format)};
        return false;
    }
    h.smpte = (h.division & 0x8000) != 0;
    h.secondsPerTickSmpte = 0.0;
    if (h.smpte) {
        int fps = -(int)(int8_t)(h.division >> 8);
        uint32_t ticksPerFrame = h.division & 0xff;
        double rate = fps == 24 ? 24.0 : fps == 25 ? 25.0 : fps == 29 ? 30000.0 / 1001.0 : fps == 30 ? 30.0 : 0.0;
        if (rate == 0.0 || ticksPerFrame == 0) {
            f = {12, Format("bad SMPTE time division 0x%04x", h.division)};
            return false;
        }
        h.secondsPerTickSmpte = 1.0 / (rate * ticksPerFrame);
    } else if (h.division == 0) {
        f = {12, "time division of 0 ticks per quarter note"};
        return false;
    }
    return true;
}

// The first reading: every track checked whole, its messages counted and
// its tempo changes gathered, in file order. Chunks other than MTrk are
// skipped.
struct Tracks {
    std::vector<TrackReader> readers;  // each at its track's start
    std::vector<TempoChange> tempos;
    size_t messageCount = 0;
    uint64_t endTick = 0;
};

bool ReadTracks(const uint8_t* data, size_t size, const Header& h, Tracks& t, Failure& f) {
    size_t pos = 8 + h.length;
    while (t.readers.size() < h.trackCount) {
        if (size - pos < 8) {
            f = {pos, Format("the header announces %u tracks, the file holds %zu", h.trackCount, t.readers.size())};
            return false;
        }
        uint32_t length = Be32(data + pos + 4);
        if (length > size - pos - 8) {
            f = {pos, Format("chunk '%.4s' of %u bytes runs past the end of the file", (const char*)(data + pos),
                             length)};
            for (char& ch : f.message)
                if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7e) ch = '?';
            return false;
        }
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            TrackReader start{Cursor{data, pos + 8, pos + 8 + length}, (int)t.readers.size() + 1};
            TrackReader reader = start;
            f.message.clear();
            uint32_t message;
            while (reader.Next(message, &t.tempos, f)) t.messageCount++;
            if (!f.message.empty()) return false;
            t.endTick = std::max(t.endTick, reader.tick);
            t.readers.push_back(start);
        }
        pos += 8 + (size_t)length;
    }
    // Tempo changes of every track apply to all of them; stable, so of two
    // changes at one tick the later track's wins.
    std::stable_sort(t.tempos.begin(), t.tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    return true;
}

// Seconds at a tick, walking the tempo map forward with the messages: ticks
// must not go back between calls.
struct TempoMap {
    const Header& header;
    const std::vector<TempoChange>& tempos;
    size_t next = 0;
    uint64_t segmentTick = 0;
    double segmentSeconds = 0.0;
    uint32_t tempo = defaultTempo;

    double SecondsAt(uint64_t tick) {
        if (header.smpte) return (double)tick * header.secondsPerTickSmpte;
        while (next < tempos.size() && tempos[next].tick <= tick) {
            segmentSeconds += (double)(tempos[next].tick - segmentTick) * tempo / (1e6 * header.division);
            segmentTick = tempos[next].tick;
            tempo = tempos[next].tempo;
            next++;
        }
        return segmentSeconds + (double)(tick - segmentTick) * tempo / (1e6 * header.division);
    }
};

// The second reading, the merge by time: always the track whose next
// message has the lowest tick, the lower track first at equal ticks, so
// equal times keep track order, then file order. The tracks were read whole
// once, so no fault can turn up now but a time past the limit.
bool MergeTracks(Tracks& t, TempoMap& map, Score& score, Failure& f) {
    struct Head {
        uint64_t tick;
        size_t track;
        uint32_t message;
        bool operator>(const Head& o) const { return tick != o.tick ? tick > o.tick : track > o.track; }
    };
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    auto advance = [&](size_t k) {
        uint32_t message;
        if (t.readers[k].Next(message, nullptr, f)) heads.push({t.readers[k].tick, k, message});
    };
    for (size_t k = 0; k < t.readers.size(); k++) advance(k);

    score = Score();
    score.events.reserve(t.messageCount);
    while (!heads.empty()) {
        Head h = heads.top();
        heads.pop();
        ScoreEvent e{};
        e.kind = ScoreEventKind::Midi;
        e.time = map.SecondsAt(h.tick);
        e.message = h.message;
        if (!(e.time <= scoreMaxTime)) {
            f = {0, "the file lasts longer than 1e9 s"};
            return false;
        }
        score.events.push_back(e);
        advance(h.track);
    }
    score.lastTime = map.SecondsAt(t.endTick);
    if (!(score.lastTime <= scoreMaxTime)) {
        f = {0, "the file lasts longer than 1e9 s"};
        return false;
    }
    return true;
}

bool Read(const uint8_t* data, size_t size, Score& score, Failure& f) {
    Header header;
    Tracks tracks;
    if (!ReadHeader(data, size, header, f) || !ReadTracks(data, size, header, tracks, f)) return false;
    TempoMap map{header, tracks.tempos};
    return MergeTracks(tracks, map, score, f);
}

}  // namespace

bool IsSmf(const uint8_t* data, size_t size) { return size >= 4 && std::memcmp(data, "MThd", 4) == 0; }

bool ReadSmf(const uint8_t* data, size_t size, Score& score, ScoreError& error) {
    Failure f{0, ""};
    if (Read(data, size, score, f)) return true;
    error.line = (long long)f.offset;
    error.message = f.message;
    return false;
}
