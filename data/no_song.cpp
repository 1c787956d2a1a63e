// The player built without a song: it plays only a song joined to its file.
#include "data/builtin_song.h"

namespace copper {

const uint8_t builtinSong[1] = {0};
const uint32_t builtinSongSize = 0;

}  // namespace copper
