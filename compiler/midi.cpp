// Standard MIDI File chunks, variable-length numbers and running status.
#include "compiler/midi.h"
#include <algorithm>

namespace copper {

namespace {

// Converts between Standard MIDI File bytes and MidiFile, whose events carry absolute ticks
// instead of deltas. midiRead checks the header, walks the chunks and gives each track chunk to
// readTrack through a Reader confined to that chunk; midiWrite sorts each track and builds its
// chunk with putNumber and putBig. Reader positions count from the start of the file, so its
// messages name file offsets, and it writes them into the caller's error string, which midiRead
// then prefixes with the track.
struct Reader {
  const std::vector<uint8_t>& b;
  size_t at;
  size_t end;
  std::string& error;
  bool fail(const std::string& what) {
    error = "byte " + std::to_string(at) + ": " + what;
    return false;
  }
  bool byte(uint8_t& v) {
    if (at >= end) return fail("the track ends inside an event");
    v = b[at++];
    return true;
  }
  // Seven bits a byte, highest first, with the top bit set on all but the last: 0x81 0x48 is 1 *
  // 128 + 72 = 200.
  bool number(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t c = 0;
      if (!byte(c)) return false;
      v = (v << 7) | (c & 0x7F);
      if (!(c & 0x80)) return true;
    }
    return fail("a variable-length number longer than four bytes");
  }
};

// Checks no bounds; callers make sure that n bytes exist at at.
uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

int dataBytes(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Reads until the end-of-track event or the end of the chunk, turning deltas into a running
// absolute tick.
bool readTrack(Reader& r, MidiTrack& track) {
  uint32_t tick = 0;
  uint8_t running = 0;
  while (r.at < r.end) {
    uint32_t delta;
    if (!r.number(delta)) return false;
    if (uint64_t(tick) + delta > 0xFFFFFFFFu) return r.fail("the track runs past tick 4294967295");
    tick += delta;
    uint8_t first = 0;
    if (!r.byte(first)) return false;
    // Starts out as a channel message with first as its status; the branches below correct the
    // kind, or the status when first is really a data byte.
    MidiEvent e = midiChannelEvent(tick, first, 0, 0);
    if (first == 0xFF) {
      e.kind = MidiKind::meta;
      uint32_t length;
      if (!r.byte(e.metaType) || !r.number(length)) return false;
      // Checked before the copy, as length comes from the file and may exceed what the chunk
      // holds.
      if (length > r.end - r.at) return r.fail("a meta event longer than its track");
      e.data.assign(r.b.begin() + long(r.at), r.b.begin() + long(r.at + length));
      r.at += length;
      // The end-of-track event is kept only as endTick, not in events, and bytes after it in the
      // chunk are ignored.
      if (e.metaType == metaEndOfTrack) {
        track.endTick = tick;
        return true;
      }
    } else if (first == 0xF0 || first == 0xF7) {
      e.kind = MidiKind::sysex;
      uint32_t length;
      if (!r.number(length)) return false;
      if (length > r.end - r.at) return r.fail("a system exclusive message longer than its track");
      e.data.assign(r.b.begin() + long(r.at), r.b.begin() + long(r.at + length));
      r.at += length;
      // A data byte straight after this message has no status to fall back on and is refused.
      running = 0;
    } else if (first >= 0xF0) {
      return r.fail("status byte " + std::to_string(first) + " cannot stand in a file");
    } else {
      uint8_t d[2] = {0, 0};
      int have = 0;
      if (first & 0x80) {
        running = first;
      } else if (!running) {
        return r.fail("a data byte without a status byte");
      } else {
        // Running status: first is already the first data byte. After 0x90 0x3C 0x64, a delta and
        // then 0x40 0x64 make another 0x90 event, for key 0x40.
        e.status = running;
        d[have++] = first;
      }
      for (; have < dataBytes(running); ++have) {
        if (!r.byte(d[have])) return false;
        if (d[have] & 0x80) return r.fail("a status byte where a data byte belongs");
      }
      e.d1 = d[0];
      e.d2 = d[1];
    }
    track.events.push_back(std::move(e));
  }
  // A track cut short of its end-of-track event is taken as ending at its last event.
  track.endTick = tick;
  return true;
}

// Groups of seven bits come out lowest first and are pushed in reverse: 200 gives 0x48, then 0x81,
// and is written 0x81 0x48. Zero still takes one byte.
void putNumber(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t buf[5];
  int n = 0;
  buf[n++] = uint8_t(v & 0x7F);
  while (v >>= 7) buf[n++] = uint8_t(0x80 | (v & 0x7F));
  while (n) out.push_back(buf[--n]);
}

void putBig(std::vector<uint8_t>& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

bool midiRead(const std::vector<uint8_t>& bytes, MidiFile& file, std::string& error) {
  file = MidiFile{};
  if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  const uint32_t headerLength = bigEndian(bytes, 4, 4);
  // Longer headers are accepted and their extra bytes skipped. The subtraction cannot wrap, as at
  // least 14 bytes are present.
  if (headerLength < 6 || headerLength > bytes.size() - 8) {
    error = "byte 4: a header of " + std::to_string(headerLength) + " bytes";
    return false;
  }
  file.format = uint16_t(bigEndian(bytes, 8, 2));
  const uint32_t trackCount = bigEndian(bytes, 10, 2);
  file.division = uint16_t(bigEndian(bytes, 12, 2));
  if (file.format > 1) {
    error = "format " + std::to_string(file.format) + " (independent sequences); only formats 0 and 1 are read";
    return false;
  }
  if (file.division == 0) {
    error = "byte 12: a division of 0 ticks per quarter note";
    return false;
  }
  size_t at = 8 + headerLength;
  // Stops once the announced tracks are read, so whatever follows them is not looked at.
  while (at + 8 <= bytes.size() && file.tracks.size() < trackCount) {
    const uint32_t length = bigEndian(bytes, at + 4, 4);
    if (length > bytes.size() - at - 8) {
      error = "byte " + std::to_string(at) + ": a chunk of " + std::to_string(length) + " bytes runs past the file's end";
      return false;
    }
    const bool isTrack = bytes[at] == 'M' && bytes[at + 1] == 'T' && bytes[at + 2] == 'r' && bytes[at + 3] == 'k';
    if (isTrack) {
      Reader r{bytes, at + 8, at + 8 + length, error};
      MidiTrack track;
      if (!readTrack(r, track)) {
        error = "track " + std::to_string(file.tracks.size()) + ", " + error;
        return false;
      }
      file.tracks.push_back(std::move(track));
    }
    at += 8 + length;  // chunks of other types are skipped, as the format asks
  }
  if (file.tracks.size() < trackCount) {
    error = "the header announces " + std::to_string(trackCount) + " tracks, the file holds " +
            std::to_string(file.tracks.size());
    return false;
  }
  return true;
}

std::vector<uint8_t> midiWrite(const MidiFile& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  putBig(out, file.format, 2);
  putBig(out, uint32_t(file.tracks.size()), 2);
  putBig(out, file.division, 2);
  for (const MidiTrack& t : file.tracks) {
    // A sorted copy, because the file is const and the deltas below are unsigned: an event earlier
    // than its predecessor would wrap. The stable sort keeps events of one tick in their given
    // order.
    std::vector<MidiEvent> events = t.events;
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    std::vector<uint8_t> body;
    uint32_t tick = 0;
    for (const MidiEvent& e : events) {
      putNumber(body, e.tick - tick);
      tick = e.tick;
      if (e.kind == MidiKind::meta) {
        body.push_back(0xFF);
        body.push_back(e.metaType);
        putNumber(body, uint32_t(e.data.size()));
        body.insert(body.end(), e.data.begin(), e.data.end());
      } else if (e.kind == MidiKind::sysex) {
        body.push_back(e.status);
        putNumber(body, uint32_t(e.data.size()));
        body.insert(body.end(), e.data.begin(), e.data.end());
      } else {
        body.push_back(e.status);
        body.push_back(e.d1);
        if (dataBytes(e.status) == 2) body.push_back(e.d2);
      }
    }
    // With the last event at tick 960, an endTick of 1000 writes a delta of 40, and one of 900
    // writes 0.
    putNumber(body, t.endTick > tick ? t.endTick - tick : 0);
    body.insert(body.end(), {0xFF, metaEndOfTrack, 0});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    // The length stands before the data, which is why the track is built in body first.
    putBig(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

}  // namespace copper
