// The songs the plugin tests play, with the float export to hold the plugin's samples against.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/builtin_song.h"
#include "lv2_host.h"
#include "player/song_player.h"
#include "player/wave_export.h"
#include "song_midi.h"

namespace copper::lv2test {

struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/copper-lv2-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The float export of a song, as copper-render --format f32 writes it: interleaved samples.
inline std::vector<float> exportFloat(const uint8_t* image, uint32_t rate) {
  TempDir dir;
  const std::string file = dir.path + "/song.wav";
  std::unique_ptr<SongPlayer> player(new SongPlayer());
  if (!playerOpen(player.get(), image, rate)) return {};
  WaveExportOptions options;
  options.format = WaveFormat::f32;
  WaveExportResult result;
  if (!waveExport(player.get(), file.c_str(), options, &result)) return {};
  const std::vector<uint8_t> bytes = readBytes(file);
  std::vector<float> samples((bytes.size() - floatWaveHeaderBytes) / 4);
  std::memcpy(samples.data(), bytes.data() + floatWaveHeaderBytes, samples.size() * 4);
  return samples;
}

// Index of the first stereo frame where the plugin's output differs, or -1.
inline int64_t firstDifference(const std::vector<float>& interleaved, const PluginRun& run) {
  const size_t frames = interleaved.size() / 2;
  if (run.left.size() != frames) return 0;
  for (size_t i = 0; i < frames; i++) {
    if (std::memcmp(&interleaved[2 * i], &run.left[i], 4) || std::memcmp(&interleaved[2 * i + 1], &run.right[i], 4)) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

struct BuiltinSong {
  SongMidi midi = songMidi(builtinSong, 44100);
  std::vector<float> reference = exportFloat(builtinSong, 44100);
};
inline const BuiltinSong& builtin() {
  static const BuiltinSong song;
  return song;
}

// The example song, loaded by the plugin from its source and from its image, against the
// float export of the image the build compiled.
struct ExampleSong {
  std::vector<uint8_t> image = readBytes(COPPER_EXAMPLE_IMAGE);
  SongMidi midi;
  std::vector<float> reference;
  ExampleSong() {
    if (image.empty()) return;
    midi = songMidi(image.data(), 48000);
    reference = exportFloat(image.data(), 48000);
  }
};

// What a host keeps of the plugin's state, and hands back.
struct StateStore {
  struct Value {
    std::vector<uint8_t> bytes;
    uint32_t type, flags;
  };
  std::map<uint32_t, Value> values;
  static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                uint32_t flags) {
    const auto* b = static_cast<const uint8_t*>(value);
    static_cast<StateStore*>(h)->values[key] = {std::vector<uint8_t>(b, b + size), type, flags};
    return LV2_STATE_SUCCESS;
  }
  static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
    auto& v = static_cast<StateStore*>(h)->values;
    auto it = v.find(key);
    if (it == v.end()) return nullptr;
    *size = it->second.bytes.size();
    *type = it->second.type;
    *flags = it->second.flags;
    return it->second.bytes.data();
  }
};

inline const LV2_State_Interface* stateOf(PluginRun& run) {
  return static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(run.instance, LV2_STATE__interface));
}

}  // namespace copper::lv2test
