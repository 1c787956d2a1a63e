// Walks the song image once and records where each section starts.
#include "player/song_container.h"
#include <cstdint>
#include <cstring>

namespace copper {

namespace {
// Turns the bytes of a song image into a SongContainer of pointers and counts, and filters files
// on the way in. songReadImage reads a bounded file and turns away source text through
// songLooksLikeSource. songParse walks the sections in storage order, each size moving p on to the
// next. The view points into the image, so the image must outlive it.
const char defaultSpeechText[] = " ";
}

bool songParse(SongContainer* song, const uint8_t* image) {
  SongLayout l;
  // The image is trusted: only the limits of the master block and the bank are checked. A
  // refused block leaves the sections before it stored, as a parse that stops there would.
  const bool accepted = songWalk(image, SIZE_MAX, &l, nullptr);
  song->ticksPerBeat = l.ticksPerBeat;
  song->tickDivisor = song->ticksPerBeat * 10000u;
  song->songEndTick = l.songEndTick;
  song->tempoCount = l.tempo.count;
  song->tempoData = l.tempo.data;
  for (int c = 0; c < songChannels; c++)
    for (int lane = 0; lane < laneCount; lane++) {
      const SongList& list = l.channels[c].lanes[lane];
      song->lanes[c][lane] = l.channels[c].empty ? LaneView{0, nullptr} : LaneView{list.count, list.data};
    }
  if (l.master.data == nullptr) return false;
  song->masterParamBytes = l.master.data;
  if (!accepted) return false;
  song->patchBankBytes = l.bank.data;
  if (!l.hasSpeechBlock) {
    song->speechBlock = nullptr;
    for (const char*& t : song->speechTexts) t = defaultSpeechText;
    return true;
  }
  const uint8_t* block = l.speech.data;
  song->speechBlock = block;
  for (const char*& t : song->speechTexts) t = nullptr;
  const uint32_t textCount = songWord(block);
  // More than the table holds is refused by songValidate; a trusted image never has it.
  for (uint32_t i = 0; i < textCount && i < speechTextSlots; i++) {
    song->speechTexts[i] = reinterpret_cast<const char*>(block + songWord(block + 4 + 4 * i));
  }
  return true;
}

bool songLooksLikeSource(const uint8_t* bytes, size_t size) {
  // A source is text; its first statement (after comments and blank lines) is a word.
  size_t i = 0;
  for (; i < size; i++) {
    const uint8_t c = bytes[i];
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  }
  static const char* const firstWords[] = {"ticksPerBeat", "beatsPerBar", "tempo", "endTick", "patch", "master",
                                            "title", "artist"};
  i = 0;
  while (i < size) {
    while (i < size && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) i++;
    if (i < size && bytes[i] == '#') {
      while (i < size && bytes[i] != '\n') i++;
      continue;
    }
    break;
  }
  for (const char* w : firstWords) {
    const size_t n = std::strlen(w);
    if (size - i > n && std::memcmp(bytes + i, w, n) == 0 && (bytes[i + n] == ' ' || bytes[i + n] == '\t')) return true;
  }
  return false;
}

}  // namespace copper
