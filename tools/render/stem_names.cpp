// Stem names from the compiler's reading of the song.
#include "tools/render/stem_names.h"
#include <cctype>
#include "compiler/compile.h"
#include "compiler/image_read.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {

namespace {

// Each run of other characters becomes one dash, with none at either end: " Bass (2) " gives
// "bass-2". A name without letters or digits gives an empty word.
std::string fileWord(const std::string& name) {
  std::string out;
  // Unsigned, because std::isalnum and std::tolower are undefined for negative char values.
  for (unsigned char c : name) {
    if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::vector<std::string> namesOfSource(const std::string& path) {
  std::vector<std::string> names;
  std::vector<uint8_t> bytes;
  std::string error;
  SongData song;
  // The order matters: the kind is judged from the bytes just read, and only a source is parsed.
  // Any failure gives an empty list and drops the error text.
  if (!readFileBytes(path, bytes, error) || songFileKind(path, bytes) != SongFileKind::source ||
      !songParseSource(std::string(bytes.begin(), bytes.end()), path, song, error)) {
    return names;
  }
  // Keeps the song's patch order, since stemChannelWords uses a name's index as its patch number.
  for (const PatchData& p : song.patches) names.push_back(p.name);
  return names;
}

}  // namespace

std::vector<std::string> stemPatchNames(const std::string& songFile, const std::string& bankFile,
                                        const std::vector<std::string>& builtin) {
  if (songFile.empty()) return builtin;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!readFileBytes(songFile, bytes, error)) return {};
  switch (songFileKind(songFile, bytes)) {
    case SongFileKind::source: return namesOfSource(songFile);
    // A given bank that yields no names does not fall back to builtin.
    case SongFileKind::midi: return bankFile.empty() ? builtin : namesOfSource(bankFile);
    case SongFileKind::image: break;
  }
  return {};
}

std::vector<std::string> stemChannelWords(const uint8_t* image, size_t size, const std::vector<std::string>& patchNames) {
  std::vector<std::string> words(16);
  SongData song;
  std::string error;
  // An undecodable image still gives 16 words, all empty.
  if (!songDecodeImage(image, size, song, error)) return words;
  for (int c = 0; c < 16; c++) {
    const auto& programs = song.channels[c].lanes[laneProgram];
    // Every channel starts on patch 0 until its first program change.
    const size_t patch = programs.empty() ? 0 : programs.front().a;
    // With three names, patch 5 leaves the channel's word empty.
    if (patch < patchNames.size()) words[static_cast<size_t>(c)] = fileWord(patchNames[patch]);
  }
  return words;
}

}  // namespace copper
