// General MIDI programs and drums mapped onto a bank, as MIDI events rewritten before the import.
#include "compiler/gm.h"
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include "compiler/compile.h"
#include "compiler/image_read.h"
#include "compiler/levels.h"
#include "compiler/midi_import.h"
#include "compiler/parse.h"

namespace copper {

namespace {

// Indexed by the program byte, 0 to 127, while reports and map files count from 1. Each row of
// eight is one family, the same grouping gmDefaultMaps uses for its patches.
const char* const programNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Nylon Guitar", "Steel Guitar", "Jazz Guitar", "Clean Guitar", "Muted Guitar", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Finger Bass", "Pick Bass", "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Square Lead", "Saw Lead", "Calliope Lead", "Chiff Lead", "Charang Lead", "Voice Lead", "Fifths Lead", "Bass and Lead",
    "New Age Pad", "Warm Pad", "Polysynth Pad", "Choir Pad", "Bowed Pad", "Metallic Pad", "Halo Pad", "Sweep Pad",
    "Rain", "Soundtrack", "Crystal", "Atmosphere", "Brightness", "Goblins", "Echoes", "Sci-fi",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

// One row sends a drum key to a patch and to the key that patch is played at: {42, "Closed
// Hi-Hat", 18, 48} turns key 42 into key 48 on patch 18.
struct DrumDefault {
  int key;
  const char* name;
  int patch;  // of the GM bank: 16 kick, 17 snare, 18 hats, 19 toms, 20 cymbals, 21 hand percussion
  int played;
};

// Played keys: the kick and snare at their own pitch, the hats' and cymbals' key sets the decay
// (gm_bank.song), the toms and hand drums sound at their keys.
const DrumDefault drumDefaults[] = {
    {35, "Acoustic Bass Drum", 16, 34}, {36, "Bass Drum 1", 16, 36},     {37, "Side Stick", 17, 76},
    {38, "Acoustic Snare", 17, 66},     {39, "Hand Clap", 17, 72},       {40, "Electric Snare", 17, 68},
    {41, "Low Floor Tom", 19, 41},      {42, "Closed Hi-Hat", 18, 48},   {43, "High Floor Tom", 19, 43},
    {44, "Pedal Hi-Hat", 18, 54},       {45, "Low Tom", 19, 45},         {46, "Open Hi-Hat", 18, 72},
    {47, "Low-Mid Tom", 19, 47},        {48, "Hi-Mid Tom", 19, 48},      {49, "Crash Cymbal 1", 20, 72},
    {50, "High Tom", 19, 50},           {51, "Ride Cymbal 1", 20, 48},   {52, "Chinese Cymbal", 20, 70},
    {53, "Ride Bell", 20, 52},          {54, "Tambourine", 21, 84},      {55, "Splash Cymbal", 20, 62},
    {56, "Cowbell", 21, 79},            {57, "Crash Cymbal 2", 20, 74},  {58, "Vibraslap", 21, 70},
    {59, "Ride Cymbal 2", 20, 50},      {60, "Hi Bongo", 21, 67},        {61, "Low Bongo", 21, 62},
    {62, "Mute Hi Conga", 21, 60},      {63, "Open Hi Conga", 21, 58},   {64, "Low Conga", 21, 53},
    {65, "High Timbale", 21, 65},       {66, "Low Timbale", 21, 60},     {67, "High Agogo", 21, 79},
    {68, "Low Agogo", 21, 74},          {69, "Cabasa", 18, 56},          {70, "Maracas", 18, 52},
    {71, "Short Whistle", 21, 96},      {72, "Long Whistle", 21, 96},    {73, "Short Guiro", 21, 80},
    {74, "Long Guiro", 21, 80},         {75, "Claves", 21, 88},          {76, "Hi Wood Block", 21, 84},
    {77, "Low Wood Block", 21, 79},     {78, "Mute Cuica", 21, 70},      {79, "Open Cuica", 21, 70},
    {80, "Mute Triangle", 20, 84},      {81, "Open Triangle", 20, 86},
};

// Counted from 0 as in the status byte; messages call it MIDI channel 10.
constexpr int drumChannel = 9;

// Splits a map line at blanks. A quoted name stays one token and keeps its quotes, which is how
// bankPatch tells a name from a number. A # starts a comment only where a token could begin, so
// "12#x" is a single token.
std::vector<std::string> tokens(const std::string& line, std::string& error) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        // The result is empty here as it is for a blank line, so the caller must look at error
        // first.
        error = "unterminated string";
        return {};
      }
      out.push_back(line.substr(i, end - i + 1));
      i = end + 1;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Accepts plain digits only, no sign or blank. The limit of four characters keeps the sum far from
// overflow; "0036" gives 36. v may have been written even when the result is false.
bool number(const std::string& t, int lo, int hi, int& v) {
  if (t.empty() || t.size() > 4) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= lo && v <= hi;
}

// Splits at the first dash: "35-38" gives 35 and 38, and "36" alone gives 36 for both ends.
// "38-35" is refused as reversed, and "-5" because its left part is empty.
bool range(const std::string& t, int lo, int hi, int& from, int& to) {
  const size_t dash = t.find('-');
  if (dash == std::string::npos) {
    if (!number(t, lo, hi, from)) return false;
    to = from;
    return true;
  }
  return number(t.substr(0, dash), lo, hi, from) && number(t.substr(dash + 1), lo, hi, to) && from <= to;
}

// A bank patch by number or by its quoted name; -2 when there is none such.
int bankPatch(const std::string& t, const SongData& bank) {
  // Tokens that start with a quote also end with one, so stripping a character at each end leaves
  // the name. If several defined patches share it, the lowest number wins. The failure value is -2
  // because readMap uses -1 for a drum key mapped to none.
  if (t.size() >= 2 && t.front() == '"') {
    const std::string name = t.substr(1, t.size() - 2);
    for (size_t p = 0; p < bank.patches.size(); ++p)
      if (bank.patches[p].defined && bank.patches[p].name == name) return int(p);
    return -2;
  }
  int p = 0;
  // The limit of 127 keeps a patch number within one MIDI data byte, where gmPrepare later writes
  // it.
  if (!number(t, 0, 127, p) || size_t(p) >= bank.patches.size() || !bank.patches[size_t(p)].defined) return -2;
  return p;
}

// Wording for reports: "patch 4 Bass" for a named patch, "patch 4" for an unnamed one.
std::string patchText(const SongData& bank, int p) {
  if (p < 0 || size_t(p) >= bank.patches.size()) return "no patch";
  const std::string& name = bank.patches[size_t(p)].name;
  return "patch " + std::to_string(p) + (name.empty() ? "" : " " + name);
}

// Reads a map: each line a range, a patch and, for drums, an optional played key.
bool readMap(const std::string& text, const std::string& fileName, const SongData& bank, bool drums, GmMaps& maps,
             std::string& error) {
  // Lines are applied on top of what maps already holds, in order, so a later line overrides an
  // earlier one and keys or programs not mentioned keep their entry. An error stops at its line
  // with the earlier lines already applied.
  std::istringstream in(text);
  int lineNo = 0;
  // Returns false so that each error can be reported and returned in one statement.
  auto fail = [&](const std::string& m) {
    error = fileName + ":" + std::to_string(lineNo) + ": " + m;
    return false;
  };
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    std::string tokenError;
    const std::vector<std::string> t = tokens(line, tokenError);
    if (!tokenError.empty()) return fail(tokenError);
    if (t.empty()) continue;
    const char* usage = drums ? "expected KEY[-KEY] PATCH [PLAYED-KEY] (keys 0 to 127, PATCH a number, a \"name\" or none)"
                              : "expected PROGRAM[-PROGRAM] PATCH (programs 1 to 128, PATCH a number or a \"name\")";
    if (t.size() < 2 || t.size() > (drums ? 3u : 2u)) return fail(usage);
    int from = 0, to = 0;
    if (!range(t[0], drums ? 0 : 1, drums ? 127 : 128, from, to))
      return fail((drums ? "bad key '" : "bad program '") + t[0] + "': " + usage);
    // The word none is accepted for drums only and silences the key. In a program map it goes to
    // bankPatch and fails like an unknown patch.
    int patch = drums && t[1] == "none" ? -1 : bankPatch(t[1], bank);
    if (patch == -2)
      return fail("the bank has no patch " + t[1] + " (it holds " + std::to_string(bank.patches.size()) + ")");
    // -1 stands for no played key given, in which case each key sounds at its own number.
    int played = -1;
    if (t.size() == 3 && !number(t[2], 0, 127, played)) return fail("bad played key '" + t[2] + "': " + usage);
    // With a played key, the whole range lands on it: "60-61 21 65" plays both keys at 65, while
    // "60-61 21" plays 60 at 60 and 61 at 61.
    for (int k = from; k <= to; ++k) {
      if (drums) {
        maps.drum[k] = {patch, uint8_t(played >= 0 ? played : k), lineNo};
      } else {
        // Map files count programs from 1 and the array from 0, so "1-8 3" fills entries 0 to 7.
        maps.program[k - 1] = patch;
        // Lines count from 1, so a nonzero value tells gmPrepare that the entry came from the map
        // file and which line to name.
        maps.programLine[k - 1] = lineNo;
      }
    }
  }
  (drums ? maps.drumFile : maps.programFile) = fileName;
  return true;
}

}  // namespace

// A number out of range gives an empty string, not null, so the result can go straight into a
// message.
const char* gmProgramName(int program) { return program >= 0 && program < 128 ? programNames[program] : ""; }

// Keys without a row in the table give an empty string; gmPrepare tests for that before adding a
// space and the name.
const char* gmDrumName(int key) {
  for (const DrumDefault& d : drumDefaults)
    if (d.key == key) return d.name;
  return "";
}

// The starting point that map files then change entry by entry.
GmMaps gmDefaultMaps() {
  GmMaps m;
  for (int p = 0; p < 128; ++p) {
    // Eight programs share a patch: entry 33, Finger Bass, gives 33 / 8 = 4, as do the other
    // basses from 32 to 39.
    m.program[p] = p / 8;  // the family's patch
    // 0 marks a default, which reports as "the family's sound" instead of a file and line.
    m.programLine[p] = 0;
  }
  for (const DrumDefault& d : drumDefaults) m.drum[d.key] = {d.patch, uint8_t(d.played), 0};
  return m;
}

bool gmReadProgramMap(const std::string& text, const std::string& fileName, const SongData& bank, GmMaps& maps,
                      std::string& error) {
  return readMap(text, fileName, bank, false, maps, error);
}

bool gmReadDrumMap(const std::string& text, const std::string& fileName, const SongData& bank, GmMaps& maps,
                   std::string& error) {
  return readMap(text, fileName, bank, true, maps, error);
}

// Looks for signs that the file means General MIDI programs and not this bank's patches. A General
// MIDI switch-on message or a program beyond the bank settles it at once; the drum test needs the
// whole file and so comes last.
bool gmFileIs(const MidiFile& file, size_t bankPatches) {
  bool drumNotes = false, drumProgram = false;
  for (const MidiTrack& t : file.tracks)
    for (const MidiEvent& e : t.events) {
      if (e.kind == MidiKind::sysex) {
        // Universal non-real-time, any device, General MIDI 1 or 2 on.
        const std::string& d = e.data;
        if (d.size() >= 4 && uint8_t(d[0]) == 0x7E && d[2] == 0x09 && (d[3] == 0x01 || d[3] == 0x03)) return true;
        continue;
      }
      if (e.kind != MidiKind::channel) continue;
      const int kind = e.status & 0xF0, ch = e.status & 0x0F;
      // With a bank of 8 patches, a program byte of 8 or more cannot name one of them, on whatever
      // channel it comes.
      if (kind == 0xC0 && e.d1 >= bankPatches) return true;
      if (ch == drumChannel && kind == 0xC0) drumProgram = true;
      // A note-on with velocity 0 is a note-off in MIDI and does not count as a drum note.
      if (ch == drumChannel && kind == 0x90 && e.d2 > 0) drumNotes = true;
    }
  // Drum notes without a program change on that channel rely on the General MIDI rule that channel
  // 10 is drums. A program change there suggests the file picks a patch itself.
  return drumNotes && !drumProgram;
}

// Rewrites the file's events in place so that its program numbers become bank patches, and
// describes each choice in report. It surveys all channels first, since the melodic pass needs the
// first notes and the drum pass needs to know which channels are unused. Run it once per file: a
// second run would map the patch numbers again as if they were programs.
void gmPrepare(MidiFile& file, const GmMaps& maps, const SongData& bank, std::string& report) {
  auto line = [&](const std::string& s) { report += s + "\n"; };
  auto exists = [&](int p) { return p >= 0 && size_t(p) < bank.patches.size() && bank.patches[size_t(p)].defined; };
  auto channelText = [](int c) {
    return "MIDI channel " + std::to_string(c + 1) + " (song channel " + std::to_string(c) + ")";
  };

  // What each channel holds, and the track name it first appears under.
  bool used[16] = {}, notes[16] = {};
  // The largest value stands for no note yet, so a note at an ordinary tick replaces it.
  uint32_t firstNote[16];
  std::fill(std::begin(firstNote), std::end(firstNote), 0xFFFFFFFFu);
  int firstTrack[16];
  std::fill(std::begin(firstTrack), std::end(firstTrack), -1);
  std::vector<std::string> trackNames(file.tracks.size());
  std::string channelName[16];
  for (size_t t = 0; t < file.tracks.size(); ++t)
    for (const MidiEvent& e : file.tracks[t].events) {
      if (e.kind == MidiKind::meta && e.metaType == metaTrackName && trackNames[t].empty()) trackNames[t] = e.data;
      if (e.kind != MidiKind::channel) continue;
      const int ch = e.status & 0x0F;
      used[ch] = true;
      // Takes the name the track has shown so far. If that is still empty, a later event, perhaps
      // in another track, can supply one.
      if (channelName[ch].empty()) channelName[ch] = trackNames[t];
      if ((e.status & 0xF0) == 0x90 && e.d2 > 0) {
        notes[ch] = true;
        // Tracks are read one after another, so the first note met need not be the earliest. On
        // equal ticks the earlier track keeps the place.
        if (e.tick < firstNote[ch]) {
          firstNote[ch] = e.tick;
          firstTrack[ch] = int(t);
        }
      }
    }
  auto named = [&](int c) { return channelText(c) + (channelName[c].empty() ? "" : " \"" + channelName[c] + "\""); };
  // Gives the patch for a program and, in why, the reason shown in the report. An entry that names
  // no defined patch of the bank becomes patch 0, and why says so.
  auto mapped = [&](int program, std::string& why) {
    int p = maps.program[program];
    why = maps.programLine[program] ? maps.programFile + ":" + std::to_string(maps.programLine[program])
                                    : "the family's sound";
    if (!exists(p)) {
      why += "; " + (p < 0 ? std::string("no patch in the map") : "the bank has no patch " + std::to_string(p)) +
             ", falls back to patch 0";
      p = 0;
    }
    return p;
  };

  // Melodic channels: program changes to the mapped patches, General MIDI's piano where none
  // comes before the first note.
  for (int c = 0; c < 16; ++c) {
    // Only melodic channels that sound get a mapping and a report line; the drum channel has its
    // own pass below.
    if (c == drumChannel || !notes[c]) continue;
    std::vector<std::string> said;
    uint32_t firstProgram = 0xFFFFFFFFu;
    for (MidiTrack& t : file.tracks)
      for (MidiEvent& e : t.events) {
        if (e.kind != MidiKind::channel || e.status != (0xC0 | c)) continue;
        firstProgram = std::min(firstProgram, e.tick);
        std::string why;
        const int program = e.d1 & 0x7F;
        const int p = mapped(program, why);
        const std::string s = "program " + std::to_string(program + 1) + " " + gmProgramName(program) + " -> " +
                              patchText(bank, p) + " (" + why + ")";
        // A program chosen many times over is reported once, in the order of first appearance.
        if (std::find(said.begin(), said.end(), s) == said.end()) said.push_back(s);
        // Overwrites the program with the patch after the text has been built from the old value.
        // The default program change is inserted after this loop, so it is not mapped a second
        // time.
        e.d1 = uint8_t(p);
      }
    // A program change on the same tick as the first note is in time. With the first note at 480
    // and the first change at 960, or none at all, the default is added.
    if (firstProgram > firstNote[c]) {
      std::string why;
      const int p = mapped(0, why);
      auto& events = file.tracks[size_t(firstTrack[c])].events;
      // It goes to the front of the track holding the first note, at tick 0, so it precedes that
      // note without upsetting the tick order.
      events.insert(events.begin(), midiChannelEvent(0, uint8_t(0xC0 | c), uint8_t(p), 0));
      said.insert(said.begin(), "no program change before its first note: General MIDI's default, program 1 " +
                                    std::string(gmProgramName(0)) + " -> " + patchText(bank, p) + " (" + why + ")");
    }
    // said has an entry here: either the channel has a program change, or firstProgram kept its
    // largest value and the default was added.
    line(named(c) + ": " + said[0]);
    for (size_t i = 1; i < said.size(); ++i) line("  then " + said[i]);
  }
  // Without drum notes there is nothing to spread out, and the drum channel's other events stay as
  // they are.
  if (!notes[drumChannel]) return;

  // Drums: each key to its patch and played key; every patch a channel of its own.
  struct Piece {
    // One drum patch in use, with the file's keys that lead to it in order of first appearance. A
    // channel of -1 means not assigned yet, and a sharesWith of -1 means the channel is its own.
    int patch;
    std::vector<int> keys;
    uint64_t count = 0;
    int channel = -1;
    int sharesWith = -1;  // patch whose channel it falls back to
  };
  // A map keeps its elements in place, so the pointers taken into order stay valid. It also lists
  // patches by number, which decides ties in the stable sort below.
  std::map<int, Piece> pieces;
  std::map<int, uint64_t> unmapped;
  uint64_t kitPrograms = 0;
  for (const MidiTrack& t : file.tracks)
    for (const MidiEvent& e : t.events) {
      if (e.kind != MidiKind::channel || (e.status & 0x0F) != drumChannel) continue;
      const int kind = e.status & 0xF0;
      // Only counted here for the report; the events are dropped when the notes are moved.
      if (kind == 0xC0) ++kitPrograms;
      if (kind != 0x90 || e.d2 == 0) continue;
      const GmMaps::Drum& d = maps.drum[e.d1 & 0x7F];
      // Keys mapped to none, or to a patch the bank does not define, are counted for the report
      // and get no piece, which later drops their notes.
      if (!exists(d.patch)) {
        ++unmapped[e.d1 & 0x7F];
        continue;
      }
      // emplace leaves an existing piece alone, so the starting values apply just to the first
      // note of a patch.
      Piece& p = pieces.emplace(d.patch, Piece{d.patch, {}, 0, -1, -1}).first->second;
      if (std::find(p.keys.begin(), p.keys.end(), e.d1 & 0x7F) == p.keys.end()) p.keys.push_back(e.d1 & 0x7F);
      ++p.count;
    }
  // The kick's piece (key 36's, else 35's) keeps channel 10, the others by how much they play.
  std::vector<Piece*> order;
  for (auto& [patch, p] : pieces) order.push_back(&p);
  // The lead is chosen from the map, not from the notes. If its patch is not played in this file,
  // no piece matches and the busiest one comes first.
  const int lead = exists(maps.drum[36].patch) ? maps.drum[36].patch : maps.drum[35].patch;
  std::stable_sort(order.begin(), order.end(), [&](const Piece* a, const Piece* b) {
    if ((a->patch == lead) != (b->patch == lead)) return a->patch == lead;
    return a->count > b->count;
  });
  std::vector<int> free;
  // The order is the order of preference, and the drum channel is left out because the first piece
  // takes it. A channel with any channel event at all counts as used, even if it has no notes, so
  // its controllers do not reach the drums.
  for (int c : {10, 11, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 15})
    if (!used[c]) free.push_back(c);
  size_t nextFree = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    // Channels go out in sorted order, so when they run out it is the least played pieces that
    // have to share.
    if (i == 0) order[i]->channel = drumChannel;
    else if (nextFree < free.size()) order[i]->channel = free[nextFree++];
  }
  for (Piece* p : order) {
    if (p->channel >= 0) continue;
    // No channel left: the nearest patch number that has one (a tom for the hand drums, a hat
    // for the cymbals in the GM bank).
    const Piece* best = nullptr;
    // Finds the smallest distance in patch numbers, the lower patch on a tie. With channels held
    // by 16 and 19, patch 21 joins 19, at distance 2 against 5. The first piece has a channel, so
    // best is set.
    for (const Piece* q : order)
      if (q->channel >= 0 && (!best || std::abs(q->patch - p->patch) < std::abs(best->patch - p->patch) ||
                              (std::abs(q->patch - p->patch) == std::abs(best->patch - p->patch) && q->patch < best->patch)))
        best = q;
    p->channel = best->channel;
    p->sharesWith = best->patch;
  }

  // Move the notes; channel 10's controllers 1 to 7 and bend reach every drum channel.
  std::map<int, MidiTrack> pieceTracks;  // by channel, for channels other than 10
  // Owners come before sharers in order, so the track's name and program are those of the patch
  // that owns the channel, and a sharer adds no second track. Pieces on the drum channel stay in
  // their original tracks.
  for (const Piece* p : order)
    if (p->channel != drumChannel && !pieceTracks.count(p->channel)) {
      MidiTrack t;
      const std::string base = channelName[drumChannel].empty() ? "Drums" : channelName[drumChannel];
      t.events.push_back(midiMetaEvent(0, metaTrackName, base + ": " + bank.patches[size_t(p->patch)].name));
      t.events.push_back(midiChannelEvent(0, uint8_t(0xC0 | p->channel), uint8_t(p->patch), 0));
      pieceTracks[p->channel] = std::move(t);
    }
  // Collects the latest end of any track, so that the new drum tracks run to the end of the file.
  uint32_t end = 0;
  for (MidiTrack& t : file.tracks) {
    end = std::max(end, t.endTick);
    std::vector<MidiEvent> kept;
    kept.reserve(t.events.size());
    for (MidiEvent& e : t.events) {
      if (e.kind != MidiKind::channel || (e.status & 0x0F) != drumChannel) {
        kept.push_back(std::move(e));
        continue;
      }
      const int kind = e.status & 0xF0;
      // Drum kit changes are dropped, since their numbers would be taken for bank patches; the
      // lead patch is set by an event inserted further down.
      if (kind == 0xC0) continue;
      // Note-on, note-off and key pressure go through the same map, so the end of a note lands on
      // the channel and key where it began. With the default map, key 42 becomes key 48 for all
      // three.
      if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
        const GmMaps::Drum& d = maps.drum[e.d1 & 0x7F];
        const auto piece = pieces.find(d.patch);
        if (piece == pieces.end()) continue;  // unmapped, or an end of a note never started
        const Piece& p = piece->second;
        e.d1 = d.key;
        if (p.channel == drumChannel) {
          kept.push_back(std::move(e));
        } else {
          // Keeps the kind and swaps the channel: a note-on, 0x90, for channel 10 counted from 0
          // becomes 0x9A.
          e.status = uint8_t(kind | p.channel);
          pieceTracks[p.channel].events.push_back(std::move(e));
        }
        continue;
      }
      // The copies keep their tick and value and carry the new channel; the original stays on the
      // drum channel. pieceTracks is keyed by channel, so pieces that share one get a single copy.
      // Other controllers remain on the drum channel alone.
      if ((kind == 0xB0 && e.d1 >= 1 && e.d1 <= 7) || kind == 0xE0)
        for (auto& [c, pt] : pieceTracks) pt.events.push_back(midiChannelEvent(e.tick, uint8_t(kind | c), e.d1, e.d2));
      kept.push_back(std::move(e));
    }
    // Swapped in only after the loop, because the events of the old list have been moved from and
    // the loop was still walking it.
    t.events = std::move(kept);
  }
  // order is empty when the map plays none of the drum notes; patch 0 then fills in for events
  // left on the channel.
  const int leadPatch = order.empty() ? 0 : order[0]->patch;
  for (MidiTrack& t : file.tracks) {
    bool holds = false;
    for (const MidiEvent& e : t.events)
      if (e.kind == MidiKind::channel && (e.status & 0x0F) == drumChannel) holds = true;
    if (holds) {
      // Takes the place of the dropped kit changes. One event serves the whole channel, so the
      // first track that still holds drum channel events gets it, at the front and at tick 0, and
      // the search ends.
      t.events.insert(t.events.begin(), midiChannelEvent(0, uint8_t(0xC0 | drumChannel), uint8_t(leadPatch), 0));
      break;
    }
  }
  for (auto& [c, t] : pieceTracks) {
    // Events were gathered track by track, so their ticks can jump back. A stable sort restores
    // the order and keeps events on the same tick as they came: the name and the program change,
    // put in first at tick 0, stay ahead of the notes.
    std::stable_sort(t.events.begin(), t.events.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    t.endTick = end;
    file.tracks.push_back(std::move(t));
  }

  line(named(drumChannel) + ": drums, each patch on a song channel of its own" +
       (maps.drumFile.empty() ? " (the default drum map)" : " (drum map " + maps.drumFile + ")"));
  // One line per patch, in the order the channels were given out, listing the file's own keys and
  // not the played ones.
  for (const Piece* p : order) {
    std::string keys;
    for (int k : p->keys) keys += (keys.empty() ? "" : ", ") + std::to_string(k) + " " + gmDrumName(k);
    std::string where = "song channel " + std::to_string(p->channel);
    if (p->sharesWith >= 0)
      where += ", shared with " + patchText(bank, p->sharesWith) + " (no free channel left: played by that patch)";
    else if (p->channel != drumChannel)
      where += " (free in the file; MIDI channel " + std::to_string(p->channel + 1) + ")";
    line("  " + patchText(bank, p->patch) + " on " + where + ": keys " + keys + " (" + std::to_string(p->count) +
         (p->count == 1 ? " note)" : " notes)"));
  }
  // Notes that were dropped are named in the report, with their count, so a silent drum can be
  // traced to the map.
  for (const auto& [key, n] : unmapped)
    line("  left out: " + std::to_string(n) + " notes of key " + std::to_string(key) +
         (*gmDrumName(key) ? std::string(" ") + gmDrumName(key) : std::string()) + ", which the drum map does not play");
  if (kitPrograms)
    line("  ignored: " + std::to_string(kitPrograms) + " program change" + (kitPrograms == 1 ? "" : "s") +
         " choosing a drum kit (the kit is the drum map's)");
}

// The bank's text is parsed on each call; the file name passed along is the label for error
// messages.
bool gmLoadBank(SongData& bank, std::string& error) { return songParseBank(gmBankText, "gm_bank.song", bank, error); }

// Picks the bank, maps General MIDI onto it where that applies, imports and, if asked, fits the
// levels. report is cleared at the start and filled only at the end, so a failure leaves it empty.
bool songCompileMidiChoice(const std::string& path, const MidiBankChoice& choice, const MidiImportOptions& options,
                           SongData& song, std::vector<uint8_t>& image, std::string& report, std::string& error) {
  report.clear();
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, bytes, error)) return false;
  MidiFile file;
  if (!midiRead(bytes, file, error)) {
    error = path + ": " + error;
    return false;
  }
  SongData bank;
  bool gm = choice.forceGm;
  std::string bankName = choice.bankPath;
  if (bankName.empty()) {
    // The default bank is loaded even if the General MIDI bank then replaces it, because gmFileIs
    // compares the file's programs with its patch count.
    if (!choice.defaultBank.empty() ? !songLoadBank(choice.defaultBank, bank, error)
                                    : !songDecodeImage(choice.defaultImage, choice.defaultImageSize, bank, error))
      return false;
    bankName = choice.defaultBank.empty() ? "the built-in song's patches" : choice.defaultBank;
    // The file is examined only when no bank was named. With a named bank its programs are taken
    // as that bank's patches unless forceGm is set, and forceGm then maps onto the named bank.
    if (gm || gmFileIs(file, bank.patches.size())) {
      gm = true;
      bankName = "the General MIDI bank (data/gm_bank.song)";
      if (!gmLoadBank(bank, error)) return false;
    }
  } else if (!songLoadBank(choice.bankPath, bank, error)) {
    return false;
  }
  std::string gmReport;
  if (gm) {
    GmMaps maps = gmDefaultMaps();
    // Programs first, then drums, both laid over the defaults. The bank has to be settled by now,
    // since a map's patch names and numbers are looked up in it.
    for (int pass = 0; pass < 2; ++pass) {
      const std::string& mapPath = pass == 0 ? choice.programMap : choice.drumMap;
      if (mapPath.empty()) continue;
      std::vector<uint8_t> text;
      if (!readFileBytes(mapPath, text, error)) return false;
      const std::string t(text.begin(), text.end());
      if (!(pass == 0 ? gmReadProgramMap(t, mapPath, bank, maps, error) : gmReadDrumMap(t, mapPath, bank, maps, error)))
        return false;
    }
    // Has to come before the import, which then finds patch numbers where the file had General
    // MIDI programs.
    gmPrepare(file, maps, bank, gmReport);
  } else if (!choice.programMap.empty() || !choice.drumMap.empty()) {
    // Maps given for a file not handled as General MIDI are an error, so they are not silently
    // ignored.
    error = path + ": a program or drum map applies to a General MIDI file (add --gm to take this one as one)";
    return false;
  }
  std::string importReport, levelReport;
  if (!songImportMidi(path, file, bank, options, song, image, importReport, error)) return false;
  // Runs after the import because it works on the finished song and image, and for General MIDI
  // files only.
  if (gm && choice.fitLevels) {
    SongLoudness loudness;
    if (!songFitLevels(song, image, 44100, loudness, levelReport, error)) {
      error = path + ": " + error;
      return false;
    }
  }
  // Puts the parts in the order of the work: the bank, the mapping, the import, the levels. Parts
  // that did not run are empty and add nothing.
  report = "bank: " + bankName + "\n" + gmReport + importReport + levelReport;
  return true;
}

}  // namespace copper
