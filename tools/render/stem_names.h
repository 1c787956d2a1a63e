// The words a stem's file is named with beyond its channel number: the name of the patch the
// channel plays first. Apart from render.cpp because it reads the compiler's model, whose
// names the player's headers also use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// The patch names by number of the song --song names (none: the built-in song's, given as
// builtin): a source's own, a MIDI file's bank's (the built-in one without --bank), none for
// an image, which holds no names.
std::vector<std::string> stemPatchNames(const std::string& songFile, const std::string& bankFile,
                                        const std::vector<std::string>& builtin);
// For each of the 16 channels the name of its first patch as a file name word ("Lantern Pad"
// gives "lantern-pad"), from patchNames by number; empty where there is none.
std::vector<std::string> stemChannelWords(const uint8_t* image, size_t size, const std::vector<std::string>& patchNames);

}  // namespace copper
