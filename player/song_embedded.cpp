// Finding, checking and joining a song that follows the player program in its file.
#include "player/song_embedded.h"
#include <array>
#include <cstring>
#include "common/file_read.h"
#include "common/platform.h"
#include "player/song_container.h"
#include "player/song_validate.h"

namespace copper {

namespace {

uint32_t word32(const uint8_t* p) { return songWord(p); }
// The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t word64(const uint8_t* p) { return uint64_t(songWord(p)) | uint64_t(songWord(p + 4)) << 32; }

// Low byte first, the order songWord reads back: 0x01020304 goes out as 04 03 02 01.
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

// The player's own program is far smaller; the song is bounded as any image is.
constexpr uint64_t programLimit = 64ull << 20;

// In the file these follow the 8-byte marker at offsets 8, 16, 20, 24 and 28, so the program size
// takes two words and the checksum is last.
struct Trailer {
  uint64_t programBytes;
  uint32_t imageBytes, titleBytes, artistBytes, crc;
};

// Tells only whether a marker sits 32 bytes before the end. The sizes it hands back are unchecked,
// so callers must bound them before using them as offsets.
bool trailerRead(const uint8_t* file, size_t size, Trailer* t) {
  if (size < embeddedTrailerBytes) return false;
  const uint8_t* p = file + size - embeddedTrailerBytes;
  if (std::memcmp(p, embeddedMarker, sizeof embeddedMarker) != 0) return false;
  t->programBytes = word64(p + 8);
  t->imageBytes = word32(p + 16);
  t->titleBytes = word32(p + 20);
  t->artistBytes = word32(p + 24);
  t->crc = word32(p + 28);
  return true;
}

}  // namespace

// Undoing the final inversion on entry lets calls chain: passing the result for A as crc with the
// bytes of B gives the checksum of A followed by B. A crc of 0 starts afresh.
uint32_t embeddedCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  static constexpr auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// On refusal why receives a predicate such as "is empty", which callers put after "the title " or
// "its artist ". On success it is left untouched.
bool embeddedNameValid(const std::string& name, bool required, std::string* why) {
  if (required && name.empty()) {
    *why = "is empty";
    return false;
  }
  if (name.size() > embeddedNameLimit) {
    *why = "is longer than " + std::to_string(embeddedNameLimit) + " characters";
    return false;
  }
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    if (c < 0x20 || c > 0x7E) {
      *why = "holds a character outside printable ASCII (the Windows window and file names take no other)";
      return false;
    }
  }
  return true;
}

// The checksum is not consulted, so a damaged song still counts as joined and is left off.
size_t embeddedProgramBytes(const uint8_t* file, size_t size) {
  Trailer t;
  if (!trailerRead(file, size, &t) || t.programBytes > size) return size;
  return size_t(t.programBytes);
}

bool embeddedJoin(const uint8_t* program, size_t programBytes, const EmbeddedSong& song, std::vector<uint8_t>* out,
                  std::string* error) {
  // Every refusal comes before the first write to out, so a false return leaves it as it was.
  std::string why;
  if (!embeddedNameValid(song.title, true, &why)) {
    *error = "the title " + why;
    return false;
  }
  if (!embeddedNameValid(song.artist, false, &why)) {
    *error = "the artist " + why;
    return false;
  }
  if (!songValidate(song.image.data(), song.image.size(), &why)) {
    *error = "the player would refuse the song: " + why;
    return false;
  }
  if (song.image.size() > songImageLimit) {
    *error = "the song image is larger than the player reads";
    return false;
  }
  const size_t base = embeddedProgramBytes(program, programBytes);
  // The program bytes must not lie inside out, since assign replaces its contents.
  out->assign(program, program + base);
  const size_t blockStart = out->size();
  out->insert(out->end(), song.image.begin(), song.image.end());
  out->insert(out->end(), song.title.begin(), song.title.end());
  out->insert(out->end(), song.artist.begin(), song.artist.end());
  out->insert(out->end(), embeddedMarker, embeddedMarker + sizeof embeddedMarker);
  const size_t sizesStart = out->size();
  // Low word first, as word64 expects. With a 1000-byte program, a 500-byte image, a 5-byte title
  // and no artist, the marker starts at 1505, the sizes at 1513, and the file ends at 1537.
  put32(out, uint32_t(base));
  put32(out, uint32_t(uint64_t(base) >> 32));
  put32(out, uint32_t(song.image.size()));
  put32(out, uint32_t(song.title.size()));
  put32(out, uint32_t(song.artist.size()));
  // The sizes are checked with the block: a changed size is found as surely as a changed note.
  uint32_t crc = embeddedCrc32(out->data() + blockStart, sizesStart - sizeof embeddedMarker - blockStart);
  crc = embeddedCrc32(out->data() + sizesStart, out->size() - sizesStart, crc);
  put32(out, crc);
  return true;
}

EmbeddedFind embeddedFind(const uint8_t* file, size_t size, EmbeddedSong* song, std::string* why) {
  Trailer t;
  if (!trailerRead(file, size, &t)) return EmbeddedFind::none;
  // Summed in 64 bits, so three large 32-bit sizes cannot wrap.
  const uint64_t block = uint64_t(t.imageBytes) + t.titleBytes + t.artistBytes;
  // Capping the program size first keeps the sum from wrapping. The exact match then puts the
  // block and trailer inside the file, which the pointers below rely on.
  if (t.programBytes > programLimit || t.programBytes + block + embeddedTrailerBytes != size) {
    *why = "its sizes do not add up to the file's";
    return EmbeddedFind::damaged;
  }
  const uint8_t* start = file + t.programBytes;
  const uint8_t* sizes = file + size - embeddedTrailerBytes + sizeof embeddedMarker;
  uint32_t crc = embeddedCrc32(start, size_t(block));
  // 20 bytes are the program size and three lengths, without the checksum itself.
  crc = embeddedCrc32(sizes, 20, crc);
  if (crc != t.crc) {
    *why = "its checksum does not match";
    return EmbeddedFind::damaged;
  }
  // The song is filled before its names and image are checked, so its contents count only when the
  // result is found.
  song->image.assign(start, start + t.imageBytes);
  song->title.assign(reinterpret_cast<const char*>(start) + t.imageBytes, t.titleBytes);
  song->artist.assign(reinterpret_cast<const char*>(start) + t.imageBytes + t.titleBytes, t.artistBytes);
  std::string reason;
  if (!embeddedNameValid(song->title, true, &reason)) {
    *why = "its title " + reason;
    return EmbeddedFind::damaged;
  }
  if (!embeddedNameValid(song->artist, false, &reason)) {
    *why = "its artist " + reason;
    return EmbeddedFind::damaged;
  }
  if (!songValidate(song->image.data(), song->image.size(), &reason)) {
    *why = "the song image is not valid: " + reason;
    return EmbeddedFind::damaged;
  }
  return EmbeddedFind::found;
}

EmbeddedFind embeddedFindSelf(EmbeddedSong* song, std::string* why) {
  const std::string path = platformProgramFile();
  std::vector<uint8_t> bytes;
  // Unreadable (no /proc in a chroot, say), the file shows no song: a program built with one
  // still plays it.
  if (path.empty() || !fileReadBounded(path, programLimit + songImageLimit, "a player", &bytes, why)) {
    // An empty path skips the read, so the reason has to be set here.
    if (path.empty()) *why = "the program cannot find its own file";
    return EmbeddedFind::none;
  }
  return embeddedFind(bytes.data(), bytes.size(), song, why);
}

std::string embeddedDisplayName(const EmbeddedSong& song) {
  return song.artist.empty() ? song.title : song.title + " - " + song.artist;
}

// Replacing the separators keeps the result a single file name: "A/B: C" becomes "A_B_ C.wav".
std::string embeddedWaveName(const std::string& displayName) {
  std::string name = displayName;
  for (char& c : name)
    if (std::strchr("/\\:*?\"<>|", c) != nullptr) c = '_';
  return name + ".wav";
}

}  // namespace copper
