// The player's side of songFileLoad: reading the file and checking an image.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>
#include "player/song_container.h"
#include "player/song_validate.h"

namespace copper {

bool songImageCheck(const std::vector<uint8_t>& image, std::string& error) {
  return songValidate(image.data(), image.size(), &error);
}

bool songIsSource(const std::vector<uint8_t>& bytes) { return songLooksLikeSource(bytes.data(), bytes.size()); }

// Only a regular file no larger than any image: a device or a huge file would stall the worker.
bool songFileRead(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    error = "cannot read " + path + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = path + (std::filesystem::is_directory(status) ? " is a directory" : " is not a regular file");
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > songImageLimit) {
    error = path + " holds " + std::to_string(size) + " bytes, more than any song";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() > songImageLimit) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

}  // namespace copper
