// Bank files: a song source of patch blocks, compiled back before it replaces a file.
#include "lv2/bank_file.h"
#include <fstream>
#include <sstream>
#include "common/output_file.h"
#include "compiler/params.h"
#include "compiler/parse.h"
#include "compiler/song.h"

namespace copper {

namespace {

bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return bool(in);
}

}  // namespace

bool bankFileWrite(const std::string& path, const std::vector<std::vector<uint8_t>>& patches,
                   const std::vector<std::string>& names, std::string& error) {
  const std::string text =
      "# A bank of the Copper_Lanterns synthesizer: its patches only, each naming what differs from\n"
      "# neutral. endTick lets songc compile it on its own.\nendTick 1\n\n" +
      bankSourceText(patches, names);
  SongData song;
  if (!songParseSource(text, path, song, error)) return false;
  bool same = song.patches.size() == patches.size();
  for (size_t p = 0; same && p < patches.size(); p++) same = patchRecord(song.patches[p]) == patches[p];
  if (!same) {
    error = "the bank cannot be written to " + path + " as a source: a route has no destination or its source is beyond note";
    return false;
  }
  // A uniquely named temporary file, on the disk before it replaces the old one: two instances
  // writing the same path, or a crash, never lose the file.
  if (outputIsStdout(path)) {
    error = "cannot write the bank to standard output: choose a file";
    return false;
  }
  return outputWriteWhole(path, {}, text.data(), text.size(), &error);
}

std::vector<std::string> songFilePatchNames(const std::string& path) {
  std::string text, error;
  SongData song;
  if (!readText(path, text) || !songParseSource(text, path, song, error)) return {};
  std::vector<std::string> names;
  for (const PatchData& p : song.patches) names.push_back(p.name);
  return names;
}

}  // namespace copper
