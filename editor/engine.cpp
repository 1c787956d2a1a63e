// The editor's audio engine on SDL2: messages in a ring, rendered before each short buffer.
#include "editor/engine.h"
#include <SDL.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include "player/pcm16.h"
#include "player/song_player.h"
#include "synth/synth.h"

namespace copper {

namespace {

// Carries notes, bank edits and passage commands from other threads to the audio thread and
// renders the result as 16-bit stereo. The enginePost functions pack a payload, and post() puts it
// in the ring behind a kind and a size; engineRender drains the ring first and then renders.
// songPlaying decides whether the keyboard's synthesizer or the song player fills a piece, and
// both work on the same live bank. A song has to be set before engineInit runs, because the player
// is created there.
enum MsgKind : uint8_t { msgMidi = 1, msgByte, msgRoutes, msgPatch, msgMute, msgPanic, msgPassage, msgPassageStop };

// The mask stands in for a modulo, which works only while engineRingBytes is a power of two.
constexpr uint32_t ringMask = engineRingBytes - 1;
constexpr uint32_t headerBytes = 3;  // kind, payload size (two bytes)

// Appends one message whole or not at all. The lock makes several posting threads act as the
// ring's single writer; the audio thread never takes it.
bool post(Engine* e, MsgKind kind, const uint8_t* payload, uint32_t size) {
  std::lock_guard<std::mutex> hold(e->postLock);
  const uint32_t head = e->ring.head.load(std::memory_order_relaxed);
  const uint32_t tail = e->ring.tail.load(std::memory_order_acquire);
  // head and tail run freely and wrap at 2^32, so head - tail is the number of bytes in use even
  // after a wrap. A MIDI message has 11 payload bytes and needs 3 + 11 + 1 = 15 free; one byte is
  // left over.
  if (engineRingBytes - (head - tail) < headerBytes + size + 1) return false;
  const uint8_t header[headerBytes] = {kind, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
  for (uint32_t i = 0; i < headerBytes; i++) e->ring.bytes[(head + i) & ringMask] = header[i];
  for (uint32_t i = 0; i < size; i++) e->ring.bytes[(head + headerBytes + i) & ringMask] = payload[i];
  // The release store comes after the bytes are written: a drain that sees the new head also sees
  // the whole message.
  e->ring.head.store(head + headerBytes + size, std::memory_order_release);
  return true;
}

void copyOut(const Engine* e, uint32_t at, uint8_t* to, uint32_t size) {
  for (uint32_t i = 0; i < size; i++) to[i] = e->ring.bytes[(at + i) & ringMask];
}

// Reads the little-endian word enginePostMute writes. The top byte is widened before its shift,
// since 0x80 << 24 does not fit a signed int.
uint32_t readWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Sends controllers 123 (all notes off) and 120 (all sound off) on every channel. The second pair
// has no status byte of its own and relies on MIDI running status.
void soundOff(SynthInstance* synth) {
  for (int c = 0; c < channelCount; c++) {
    const uint8_t stream[6] = {static_cast<uint8_t>(0xB0 | c), 123, 0, 120, 0, eventEndMarker};
    synthProcessEvents(synth, stream, sizeof stream);
  }
}

// Starts the song player at the passage's start; its song names the live bank, so the seek and
// the passage play the edited one. The seek runs the sequencer from the song's start here, on
// the audio thread.
void startPassage(Engine* e) {
  playerPlay(e->player, e->passageStartMs);
  // The player's synthesizer needs the mute set again after each start, a loop's restart included.
  synthSetMutedChannels(&e->player->synth, e->mute);
  e->passagePlayed = 0;
  e->songPlaying.store(true);
}

// Applies every message posted so far; runs on the audio thread and allocates nothing.
void drain(Engine* e) {
  // Relaxed is enough here, as only the audio thread writes tail.
  uint32_t tail = e->ring.tail.load(std::memory_order_relaxed);
  // head is read once, so a message posted during the drain waits for the next buffer and the loop
  // has a fixed end.
  const uint32_t head = e->ring.head.load(std::memory_order_acquire);
  uint8_t payload[engineRingBytes / 16];
  while (tail != head) {
    uint8_t header[headerBytes];
    copyOut(e, tail, header, headerBytes);
    const uint32_t size = header[1] | header[2] << 8;
    copyOut(e, tail + headerBytes, payload, size < sizeof payload ? size : sizeof payload);
    // Moves by the stored size even where the copy was cut to the payload buffer, so the next
    // header is found in its place.
    tail += headerBytes + size;
    switch (header[0]) {
      case msgMidi: {
        // Program change and channel pressure own one data byte: a second would be read as
        // another message of the same kind.
        const uint8_t kind = payload[0] & 0xF0;
        const bool oneByte = kind == 0xC0 || kind == 0xD0;
        // Program change 5 on channel 0 becomes C0 05 followed by end markers, while a note on
        // keeps both its data bytes.
        const uint8_t stream[4] = {payload[0], payload[1], oneByte ? eventEndMarker : payload[2], eventEndMarker};
        // While a passage plays only its synthesizer sounds: the keys play along in it, on the
        // chosen program's channel; the rest stays with the keyboard's synthesizer.
        const bool note = kind == 0x80 || kind == 0x90;
        // songPlaying turns true only in startPassage, which is reached only with a player, so the
        // player needs no null check here.
        synthProcessEvents(note && e->songPlaying.load(std::memory_order_relaxed) ? &e->player->synth : e->synth,
                           stream, sizeof stream);
        int64_t posted;
        // The time sits at payload + 3, which need not be aligned for an int64_t, so it is copied
        // rather than read through a pointer.
        std::memcpy(&posted, payload + 3, sizeof posted);
        // A note on with velocity 0 is a note off and is not timed. Of several notes waiting for
        // sound the first keeps its time, and a note that arrives while something sounds is
        // skipped because its own start could not be told apart.
        if ((payload[0] & 0xF0) == 0x90 && payload[2] != 0 && e->pendingNoteNs == 0 && e->lastSilent)
          e->pendingNoteNs = posted;
        break;
      }
      case msgByte:
        bankSetByte(&e->bank, payload[0], payload[1], payload[2]);
        break;
      case msgRoutes:
        // The payload is the program, the route count, then three bytes a route.
        bankSetRoutes(&e->bank, payload[0], reinterpret_cast<const uint8_t(*)[3]>(payload + 2), payload[1]);
        break;
      case msgPatch:
        bankSetPatch(&e->bank, payload[0], payload + 1, size - 1);
        break;
      case msgMute:
        // Kept in the engine as well, because startPassage has to apply it again later.
        e->mute = readWord(payload);
        synthSetMutedChannels(e->synth, e->mute);
        if (e->player != nullptr) synthSetMutedChannels(&e->player->synth, e->mute);
        break;
      case msgPassage:
        if (e->player != nullptr) {
          // Same layout as enginePostPassage writes: start at 0, frame count at 4, loop flag at
          // 12.
          std::memcpy(&e->passageStartMs, payload, 4);
          std::memcpy(&e->passageFrames, payload + 4, 8);
          e->passageLoop = payload[12] != 0;
          // The keyboard's synthesizer rests through the passage and comes back silent.
          soundOff(e->synth);
          startPassage(e);
        }
        break;
      case msgPassageStop:
        if (e->player != nullptr) playerStop(e->player, 0);
        // From the next piece on, the keyboard's synthesizer is rendered again.
        e->songPlaying.store(false);
        break;
      case msgPanic:
        soundOff(e->synth);
        if (e->songPlaying.load(std::memory_order_relaxed)) soundOff(&e->player->synth);
        break;
      default:
        break;
    }
  }
  // Frees the space of all drained messages at once; the release keeps a poster from overwriting
  // bytes that are still being read.
  e->ring.tail.store(tail, std::memory_order_release);
}

// SDL gives the length in bytes, and a stereo 16-bit frame takes four: 512 bytes are 128 frames.
void callback(void* user, Uint8* stream, int len) {
  Engine* e = static_cast<Engine*>(user);
  engineRender(e, reinterpret_cast<int16_t*>(stream), len / 4);
}

}  // namespace

// Both ends of the latency measurement use this clock, which does not jump when the system time is
// set.
int64_t engineNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Builds everything engineRender needs. Must finish before a device callback can run, since
// nothing here is locked.
void engineInit(Engine* e, const std::vector<std::vector<uint8_t>>& records, const uint8_t* master,
                int bufferFrames) {
  for (auto& p : e->peak) p.store(0);
  for (auto& s : e->scope) s.store(0);
  // The bank as a song stores it, then laid out in slots with room for every edit.
  std::vector<uint8_t> compact(4 * records.size());
  // The image starts with a table of 4-byte little-endian offsets counted from its own start.
  // Records of 40 and 50 bytes give a table of 8 bytes, offsets 8 and 48, and 98 bytes in all.
  for (size_t p = 0; p < records.size(); p++) {
    const uint32_t at = static_cast<uint32_t>(compact.size());
    for (int i = 0; i < 4; i++) compact[4 * p + i] = static_cast<uint8_t>(at >> (8 * i));
    compact.insert(compact.end(), records[p].begin(), records[p].end());
  }
  e->bankBytes.assign(liveBankSize(static_cast<int>(records.size())), 0);
  e->bank = liveBankFill(e->bankBytes.data(), compact.data(), compact.size());
  // Raw storage with the type's own alignment; engineClose has to free it with the same alignment.
  e->synth = static_cast<SynthInstance*>(::operator new(synthInstanceSize(), std::align_val_t{alignof(SynthInstance)}));
  synthInit(e->synth, e->bankBytes.data(), 44100);
  synthSetMasterParams(e->synth, master);
  e->bufferFrames = bufferFrames;
  e->render = new float[2 * static_cast<size_t>(bufferFrames > 0 ? bufferFrames : 1) * 4];
  if (!e->songImage.empty()) {
    e->player = static_cast<SongPlayer*>(::operator new(sizeof(SongPlayer), std::align_val_t{alignof(SongPlayer)}));
    std::memset(static_cast<void*>(e->player), 0, sizeof(SongPlayer));
    // A song that does not open leaves player null; passage messages are then ignored and the
    // keyboard still plays.
    if (!playerOpen(e->player, e->songImage.data(), 44100)) {
      ::operator delete(e->player, std::align_val_t{alignof(SongPlayer)});
      e->player = nullptr;
    } else {
      // Shares the live bank by pointer, so bankBytes must not be reallocated while the player
      // exists.
      e->player->song.patchBankBytes = e->bank.bytes;
    }
  }
}

void engineSetSong(Engine* e, const std::vector<uint8_t>& image) { e->songImage = image; }

bool enginePostPassage(Engine* e, int32_t startMs, uint64_t frames, bool loop) {
  uint8_t payload[13];
  std::memcpy(payload, &startMs, 4);
  std::memcpy(payload + 4, &frames, 8);
  payload[12] = loop ? 1 : 0;
  return post(e, msgPassage, payload, sizeof payload);
}

bool enginePostPassageStop(Engine* e) { return post(e, msgPassageStop, nullptr, 0); }

bool engineOpen(Engine* e, const std::vector<std::vector<uint8_t>>& records, const uint8_t* master,
                int bufferFrames) {
  // Comes before the device so the callback finds a finished synthesizer and scratch buffer.
  engineInit(e, records, master, bufferFrames);

  // The program handles its own signals (an autosave before it ends): SDL takes none.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    e->error = std::string("no sound device: ") + SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(bufferFrames);
  want.callback = callback;
  want.userdata = e;
  // With no changes allowed, SDL converts for the hardware itself and the callback keeps the
  // format asked for. The device opens paused.
  e->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (e->device == 0) {
    e->error = std::string("no sound device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  e->deviceRate = have.freq;
  const char* driver = SDL_GetCurrentAudioDriver();
  e->deviceName = driver ? driver : "";
  // Started last, once the fields above are filled in.
  SDL_PauseAudioDevice(e->device, 0);
  return true;
}

// Closing the device first ends the callback, and only then is the memory it uses freed. Pointers
// and device are reset, so a second call does nothing.
void engineClose(Engine* e) {
  if (e->device != 0) {
    SDL_CloseAudioDevice(e->device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    e->device = 0;
  }
  if (e->synth != nullptr) ::operator delete(e->synth, std::align_val_t{alignof(SynthInstance)});
  e->synth = nullptr;
  delete[] e->render;
  e->render = nullptr;
  if (e->player != nullptr) ::operator delete(e->player, std::align_val_t{alignof(SongPlayer)});
  e->player = nullptr;
}

// The time is taken at posting, so the measured latency includes the wait in the ring.
bool enginePostMidi(Engine* e, uint8_t status, uint8_t a, uint8_t b) {
  uint8_t payload[3 + sizeof(int64_t)] = {status, a, b};
  const int64_t now = engineNowNs();
  std::memcpy(payload + 3, &now, sizeof now);
  return post(e, msgMidi, payload, sizeof payload);
}

// The value is clamped, so 300 becomes 255 and -5 becomes 0. Program and index keep only their low
// byte and have to be in 0 to 255 already.
bool enginePostByte(Engine* e, int program, int index, int value) {
  const uint8_t payload[3] = {static_cast<uint8_t>(program), static_cast<uint8_t>(index),
                              static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value)};
  return post(e, msgByte, payload, sizeof payload);
}

// Two routes make a payload of 2 + 2 * 3 = 8 bytes. The count is one byte, which limits a message
// to 255 routes.
bool enginePostRoutes(Engine* e, int program, const std::vector<std::array<uint8_t, 3>>& routes) {
  std::vector<uint8_t> payload = {static_cast<uint8_t>(program), static_cast<uint8_t>(routes.size())};
  for (const auto& r : routes) payload.insert(payload.end(), r.begin(), r.end());
  return post(e, msgRoutes, payload.data(), static_cast<uint32_t>(payload.size()));
}

bool enginePostPatch(Engine* e, int program, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> payload = {static_cast<uint8_t>(program)};
  payload.insert(payload.end(), record.begin(), record.end());
  return post(e, msgPatch, payload.data(), static_cast<uint32_t>(payload.size()));
}

bool enginePostMute(Engine* e, uint32_t mask) {
  const uint8_t payload[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                              static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
  return post(e, msgMute, payload, sizeof payload);
}

bool enginePostPanic(Engine* e) { return post(e, msgPanic, nullptr, 0); }

// Renders in pieces of at most bufferFrames, each converted to 16 bits and measured on the way.
// Peaks and the sound flag gather over all pieces and are published once at the end.
void engineRender(Engine* e, int16_t* out, int frames) {
  drain(e);
  // The device may ask for more than the buffer it was opened with: render in pieces.
  const int piece = e->bufferFrames > 0 ? e->bufferFrames : 128;
  bool sound = false;
  float peak[2] = {0, 0};
  uint32_t at = e->scopeAt.load(std::memory_order_relaxed);
  for (int done = 0; done < frames;) {
    // 300 frames with a buffer of 128 are rendered as 128, 128 and 44.
    const int n = frames - done < piece ? frames - done : piece;
    if (!e->songPlaying.load(std::memory_order_relaxed)) {
      synthRender(e->synth, e->render, n, nullptr, 0);
    } else {
      // The passage alone: the song's own samples with the edited bank.
      playerRender(e->player, e->render, static_cast<uint32_t>(n));
      e->passagePlayed += static_cast<uint64_t>(n);
      // The end is checked after a piece, so a passage of 1000 frames in pieces of 128 ends at
      // 1024. The player may also stop by itself before that.
      if (e->passagePlayed >= e->passageFrames || !playerIsPlaying(e->player)) {
        if (e->passageLoop) startPassage(e);
        else e->songPlaying.store(false);
      }
      e->songFrame.store(e->passagePlayed, std::memory_order_relaxed);
    }
    audioConvert(e->render, out + 2 * done, 2 * static_cast<uint32_t>(n), e->gain);
    for (int i = 0; i < n; i++) {
      for (int s = 0; s < 2; s++) {
        // Measured on the floats before conversion, so a peak beyond the 16-bit range still shows.
        const float v = std::fabs(e->render[2 * i + s] * e->gain);
        if (v > peak[s]) peak[s] = v;
      }
      if (std::abs(out[2 * (done + i)]) > engineSoundFloor || std::abs(out[2 * (done + i) + 1]) > engineSoundFloor)
        sound = true;
      // Stores the mean of both channels. The position may wrap at 2^32 without a jump, as
      // engineScopeFrames divides it.
      e->scope[at++ % engineScopeFrames].store(0.5f * (e->render[2 * i] + e->render[2 * i + 1]) * e->gain,
                                                std::memory_order_relaxed);
    }
    done += n;
  }
  e->scopeAt.store(at, std::memory_order_release);
  for (int s = 0; s < 2; s++) {
    // The meter falls by about 20 dB a second between buffers.
    const float held = e->peak[s].load(std::memory_order_relaxed) * std::pow(0.1f, frames / 44100.0f);
    e->peak[s].store(peak[s] > held ? peak[s] : held, std::memory_order_relaxed);
    if (peak[s] >= static_cast<float>(audioConvertLimit)) e->clipped.store(true, std::memory_order_relaxed);
  }
  if (sound && e->pendingNoteNs != 0) {
    // Read after rendering, so it covers the time up to the finished buffer, not the device's own
    // delay.
    e->lastLatencyNs.store(engineNowNs() - e->pendingNoteNs, std::memory_order_release);
    e->pendingNoteNs = 0;
  }
  // Set after the drain and the latency check, so the next drain sees how this buffer ended.
  e->lastSilent = !sound;
  e->buffersPlayed.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace copper
