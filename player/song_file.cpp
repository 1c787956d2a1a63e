// Reading a song image file from outside: bounded, regular files only, sources named.
#include <cstring>
#include "player/song_container.h"
#include "tools/common/platform.h"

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
  int code = 0;
  const int handle = platformOpenForReading(path, &code);
  if (handle < 0) {
    *error = "cannot read " + path + ": " + platformErrorText(code);
    return false;
  }
  const FileIdentity id = platformIdentifyHandle(handle);
  bool ok = false;
  if (!id.regular) {
    *error = path + (id.directory ? " is a directory" : " is not a regular file") + ", not a song image";
  } else if (id.size > songImageLimit) {
    *error = path + " holds " + std::to_string(id.size) + " bytes, more than any song image (" +
             std::to_string(songImageLimit) + ")";
  } else {
    image->assign(static_cast<size_t>(id.size), 0);
    size_t got = 0;
    long long n = 1;
    while (got < image->size() && (n = platformRead(handle, image->data() + got, image->size() - got, &code)) > 0) {
      got += static_cast<size_t>(n);
    }
    if (n < 0) {
      *error = "cannot read " + path + ": " + platformErrorText(code);
    } else if (got != image->size()) {
      *error = "cannot read " + path + ": it changed while it was read";
    } else if (songLooksLikeSource(image->data(), image->size())) {
      *error = path + " is a song source, not an image: compile it with songc";
    } else {
      ok = true;
    }
  }
  platformClose(handle, &code);
  if (!ok) image->clear();
  return ok;
}

}  // namespace copper
