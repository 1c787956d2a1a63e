// What a compiled image must pass: the player's validation, then opening. Its own file: the
// player's headers and the compiler's model share some names.
#pragma once
#include <cstdint>
#include <vector>

// Aborts with a message naming who made the image when the player would refuse it.
void fuzzPlayerCheck(const char* who, const std::vector<uint8_t>& image);
