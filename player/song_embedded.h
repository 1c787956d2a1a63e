// A song joined to a copy of the player program: the program's bytes, then the song image, its
// title and artist, then a trailer at the very end of the file that finds and checks them. The
// program reads its own file at start; with no trailer it plays the song it was built with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// The trailer, 32 bytes: the marker, the sizes of the image, the title and the artist, the
// size of everything before the block (the program), and a CRC-32 of the block and the sizes.
inline constexpr char embeddedMarker[8] = {'C', 'L', 'S', 'O', 'N', 'G', '0', '1'};
inline constexpr size_t embeddedTrailerBytes = 32;
inline constexpr size_t embeddedNameLimit = 100;  // bytes of a title or an artist

struct EmbeddedSong {
  std::vector<uint8_t> image;
  std::string title;
  std::string artist;
};

enum class EmbeddedFind { none, found, damaged };

// A title or artist the window and a file name can carry on both platforms: printable ASCII,
// at most embeddedNameLimit bytes (a title at least one). False with the reason.
bool embeddedNameValid(const std::string& name, bool required, std::string* why);

// The program's bytes without a song already joined to them (all of them when there is none).
size_t embeddedProgramBytes(const uint8_t* file, size_t size);

// program (any song already joined to it left off), then the song. The image must pass
// songValidate and the names embeddedNameValid; false with the reason otherwise.
bool embeddedJoin(const uint8_t* program, size_t programBytes, const EmbeddedSong& song, std::vector<uint8_t>* out,
                  std::string* error);

// Looks for a song joined to the bytes of a program file. none: no trailer (the file ends as the
// program was built). damaged: a trailer whose sizes, checksum, names or image are not as the
// player needs them, with the reason in why.
EmbeddedFind embeddedFind(const uint8_t* file, size_t size, EmbeddedSong* song, std::string* why);

// The same for the running program's own file; none, with the reason in why, when the file
// cannot be read.
EmbeddedFind embeddedFindSelf(EmbeddedSong* song, std::string* why);

// "TITLE - ARTIST", or the title alone: the window's name.
std::string embeddedDisplayName(const EmbeddedSong& song);
// The name with the characters no file name may hold on either platform replaced by '_',
// and ".wav" after it.
std::string embeddedWaveName(const std::string& displayName);

uint32_t embeddedCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace copper
