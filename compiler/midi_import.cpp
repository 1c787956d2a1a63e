// MIDI import and export. Channel c of the file is channel c of the image; controllers 1 to 7
// land on controller lanes 1 to 7 (the patches' route sources cc1..cc7); pitch bend keeps its
// two data bytes; notes reach the note lane as a DAW would send them to a synthesizer.
#include "compiler/midi_import.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace copper {

namespace {

struct Signature {
  uint32_t tick;
  uint8_t bytes[3];
};

// Where a bar and beat fall, for messages: the first time signature of the song.
struct BarClock {
  uint32_t ticksPerBeat = 96;
  uint32_t beatsPerBar = 4;
  uint32_t beatTicks = 96;
  std::string at(uint32_t tick) const {
    const uint32_t bar = beatTicks * beatsPerBar;
    if (!bar) return "tick " + std::to_string(tick);
    std::string s = "bar " + std::to_string(tick / bar + 1) + " beat " + std::to_string(tick % bar / beatTicks + 1);
    if (tick % beatTicks) s += " +" + std::to_string(tick % beatTicks);
    return s;
  }
};

// What the image cannot hold, by kind, with the first place it occurred.
struct Tally {
  struct Entry {
    std::string what;
    uint64_t count = 0;
    uint32_t firstTick = 0;
    int firstChannel = -1;
  };
  std::vector<Entry> entries;
  void add(const std::string& what, uint32_t tick, int channel) {
    for (Entry& e : entries)
      if (e.what == what) {
        ++e.count;
        return;
      }
    entries.push_back({what, 1, tick, channel});
  }
};

const char* metaName(uint8_t type) {
  switch (type) {
    case 0x01: return "text events";
    case 0x02: return "copyright notices";
    case 0x04: return "instrument names";
    case 0x05: return "lyrics";
    case 0x06: return "markers";
    case 0x07: return "cue points";
    case 0x20: return "channel prefixes";
    case 0x54: return "time code offsets";
    case 0x59: return "key signatures";
    case 0x7F: return "sequencer-specific events";
    default: return "other meta events";
  }
}

bool isEndMarker(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += char(std::tolower(static_cast<unsigned char>(c)));
  return t == "end";
}

uint8_t denominatorPower(uint8_t den) {
  for (uint8_t p = 0; p < 8; ++p)
    if ((1u << p) == den) return p;
  return 0xFF;
}

// The file's time base against the song's: a time-code file counts ticks per second, and one
// beat becomes one second.
struct TimeBase {
  bool timeCode = false;
  uint32_t source = 0;      // ticks per beat (or per second) of the file
  uint32_t timeCodeUs = 0;  // the tempo of a time-code file
  uint32_t dst = 0;         // ticks per beat of the song
  uint64_t inexact = 0;     // event times rounded, and the worst of them in source ticks
  uint32_t worst = 0;
  uint32_t convert(uint32_t t) {
    const uint64_t scaled = uint64_t(t) * dst;
    const uint64_t r = scaled % source;
    if (r) {
      ++inexact;
      worst = std::max<uint32_t>(worst, uint32_t(std::min(r, source - r)));
    }
    return uint32_t(std::min<uint64_t>((scaled + source / 2) / source, 0xFFFFFFFFu));
  }
};

bool timeBaseOf(const MidiFile& file, const MidiImportOptions& options, TimeBase* base, std::string& error) {
  base->timeCode = (file.division & 0x8000) != 0;
  base->source = file.division;
  if (base->timeCode) {
    const int fps = -int(int8_t(file.division >> 8));
    const uint32_t perFrame = file.division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0) {
      error = "an unknown time-code division (" + std::to_string(fps) + " frames per second)";
      return false;
    }
    base->source = uint32_t(fps == 29 ? 30 : fps) * perFrame;
    base->timeCodeUs = fps == 29 ? 1001000 : 1000000;  // 29.97 frames: 30 frames in 1.001 s
  }
  base->dst = options.ticksPerBeat ? options.ticksPerBeat : base->source;
  if (base->dst == 0 || base->dst > 429496) {
    error = "ticks per beat " + std::to_string(base->dst) + " is outside 1..429496";
    return false;
  }
  return true;
}

// One event of the file, merged with the others in time: within a tick, track order then file
// order.
struct Ref {
  uint32_t tick;
  uint32_t track, index;
};

std::vector<Ref> mergedEvents(const MidiFile& file) {
  std::vector<Ref> refs;
  for (uint32_t t = 0; t < file.tracks.size(); ++t)
    for (uint32_t i = 0; i < file.tracks[t].events.size(); ++i) refs.push_back({file.tracks[t].events[i].tick, t, i});
  std::stable_sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.tick < b.tick; });
  return refs;
}

// The song being filled and what the walk over the file's events gathers beside its lanes.
struct Import {
  const MidiFile& file;
  SongData& song;
  TimeBase base;
  std::vector<uint8_t> port;
  std::vector<std::string> trackName;
  std::vector<Signature> signatures;
  std::map<uint32_t, uint32_t> tempo;  // tick -> microseconds per beat
  Tally dropped, merged;
  std::deque<uint32_t> sounding[16][128];  // start ticks of the notes a key holds, oldest first
  std::map<uint32_t, size_t> laneAt[16][laneCount];  // single-event lanes: tick -> index
  uint64_t orphanOffs = 0, restruck = 0, zeroLength = 0, unended = 0;
  uint32_t lastTick = 0;
  int64_t explicitEnd = -1;
  BarClock clock;
  uint32_t order = 0;  // of the events taken, for the sequencer's serve order within a tick
  Import(const MidiFile& f, SongData& s, const TimeBase& b)
      : file(f), song(s), base(b), port(f.tracks.size(), 0), trackName(f.tracks.size()), clock{b.dst, 4, b.dst} {}
};

// Signatures first: the bar clock of every message depends on the first one.
void importSignatures(Import* im, const std::vector<Ref>& refs) {
  for (const Ref& r : refs) {
    const MidiEvent& e = im->file.tracks[r.track].events[r.index];
    if (e.kind == MidiKind::meta && e.metaType == metaTimeSignature && e.data.size() >= 2) {
      const uint8_t power = uint8_t(e.data[1]);
      Signature s{im->base.convert(e.tick), {uint8_t(e.data[0]), uint8_t(power < 8 ? 1u << power : 255u),
                                             uint8_t(e.data.size() >= 4 ? uint8_t(e.data[3]) : 8)}};
      if (!im->signatures.empty() && im->signatures.back().tick == s.tick) im->signatures.back() = s;
      else im->signatures.push_back(s);
    }
  }
  const std::vector<Signature>& sig = im->signatures;
  if (!sig.empty() && sig[0].tick == 0 && sig[0].bytes[0] && sig[0].bytes[1] <= 64) {
    im->clock.beatsPerBar = sig[0].bytes[0];
    im->clock.beatTicks = std::max<uint32_t>(1, im->base.dst * 4 / sig[0].bytes[1]);
  }
  im->song.beatsPerBar = im->clock.beatsPerBar;
}

void importMeta(Import* im, const MidiEvent& e, uint32_t track, uint32_t tick) {
  if (e.metaType == metaTempo && e.data.size() == 3) {
    if (im->base.timeCode) {
      im->dropped.add("tempo changes in a time-code file", tick, -1);
      return;
    }
    const uint32_t us = uint32_t(uint8_t(e.data[0])) << 16 | uint32_t(uint8_t(e.data[1])) << 8 | uint8_t(e.data[2]);
    if (us == 0) {
      im->dropped.add("tempo changes of 0 microseconds per beat", tick, -1);
      return;
    }
    if (im->tempo.count(tick)) im->merged.add("tempo changes on one tick (the last one kept)", tick, -1);
    im->tempo[tick] = us;
    im->lastTick = std::max(im->lastTick, tick);
  } else if (e.metaType == metaPort && e.data.size() == 1) {
    im->port[track] = uint8_t(e.data[0]);
  } else if (e.metaType == metaMarker && isEndMarker(e.data)) {
    im->explicitEnd = std::max(im->explicitEnd, int64_t(tick));
  } else if (e.metaType == metaTrackName) {
    im->trackName[track] = e.data;
  } else if (e.metaType != metaTimeSignature) {
    im->dropped.add(metaName(e.metaType), tick, -1);
  }
}

// A program, controller or bend change: the sequencer serves one event per lane and tick, so
// a second one on the same tick takes the first one's place with the value a DAW ends it on.
void importSingle(Import* im, int ch, int lane, uint32_t tick, uint8_t a, uint8_t b) {
  auto& lanes = im->song.channels[ch].lanes[lane];
  auto it = im->laneAt[ch][lane].find(tick);
  if (it != im->laneAt[ch][lane].end()) {
    im->merged.add("program, controller or bend changes on one tick of one lane (the last one kept)", tick, ch);
    lanes[it->second].a = a;
    lanes[it->second].b = b;
    return;
  }
  im->laneAt[ch][lane][tick] = lanes.size();
  lanes.push_back({tick, a, b, im->order});
}

// Notes go to the lane as a DAW sends them to a synthesizer: a key struck again while it
// sounds takes a second voice, and each note off releases one of them.
void importNote(Import* im, const MidiEvent& e, int ch, uint32_t tick) {
  auto& lane = im->song.channels[ch].lanes[laneNote];
  auto& q = im->sounding[ch][e.d1];
  if ((e.status & 0xF0) == 0x90 && e.d2 > 0) {
    if (!q.empty()) ++im->restruck;
    q.push_back(tick);
    lane.push_back({tick, e.d1, e.d2, im->order});
    return;
  }
  uint32_t end = tick;
  if (q.empty()) {
    ++im->orphanOffs;
  } else {
    // In the image a tick's note ends come before its starts: a note ending where it starts
    // would never end, so it lasts one tick.
    if (q.front() == tick) {
      ++im->zeroLength;
      end = tick + 1;
    }
    q.pop_front();
  }
  lane.push_back({end, e.d1, 0, im->order});
}

void importChannelEvent(Import* im, const MidiEvent& e, uint32_t track, uint32_t tick) {
  const int ch = e.status & 0x0F;
  const int kind = e.status & 0xF0;
  if (im->port[track] != 0) {
    im->dropped.add("messages on port " + std::to_string(im->port[track]) + " (beyond the 16 channels)", tick, ch);
    return;
  }
  im->lastTick = std::max(im->lastTick, tick);
  if (im->song.channels[ch].name.empty()) im->song.channels[ch].name = im->trackName[track];
  if (kind == 0x90 || kind == 0x80) {
    importNote(im, e, ch, tick);
  } else if (kind == 0xB0) {
    if (e.d1 >= 1 && e.d1 <= 7) importSingle(im, ch, laneCc1 + e.d1 - 1, tick, e.d2, 0);
    else im->dropped.add("controller " + std::to_string(e.d1) + " messages", tick, ch);
  } else if (kind == 0xC0) {
    if (e.d1 >= im->song.patches.size())
      im->dropped.add("program changes to program " + std::to_string(e.d1) + ", which the bank does not hold", tick,
                      ch);
    else importSingle(im, ch, laneProgram, tick, e.d1, 0);
  } else if (kind == 0xE0) {
    importSingle(im, ch, laneBend, tick, e.d1, e.d2);
  } else if (kind == 0xA0) {
    im->dropped.add("polyphonic aftertouch messages", tick, ch);
  } else {
    im->dropped.add("channel aftertouch messages", tick, ch);
  }
}

void importEvents(Import* im, const std::vector<Ref>& refs) {
  for (const Ref& r : refs) {
    const MidiEvent& e = im->file.tracks[r.track].events[r.index];
    const uint32_t tick = im->base.convert(e.tick);
    ++im->order;
    if (e.kind == MidiKind::meta) importMeta(im, e, r.track, tick);
    else if (e.kind == MidiKind::sysex) im->dropped.add("system exclusive messages", tick, -1);
    else importChannelEvent(im, e, r.track, tick);
  }
}

// A note never ended stops at the file's end; the song ends after its last note end, or at
// an "end" marker beyond it. Returns the tick of the last event of any lane.
uint32_t importEnd(Import* im) {
  SongData& song = im->song;
  uint32_t fileEnd = im->lastTick;
  for (const MidiTrack& t : im->file.tracks) fileEnd = std::max(fileEnd, im->base.convert(t.endTick));
  uint32_t songEnd = fileEnd;
  for (int ch = 0; ch < 16; ++ch) {
    auto& lane = song.channels[ch].lanes[laneNote];
    for (int k = 0; k < 128; ++k)
      for (uint32_t start : im->sounding[ch][k]) {
        ++im->unended;
        lane.push_back({start == fileEnd ? fileEnd + 1 : fileEnd, uint8_t(k), 0, ++im->order});
      }
    for (const LaneEvent& e : lane) songEnd = std::max(songEnd, e.tick);
  }
  uint32_t lastEvent = 0;
  for (const ChannelData& c : song.channels)
    for (const auto& lane : c.lanes)
      for (const LaneEvent& e : lane) lastEvent = std::max(lastEvent, e.tick);
  song.endTick = std::max<uint32_t>(songEnd, uint32_t(std::max<int64_t>(im->explicitEnd, 0)));
  return lastEvent;
}

// The player stops after the last event: a controller re-sending the value it already has
// keeps the song (and its release tails) going to an "end" marker beyond it. Channel 15 is
// left out when it can be, since its controllers also reach the speech synthesizer. True when
// a controller holds the song.
bool importHoldToMarker(Import* im, uint32_t lastEvent) {
  if (im->explicitEnd <= int64_t(lastEvent)) return false;
  for (int pass = 0; pass < 2; ++pass)
    for (int ch = 0; ch < 16; ++ch) {
      ChannelData& c = im->song.channels[ch];
      if (c.lanes[laneNote].empty() || (pass == 0 && ch == 15)) continue;
      int lane = laneCc1 + 5;
      uint8_t value = 0;  // controllers 1 to 6 start at 0 and return there at a program change
      for (int k = 6; k >= 0; --k)
        if (!c.lanes[laneCc1 + k].empty()) {
          lane = laneCc1 + k;
          value = c.lanes[lane].back().a;
        }
      c.lanes[lane].push_back({im->song.endTick, value, 0, im->order + 2});
      return true;
    }
  return false;
}

// Each tempo record takes the time signature in force at its tick.
void importTempoMap(Import* im) {
  for (const auto& [tick, us] : im->tempo) {
    TempoRecord t{tick, us, {4, 4, 8}};
    for (const Signature& s : im->signatures)
      if (s.tick <= tick) std::copy(s.bytes, s.bytes + 3, t.signature);
    im->song.tempo.push_back(t);
  }
  if (im->base.timeCode) im->song.tempo.push_back({0, im->base.timeCodeUs, {4, 4, 8}});
}

void reportTimeBase(const Import& im, std::string& report) {
  const TimeBase& b = im.base;
  report += "midi: format " + std::to_string(im.file.format) + ", " + std::to_string(im.file.tracks.size()) +
            " track" + (im.file.tracks.size() == 1 ? "" : "s") + ", " +
            (b.timeCode ? "time code, " + std::to_string(b.source) + " ticks per second"
                        : std::to_string(b.source) + " ticks per quarter note") +
            "\n";
  if (b.dst == b.source) {
    report += "time base: " + std::to_string(b.dst) + " ticks per beat, as in the file\n";
  } else if (!b.inexact) {
    report += "time base: rescaled exactly to " + std::to_string(b.dst) + " ticks per beat\n";
  } else {
    char hundredths[16];
    std::snprintf(hundredths, sizeof hundredths, "%.2f", double(b.worst) / b.source);
    report += "time base: rescaled to " + std::to_string(b.dst) + " ticks per beat; " + std::to_string(b.inexact) +
              " event time" + (b.inexact == 1 ? "" : "s") + " rounded to the nearest tick (at most " + hundredths +
              " of a tick off)\n";
  }
}

// One line per channel with events: its notes and the changes of each lane.
void reportChannels(const SongData& song, std::string& report) {
  for (int ch = 0; ch < 16; ++ch) {
    const ChannelData& c = song.channels[ch];
    if (!c.hasEvents()) continue;
    std::string s = "channel " + std::to_string(ch) + (c.name.empty() ? "" : " \"" + c.name + "\"") + ": " +
                    std::to_string(c.lanes[laneNote].size() / 2) + (c.lanes[laneNote].size() == 2 ? " note" : " notes");
    auto count = [](size_t n, const char* what) { return ", " + std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    if (!c.lanes[laneProgram].empty()) s += count(c.lanes[laneProgram].size(), "program change");
    for (int k = 0; k < 7; ++k)
      if (!c.lanes[laneCc1 + k].empty())
        s += count(c.lanes[laneCc1 + k].size(), ("cc" + std::to_string(k + 1) + " value").c_str());
    if (!c.lanes[laneBend].empty()) s += count(c.lanes[laneBend].size(), "bend");
    report += s + "\n";
  }
}

// A channel without notes has no lanes in the image: its other events go, with a line each.
void dropNotelessChannels(Import* im, std::string& report) {
  for (int ch = 0; ch < 16; ++ch) {
    ChannelData& c = im->song.channels[ch];
    if (!c.lanes[laneNote].empty() || !c.hasEvents()) continue;
    size_t n = 0;
    uint32_t first = 0xFFFFFFFF;
    for (auto& lane : c.lanes) {
      n += lane.size();
      for (const LaneEvent& e : lane) first = std::min(first, e.tick);
      lane.clear();
    }
    report += "not held: " + std::to_string(n) + " program, controller and bend events of channel " +
              std::to_string(ch) + ", which has no notes (first at " + im->clock.at(first) + ")\n";
  }
}

void reportTally(const Tally& tally, const char* label, const BarClock& clock, std::string& report) {
  for (const Tally::Entry& e : tally.entries)
    report += std::string(label) + std::to_string(e.count) + " " + e.what + " (first " +
              (e.firstChannel >= 0 ? "on channel " + std::to_string(e.firstChannel) + " " : std::string()) + "at " +
              clock.at(e.firstTick) + ")\n";
}

void reportNotes(const Import& im, std::string& report) {
  auto line = [&](const std::string& s) { report += s + "\n"; };
  if (im.restruck)
    line("notes: " + std::to_string(im.restruck) + " struck while the same key still sounded (each takes its own voice)");
  if (im.zeroLength) line("notes: " + std::to_string(im.zeroLength) + " of zero length, each held for one tick");
  if (im.unended) line("notes: " + std::to_string(im.unended) + " without an end, ended at the song's end");
  if (im.orphanOffs)
    line("notes: " + std::to_string(im.orphanOffs) + " note offs for keys not sounding (they change nothing)");
}

}  // namespace

bool midiImport(const MidiFile& file, const SongData& bank, const MidiImportOptions& options, SongData& song,
                std::string& report, std::string& error) {
  song = SongData{};
  std::copy(std::begin(bank.master), std::end(bank.master), std::begin(song.master));
  song.patches = bank.patches;
  song.texts = bank.texts;
  song.speechBlockSize = bank.speechBlockSize;
  report.clear();
  TimeBase base;
  if (!timeBaseOf(file, options, &base, error)) return false;
  song.ticksPerBeat = base.dst;
  auto im = std::make_unique<Import>(file, song, base);  // its key queues take about 160 kB

  const std::vector<Ref> refs = mergedEvents(file);
  importSignatures(im.get(), refs);
  importEvents(im.get(), refs);
  const uint32_t lastEvent = importEnd(im.get());
  const bool held = importHoldToMarker(im.get(), lastEvent);
  importTempoMap(im.get());

  reportTimeBase(*im, report);
  report += "tempo: " + std::to_string(song.tempo.size()) + " record" + (song.tempo.size() == 1 ? "" : "s") +
            (song.tempo.empty() ? " (120 beats per minute throughout)" : "") + "\n";
  report += "end: tick " + std::to_string(song.endTick) + " (" + im->clock.at(song.endTick) + ")" +
            (held ? ", held there by the \"end\" marker" : "") + "\n";
  if (!held && lastEvent < song.endTick)
    report += "end: the sound stops after the last event, at " + im->clock.at(lastEvent) +
              "; a marker named \"end\" holds the song (and its tails) to the marker\n";
  reportChannels(song, report);
  dropNotelessChannels(im.get(), report);
  reportTally(im->dropped, "not held: ", im->clock, report);
  reportTally(im->merged, "merged: ", im->clock, report);
  reportNotes(*im, report);
  return true;
}

bool midiExport(const SongData& song, MidiFile& file, std::string& report, std::string& error) {
  file = MidiFile{};
  report.clear();
  if (song.ticksPerBeat == 0 || song.ticksPerBeat > 0x7FFF) {
    error = "ticks per beat " + std::to_string(song.ticksPerBeat) + " does not fit a MIDI file (1..32767)";
    return false;
  }
  file.format = 1;
  file.division = uint16_t(song.ticksPerBeat);
  uint64_t clamped = 0, late = 0, badSignature = 0;
  auto data7 = [&](uint8_t v) {
    if (v > 127) {
      ++clamped;
      return uint8_t(127);
    }
    return v;
  };

  MidiTrack tempoTrack;
  tempoTrack.endTick = song.endTick;
  for (const TempoRecord& t : song.tempo) {
    if (t.tick > song.endTick) {
      ++late;
      continue;
    }
    uint8_t power = denominatorPower(t.signature[1]);
    if (power == 0xFF) {
      ++badSignature;
      power = 2;
    }
    tempoTrack.events.push_back(midiMetaEvent(
        t.tick, metaTimeSignature, {char(t.signature[0]), char(power), char(24), char(t.signature[2])}));
    const uint32_t us = std::min<uint32_t>(t.usPerBeat, 0xFFFFFF);
    if (us != t.usPerBeat) ++clamped;
    tempoTrack.events.push_back(midiMetaEvent(t.tick, metaTempo, {char(us >> 16), char(us >> 8), char(us)}));
  }
  file.tracks.push_back(std::move(tempoTrack));

  for (int ch = 0; ch < 16; ++ch) {
    const ChannelData& c = song.channels[ch];
    if (c.lanes[laneNote].empty()) continue;
    struct Item {
      uint32_t tick;
      int rank;  // the sequencer's serve order within a tick
      uint32_t index;
      MidiEvent e;
    };
    std::vector<Item> items;
    auto add = [&](int lane, int rank) {
      uint32_t i = 0;
      for (const LaneEvent& l : c.lanes[lane]) {
        if (l.tick > song.endTick) {
          ++late;
          continue;
        }
        MidiEvent e = midiChannelEvent(l.tick, 0, 0, 0);
        if (lane == laneNote) {
          e.status = uint8_t((l.b ? 0x90 : 0x80) | ch);
          e.d1 = data7(l.a);
          e.d2 = l.b ? data7(l.b) : uint8_t(64);
        } else if (lane == laneProgram) {
          e.status = uint8_t(0xC0 | ch);
          e.d1 = data7(l.a);
        } else if (lane == laneBend) {
          e.status = uint8_t(0xE0 | ch);
          e.d1 = data7(l.a);
          e.d2 = data7(l.b);
        } else {
          e.status = uint8_t(0xB0 | ch);
          e.d1 = uint8_t(lane - laneCc1 + 1);
          e.d2 = data7(l.a);
        }
        items.push_back({l.tick, rank, i++, e});
      }
    };
    add(laneProgram, 0);
    for (int k = 0; k < 7; ++k) add(laneCc1 + k, 1 + k);
    add(laneBend, 8);
    add(laneNote, 9);
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
    });
    MidiTrack track;
    track.endTick = song.endTick;
    track.events.push_back(midiMetaEvent(0, metaTrackName, c.name.empty() ? "channel " + std::to_string(ch) : c.name));
    for (Item& it : items) track.events.push_back(std::move(it.e));
    file.tracks.push_back(std::move(track));
  }
  if (clamped) report += "midi: " + std::to_string(clamped) + " values above 127 written as 127\n";
  if (late) report += "midi: " + std::to_string(late) + " events after the song's end (never played) left out\n";
  if (badSignature)
    report += "midi: " + std::to_string(badSignature) + " time signatures whose denominator is no power of two "
              "written as quarter notes\n";
  return true;
}

}  // namespace copper
