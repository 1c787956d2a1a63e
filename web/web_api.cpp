// The module's entry points for the page's worker: load a song (the built-in one, or a source,
// image or MIDI file the page wrote into the module's file system), play it in blocks converted
// as the sound device converts them, and export it with the program's own wave export.
#include <emscripten/emscripten.h>
#include <cstdint>
#include <string>
#include <vector>
#include "player/pcm16.h"
#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "player/song_container.h"
#include "player/song_player.h"
#include "player/wave_export.h"
#include "common/version.h"

using namespace copper;

namespace {

constexpr uint32_t pageRate = 44100;
constexpr uint32_t maxBlock = 8192;

SongPlayer player;
std::vector<uint8_t> loaded;  // empty: the built-in song
std::string message;
float floats[2 * maxBlock];
int16_t shorts[2 * maxBlock];

const uint8_t* currentImage() { return loaded.empty() ? builtinSong : loaded.data(); }

}  // namespace

// The page's worker is told each step of an export's progress bar.
EM_JS(void, webReportProgress, (float fraction), { if (Module.onProgress) Module.onProgress(fraction); });

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* webMessage() { return message.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* webVersion() { return copperVersion(); }

// songPath empty: the built-in song. A MIDI file plays over the patches of bankPath, or of the
// built-in song when that is empty. False with the compiler's or validator's message.
EMSCRIPTEN_KEEPALIVE int webLoad(const char* songPath, const char* bankPath) {
  message.clear();
  std::vector<uint8_t> image;
  const std::string path = songPath;
  if (!path.empty()) {
    SongLoadOptions options;
    options.bankPath = bankPath;
    options.bankImage = builtinSong;
    options.bankImageSize = builtinSongSize;
    std::string report;
    if (!songLoad(path, options, image, report, message)) return 0;
    message = report;
  }
  // The player reads the image in place; it is opened again on the new bytes at once, and on
  // the previous song's when it refuses them.
  playerStop(&player, 0);
  std::vector<uint8_t> previous = std::move(loaded);
  loaded = std::move(image);
  if (!playerOpen(&player, currentImage(), pageRate)) {
    message = path + ": the player rejects this song";
    loaded = std::move(previous);
    playerOpen(&player, currentImage(), pageRate);
    return 0;
  }
  return 1;
}

EMSCRIPTEN_KEEPALIVE uint32_t webLengthMs() { return player.lengthMs; }
EMSCRIPTEN_KEEPALIVE uint32_t webLengthFrames() { return player.lengthFrames; }
EMSCRIPTEN_KEEPALIVE void webPlay() { playerPlay(&player, 0); }
EMSCRIPTEN_KEEPALIVE void webStop() { playerStop(&player, 0); }
EMSCRIPTEN_KEEPALIVE int webIsPlaying() { return playerIsPlaying(&player) ? 1 : 0; }

// Renders frames (at most maxBlock) of the playing song as the device would get them, 16-bit
// with Play's gain; returns where the samples are.
EMSCRIPTEN_KEEPALIVE int16_t* webRender(uint32_t frames) {
  if (frames > maxBlock) frames = maxBlock;
  playerRender(&player, floats, frames);
  audioConvert(floats, shorts, 2 * frames, playGain * 32768.0f);
  return shorts;
}

EMSCRIPTEN_KEEPALIVE int webMaxBlock() { return maxBlock; }

// The export of the window's Render Wave (float: 32-bit float samples) into fileName; the player
// is stopped afterwards. False with the export's message.
EMSCRIPTEN_KEEPALIVE int webExport(const char* fileName, int asFloat) {
  WaveExportOptions options;
  options.format = asFloat ? WaveFormat::f32 : WaveFormat::s16;
  options.progress = [](float fraction) {
    webReportProgress(fraction);
    return 0;
  };
  WaveExportResult result;
  const bool ok = waveExport(&player, fileName, options, &result);
  playerStop(&player, 0);
  message = ok ? std::string() : result.message;
  return ok ? 1 : 0;
}

}  // extern "C"
