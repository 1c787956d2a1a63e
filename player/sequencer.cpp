// The event sequencer: planar lanes to running-status event streams, and the tick arithmetic.
#include "player/sequencer.h"
#include "player/song_player.h"

namespace copper {

namespace {

// Status kind of each lane, in storage order.
constexpr uint8_t laneStatus[laneCount] = {0x90, 0xC0, 0xE0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0};

// Order in which a channel's lanes are served within one tick.
constexpr int serveOrder[laneCount] = {laneProgram,         laneController1,     laneController1 + 1,
                                       laneController1 + 2, laneController1 + 3, laneController1 + 4,
                                       laneController1 + 5, laneController1 + 6, lanePitchBend,
                                       laneNote};

struct StreamWriter {
  uint8_t* at;
  uint8_t* end;  // one byte is kept back for the end marker
  uint32_t lastStatus;  // 0: none yet in this stream
};

void emit(const LaneView& view, LaneCursor* cur, int lane, int channel, uint32_t tick, StreamWriter* w) {
  const uint32_t n = view.count;
  uint8_t message[3];
  int length = 0;
  const uint32_t status = laneStatus[lane] + static_cast<uint32_t>(channel);
  const bool newStatus = status != w->lastStatus;
  if (newStatus) message[length++] = static_cast<uint8_t>(status);
  if (lane >= laneController1) message[length++] = static_cast<uint8_t>(lane - laneController1 + 1);
  for (int k = 0; k < laneValuePlanes[lane]; k++) {
    cur->running[k] = static_cast<uint8_t>(cur->running[k] + cur->position[(3 + k) * n]);
    message[length++] = cur->running[k];
  }
  // A tick too full for the buffer loses its surplus messages rather than overrunning it;
  // songValidate refuses such songs, and the built-in one needs under 150 bytes.
  if (w->end - w->at >= length) {
    for (int i = 0; i < length; i++) *w->at++ = message[i];
    if (newStatus) w->lastStatus = status;
  }
  cur->index++;
  cur->position++;
  if (cur->index < n) {
    const uint32_t delta = planarDelta(view.data, n, cur->index);
    if (delta != 0) cur->nextTick = tick + delta;
  }
}

}  // namespace

void seqReset(SongPlayer* p) {
  const SongContainer& song = p->song;
  p->currentTick = 0;
  p->nextTick = noTick;
  p->tempoIndex = 0;
  p->tempoNextTick = 0;
  if (song.tempoCount > 0) {
    p->tempoNextTick = planarDelta(song.tempoData, song.tempoCount, 0);
    p->nextTick = p->tempoNextTick;
  }
  for (int c = 0; c < 16; c++) {
    if (song.lanes[c][laneNote].count == 0) continue;
    for (int lane = 0; lane < laneCount; lane++) {
      const LaneView& view = song.lanes[c][lane];
      LaneCursor& cur = p->lanes[c][lane];
      cur = LaneCursor{view.data, 0, 0, {0, 0}};
      if (view.count > 0) {
        cur.nextTick = planarDelta(view.data, view.count, 0);
        if (cur.nextTick < p->nextTick) p->nextTick = cur.nextTick;
      }
    }
  }
  p->tempoFactor = p->sampleRate * 5000u;
  p->remainderSum = 0;
  if (p->sampleRate != 0) {
    // A restart keeps the channels the player's user silenced.
    const uint32_t muted = p->synth.mutedChannels;
    synthInit(&p->synth, song.patchBankBytes, static_cast<int32_t>(p->sampleRate));
    synthSetMutedChannels(&p->synth, muted);
    synthSetMasterParams(&p->synth, song.masterParamBytes);
    synthSetSpeechTexts(&p->synth, song.speechTexts);
  }
}

void seqTick(SongPlayer* p) {
  if (p->playerState != running) return;
  const SongContainer& song = p->song;
  const uint32_t tick = p->nextTick;
  p->currentTick = tick;
  p->nextTick = noTick;
  StreamWriter w{p->eventBuffer, p->eventBuffer + eventBufferSize - 1, 0};

  if (p->tempoIndex < song.tempoCount && p->tempoNextTick == tick) {
    const uint32_t n = song.tempoCount;
    const uint32_t usPerBeat = songWord(song.tempoData + 3 * n + 4 * p->tempoIndex);
    p->tempoFactor = (p->sampleRate / 100u) * usPerBeat;
    p->tempoIndex++;
    if (p->tempoIndex < n) {
      const uint32_t delta = planarDelta(song.tempoData, n, p->tempoIndex);
      if (delta != 0) p->tempoNextTick = tick + delta;
    }
  }
  // At every tick, so a tempo record between lane events keeps its place in nextTick.
  if (p->tempoIndex < song.tempoCount) p->nextTick = p->tempoNextTick;

  for (int c = 0; c < 16; c++) {
    if (song.lanes[c][laneNote].count == 0) continue;
    for (int lane : serveOrder) {
      const LaneView& view = song.lanes[c][lane];
      LaneCursor* cur = &p->lanes[c][lane];
      if (lane == laneNote) {
        while (cur->index < view.count && cur->nextTick == tick) emit(view, cur, lane, c, tick, &w);
      } else if (cur->index < view.count && cur->nextTick == tick) {
        emit(view, cur, lane, c, tick, &w);
      }
      if (cur->index < view.count && cur->nextTick < p->nextTick) p->nextTick = cur->nextTick;
    }
  }

  *w.at++ = eventEndMarker;
  p->eventLength = static_cast<uint32_t>(w.at - p->eventBuffer);
  synthProcessEvents(&p->synth, p->eventBuffer, p->eventLength);
  if (p->nextTick == noTick || p->nextTick > song.songEndTick) p->playerState = ended;
}

uint32_t seqSpan(SongPlayer* p) {
  const uint32_t span = p->nextTick - p->currentTick;
  const uint64_t product = static_cast<uint64_t>(span) * p->tempoFactor;
  uint32_t q = static_cast<uint32_t>(product / p->song.tickDivisor);
  const uint32_t r = static_cast<uint32_t>(product % p->song.tickDivisor);
  const uint32_t before = p->remainderSum;
  p->remainderSum = before + r;
  // The extra sample comes from the 32-bit wrap of the running sum alone.
  if (p->remainderSum < before) q++;
  p->samplesToNextTick = q;
  return q;
}

}  // namespace copper
