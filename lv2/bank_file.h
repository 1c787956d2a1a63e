// Bank files on the worker thread: the edited bank written as a song source, and the program
// names of a song source. Kept apart from the player's headers, as song_source.cpp is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// Writes the patch records (90 + 3R bytes each) and their names as a source of patch blocks,
// after checking that the text compiles back to the same records; the file is replaced only
// when the whole text is written. False with a message naming the file.
bool bankFileWrite(const std::string& path, const std::vector<std::vector<uint8_t>>& patches,
                   const std::vector<std::string>& names, std::string& error);

// The names of a song source's patches by program (empty for a file that is not a source).
std::vector<std::string> songFilePatchNames(const std::string& path);

}  // namespace copper
