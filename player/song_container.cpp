// Walks the song image once and records where each section starts.
#include "player/song_container.h"
#include <cstring>
#include "common/file_read.h"
#include "common/platform.h"

namespace copper {

namespace {
const char defaultSpeechText[] = " ";
}

bool songParse(SongContainer* song, const uint8_t* image) {
  const uint8_t* p = image;
  song->ticksPerBeat = songWord(p);
  song->tickDivisor = song->ticksPerBeat * 10000u;
  song->songEndTick = songWord(p + 4);
  song->tempoCount = songWord(p + 8);
  p += 12;
  song->tempoData = p;
  p += 10u * song->tempoCount;

  for (int c = 0; c < 16; c++) {
    const uint32_t notes = songWord(p);
    if (notes == 0) {
      for (LaneView& lane : song->lanes[c]) lane = {0, nullptr};
      p += 4;
      continue;
    }
    for (int lane = 0; lane < laneCount; lane++) {
      const uint32_t count = songWord(p);
      p += 4;
      song->lanes[c][lane] = {count, p};
      p += count * laneRecordBytes[lane];
    }
  }

  const uint32_t masterSize = songWord(p);
  if (masterSize > masterBlockLimit) return false;
  song->masterParamBytes = p + 4;
  p += 4 + masterSize;

  const uint32_t bankSize = songWord(p);
  if (bankSize > patchBankLimit) return false;
  song->patchBankBytes = p + 4;
  p += 4 + bankSize;

  const uint32_t speechSize = songWord(p);
  if (speechSize == 0 || speechSize >= speechBlockLimit) {
    song->speechBlock = nullptr;
    for (const char*& t : song->speechTexts) t = defaultSpeechText;
    return true;
  }
  const uint8_t* block = p + 4;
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

bool songReadImage(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
  if (!fileReadBounded(path, songImageLimit, "a song image", image, error)) return false;
  if (songLooksLikeSource(image->data(), image->size())) {
    *error = path + " is a song source, not an image: compile it with songc";
    image->clear();
    return false;
  }
  return true;
}

}  // namespace copper
