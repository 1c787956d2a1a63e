// Reading a song image file from outside: bounded, regular files only, sources named.
#include <cstring>
#include "player/song_container.h"
#include "tools/common/input_file.h"

namespace copper {

bool songLooksLikeSource(const uint8_t* bytes, size_t size) {
  // A source is text; its first statement (after comments and blank lines) is a word.
  size_t i = 0;
  for (; i < size; i++) {
    const uint8_t c = bytes[i];
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return false;
  }
  static const char* const firstWords[] = {"ticksPerBeat", "beatsPerBar", "tempo", "endTick", "patch", "master"};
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
  if (!inputRead(path, songImageLimit, "song image", image, error)) return false;
  if (songLooksLikeSource(image->data(), image->size())) {
    *error = path + " is a song source, not an image: compile it with songc";
    image->clear();
    return false;
  }
  return true;
}

}  // namespace copper
