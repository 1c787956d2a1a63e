// Kept apart from the player's headers: the compiler's model shares some of their names.
#include "lv2/song_source.h"
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include "parse.h"
#include "song.h"

namespace copper {

bool songImageCheck(const std::vector<uint8_t>& image, std::string& error);

bool songFileLoad(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  std::string imageError;
  if (songImageCheck(bytes, imageError)) {
    image = std::move(bytes);
    return true;
  }
  // A source is text: a NUL byte means an image that failed its checks.
  if (std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
    error = path + " is not a valid song image: " + imageError;
    return false;
  }
  SongData song;
  std::string text(bytes.begin(), bytes.end());
  std::vector<uint8_t> compiled;
  if (!songParseSource(text, path, song, error) || !songEncode(song, compiled, error)) return false;
  if (!songImageCheck(compiled, imageError)) {
    error = path + " compiles to an image the player refuses: " + imageError;
    return false;
  }
  image = std::move(compiled);
  return true;
}

}  // namespace copper
