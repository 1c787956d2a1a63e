// Reads an image back through the format's walk; the player itself trusts its image.
#include "compiler/image_read.h"

namespace copper {

namespace {

const char* partName(SongPart part) {
  switch (part) {
    case SongPart::header: return "its header";
    case SongPart::tempoMap: return "the tempo map";
    case SongPart::channels: return "the channel blocks";
    case SongPart::master: return "the master parameters";
    case SongPart::bank: return "the patch bank";
    case SongPart::speech: break;
  }
  return "the speech block";
}

void readLane(const SongList& list, int planes, std::vector<LaneEvent>& lane) {
  uint32_t tick = 0;
  uint8_t run[2] = {0, 0};
  lane.reserve(list.count);
  for (uint32_t i = 0; i < list.count; ++i) {
    tick += planarDelta(list.data, list.count, i);
    for (int k = 0; k < planes; ++k) run[k] = uint8_t(run[k] + planarValue(list.data, list.count, k, i));
    lane.push_back({tick, run[0], planes == 2 ? run[1] : uint8_t(0), i});
  }
}

void readTempo(const SongList& t, SongData& song) {
  const size_t n = t.count;
  uint32_t tick = 0;
  for (uint32_t i = 0; i < t.count; ++i) {
    tick += planarDelta(t.data, t.count, i);
    song.tempo.push_back({tick, songWord(t.data + 3 * n + 4 * i), {t.data[7 * n + i], t.data[8 * n + i], t.data[9 * n + i]}});
  }
}

bool readBank(const SongBlock& b, SongData& song, std::string& error) {
  const uint8_t* bank = b.data;
  const uint32_t programs = songBankCount(bank, b.size);
  for (uint32_t p = 0; p < programs; ++p) {
    const uint32_t off = songWord(bank + 4 * p);
    if (off > b.size || b.size - off < patchRecordBytes ||
        b.size - off < patchRecordBytes + routeBytes * size_t(bank[off + patchRouteCount])) {
      error = "patch " + std::to_string(p) + " lies outside the patch bank";
      return false;
    }
    PatchData d;
    d.defined = true;
    d.name = "program " + std::to_string(p);
    for (int i = 0; i < patchParamCount; ++i) d.params[i] = bank[off + size_t(i)];
    d.voiceLimit = bank[off + patchVoiceLimit];
    for (int k = 0; k < bank[off + patchRouteCount]; ++k) {
      const uint8_t* r = bank + off + patchRecordBytes + routeBytes * k;
      d.routes.push_back({r[0], r[1], r[2]});
    }
    song.patches.push_back(std::move(d));
  }
  return true;
}

bool readTexts(const SongBlock& b, SongData& song, std::string& error) {
  const uint8_t* s = b.data;
  const uint32_t count = b.size >= 4 ? songWord(s) : 0;
  if (uint64_t(count) * 4 + 4 > b.size) {
    error = "the speech block's offset table runs past the block";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = songWord(s + 4 + 4 * i);
    std::string text;
    for (uint32_t k = off; k < b.size && s[k]; ++k) text += char(s[k]);
    song.texts.push_back(text);
  }
  if (!song.texts.empty()) song.speechBlockSize = b.size;
  return true;
}

}  // namespace

bool songDecodeImage(const uint8_t* image, size_t size, SongData& song, std::string& error) {
  song = SongData{};
  SongLayout l;
  SongFault fault;
  if (!songWalk(image, size, &l, &fault)) {
    error = fault.cut ? std::string("the image ends inside ") + partName(fault.part) : songFaultText(fault);
    return false;
  }
  song.ticksPerBeat = l.ticksPerBeat;
  song.endTick = l.songEndTick;
  readTempo(l.tempo, song);
  for (int ch = 0; ch < songChannels; ++ch)
    for (int lane = 0; lane < laneCount && !l.channels[ch].empty; ++lane)
      readLane(l.channels[ch].lanes[lane], laneValuePlanes[lane], song.channels[ch].lanes[lane]);
  for (int i = 0; i < masterParamCount; ++i)
    song.master[i] = uint32_t(i) < l.master.size ? l.master.data[i] : masterParams[i].neutral;
  if (!readBank(l.bank, song, error)) return false;
  return !l.hasSpeechBlock || readTexts(l.speech, song, error);
}

}  // namespace copper
