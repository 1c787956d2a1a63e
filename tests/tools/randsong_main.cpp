// copper-randsong: writes random test song images for bit-identity checks.
//   copper-randsong SEED OUT.img [--bars N] [--channels N] [--wild]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "support/random_song.h"

// Reads the options into a shape, builds the song image for the seed and writes it to the named
// path. Exit code 2 stands for a wrong command line, 1 for a failed write.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: copper-randsong SEED OUT.img [--bars N] [--channels N] [--wild]\n");
    return 2;
  }
  copper::test::RandomSongShape shape;
  for (int i = 3; i < argc; i++) {
    if (!std::strcmp(argv[i], "--wild")) {
      shape.wildBytes = true;
    } else if (!std::strcmp(argv[i], "--bars") && i + 1 < argc) {
      // The value is taken only if a word follows; a last "--bars" without one falls through to
      // the unknown option message.
      shape.bars = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (!std::strcmp(argv[i], "--channels") && i + 1 < argc) {
      shape.channels = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "copper-randsong: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const copper::test::SongImage image =
      copper::test::buildSong(copper::test::randomSongPlan(std::strtoull(argv[1], nullptr, 10), shape));
  FILE* f = std::fopen(argv[2], "wb");
  // The close belongs to the check because buffered bytes may fail only when they are flushed
  // there.
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "copper-randsong: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
