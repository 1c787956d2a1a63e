// Key press to first sound in the patch editor's engine. BM_EditorKeyToSound runs the engine on
// the sound device as the editor opens it (SDL; the dummy driver where the machine has none, which
// paces its callbacks as a device does): each iteration posts a note on from silence, as the
// key handler does, and times it to the end of the device callback whose buffer first carries
// sound, the moment the samples leave the program. BM_EditorBuffer is the render cost of one
// buffer with the lead sounding.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>
#include "data/builtin_song.h"
#include "editor/bank_doc.h"
#include "editor/engine.h"

namespace {

constexpr int lead = 3;

copper::BankDoc builtin() {
  copper::BankDoc doc;
  std::string error;
  copper::docOpenImage(doc, copper::builtinSong, copper::builtinSongSize, error);
  return doc;
}

void BM_EditorKeyToSound(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
  const copper::BankDoc doc = builtin();
  copper::Engine engine;
  if (!copper::engineOpen(&engine, doc.patches, doc.master.data(), static_cast<int>(state.range(0)))) {
    state.SkipWithError(engine.error.c_str());
    copper::engineClose(&engine);
    return;
  }
  const int channel = copper::docChannelOf(doc, lead);
  copper::enginePostMidi(&engine, static_cast<uint8_t>(0xC0 | channel), lead, 0);
  // No reverb or echo sends: their tails would keep the output from falling silent between keys.
  copper::enginePostByte(&engine, lead, 64, 0);
  copper::enginePostByte(&engine, lead, 65, 0);
  auto waitFor = [&](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  };
  std::vector<double> ms;
  for (auto _ : state) {
    // From silence: all sound off, then two quiet buffers.
    copper::enginePostPanic(&engine);
    const uint64_t seen = engine.buffersPlayed.load();
    if (!waitFor([&] { return engine.lastSilent.load() && engine.buffersPlayed.load() >= seen + 3; })) {
      state.SkipWithError("the output did not fall silent (or the device stopped)");
      break;
    }
    // A key lands at any moment of a buffer.
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 3000));
    engine.lastLatencyNs.store(-1);
    copper::enginePostMidi(&engine, static_cast<uint8_t>(0x90 | channel), 60, 100);
    if (!waitFor([&] { return engine.lastLatencyNs.load() >= 0; })) {
      state.SkipWithError("the note was not heard");
      break;
    }
    const double took = engine.lastLatencyNs.load() / 1e9;
    ms.push_back(took * 1e3);
    state.SetIterationTime(took);
    copper::enginePostMidi(&engine, static_cast<uint8_t>(0x80 | channel), 60, 0);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["bufferMs"] = 1000.0 * static_cast<double>(engine.bufferFrames) / 44100.0;
    state.counters["medianMs"] = ms[ms.size() / 2];
    state.counters["worstMs"] = ms.back();
  }
  state.SetLabel(engine.deviceName);
  copper::engineClose(&engine);
}
BENCHMARK(BM_EditorKeyToSound)->Arg(64)->Arg(128)->Arg(256)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_EditorBuffer(benchmark::State& state) {
  const copper::BankDoc doc = builtin();
  copper::Engine engine;
  const int frames = static_cast<int>(state.range(0));
  copper::engineInit(&engine, doc.patches, doc.master.data(), frames);
  const int channel = copper::docChannelOf(doc, lead);
  copper::enginePostMidi(&engine, static_cast<uint8_t>(0xC0 | channel), lead, 0);
  copper::enginePostMidi(&engine, static_cast<uint8_t>(0x90 | channel), 60, 100);
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  int step = 0;
  for (auto _ : state) {
    // An edit in every buffer, as a knob being turned sends them.
    copper::enginePostByte(&engine, lead, 21, 40 + (step++ % 60));
    copper::engineRender(&engine, out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realTimeShare"] = benchmark::Counter(
      static_cast<double>(frames) / 44100.0 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  copper::engineClose(&engine);
}
BENCHMARK(BM_EditorBuffer)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
