// Import of a MIDI file of about 1 MB: reading, mapping over a bank and encoding the image.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "compiler/midi.h"
#include "compiler/midi_import.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {
namespace {

// Sixteen tracks of sixteenth notes with chords, and a controller curve every 6 ticks.
std::vector<uint8_t> bigFile(int bars) {
  MidiFile f;
  // At 96 ticks per beat the 384 ticks of a bar are four beats, and 24 ticks are one sixteenth.
  f.division = 96;
  f.tracks.resize(17);
  f.tracks[0].events.push_back(midiMetaEvent(0, metaTempo, std::string("\x07\xA1\x20", 3)));
  for (int ch = 0; ch < 16; ++ch) {
    MidiTrack& t = f.tracks[size_t(ch + 1)];
    t.events.push_back(midiChannelEvent(0, uint8_t(0xC0 | ch), 0, 0));
    for (uint32_t tick = 0; tick < uint32_t(bars) * 384; tick += 6) {
      // A chord starts on each multiple of 24 and ends 18 ticks later. Both ticks give the same
      // tick / 24, so the end names the same keys: ticks 48 and 66 both give 2.
      if (tick % 24 == 0)
        for (int k = 0; k < 3; ++k) t.events.push_back(midiChannelEvent(tick, uint8_t(0x90 | ch), uint8_t(40 + ch + 4 * k + tick / 24 % 12), 90));
      if (tick % 24 == 18)
        for (int k = 0; k < 3; ++k) t.events.push_back(midiChannelEvent(tick, uint8_t(0x80 | ch), uint8_t(40 + ch + 4 * k + tick / 24 % 12), 64));
      t.events.push_back(midiChannelEvent(tick, uint8_t(0xB0 | ch), 1, uint8_t(tick / 6 % 128)));
    }
  }
  return midiWrite(f);
}

void BM_MidiImport1MB(benchmark::State& state) {
  // 100 bars make 6400 controller events and 9600 note events per channel, about 256,000 events
  // over the sixteen. The file and the bank are built once, outside the timed loop.
  const std::vector<uint8_t> bytes = bigFile(100);
  SongData bank;
  std::string error;
  if (!songParseSource("ticksPerBeat 96\nendTick 2:1\npatch 0\n  voiceLimit 8\nend\n", "bank.song", bank, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    // Fresh outputs in each pass keep one import from reusing the storage of the last, so their
    // allocation is part of the measured time.
    MidiFile file;
    SongData song;
    std::vector<uint8_t> image;
    std::string report;
    if (!midiRead(bytes, file, error) || !midiImport(file, bank, {}, song, report, error) ||
        !songEncode(song, image, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["file_bytes"] = double(bytes.size());
  // Throughput counts bytes of MIDI input, not of the encoded image.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MidiImport1MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace copper
