// Kept apart from the player's headers: the compiler's model shares some of their names.
#include "lv2/song_source.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {

// Defined in lv2/song_check.cpp and declared here by hand, so a signature change must be made in
// both.
bool songImageCheck(const std::vector<uint8_t>& image, std::string& error);
bool songIsSource(const std::vector<uint8_t>& bytes);
bool songFileRead(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

bool songFileLoad(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!songFileRead(path, bytes, error)) return false;
  std::string check;
  // Whatever does not look like source is treated as an image, so unrelated files get the image
  // error.
  if (!songIsSource(bytes)) {
    if (!songImageCheck(bytes, check)) {
      error = path + " is not a valid song image: " + check;
      return false;
    }
    // The caller's image is replaced only once the check passes; a failed load leaves it
    // untouched.
    image = std::move(bytes);
    return true;
  }
  SongData song;
  std::vector<uint8_t> compiled;
  if (!songParseSource(std::string(bytes.begin(), bytes.end()), path, song, error) ||
      !songEncode(song, compiled, error)) {
    return false;
  }
  // Source that parses and encodes can still fail here, under the same check as a ready image.
  if (!songImageCheck(compiled, check)) {
    error = path + " compiles to an image the player refuses: " + check;
    return false;
  }
  image = std::move(compiled);
  return true;
}

}  // namespace copper
