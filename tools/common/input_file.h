// Reading an input file from outside whole, with a bound: only a regular file (never a device,
// a pipe or a directory that would never end or never fit) of at most `limit` bytes, refused
// before a byte is read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace copper {

// The bound of every song file read from outside (images, sources, MIDI files): the song image
// format bounds the master, bank and speech blocks (about 1 MiB together) but not the lanes,
// whose counts are 32-bit words; 256 MiB holds over 600 times the built-in song's events.
constexpr uint64_t songInputLimit = 256ull << 20;

// False with a message naming the file; `what` names what the file should be ("song image").
bool inputRead(const std::string& path, uint64_t limit, const char* what, std::vector<uint8_t>* bytes,
               std::string* error);

}  // namespace copper
