// songc --player: a copy of the player program with a song joined to it.
#pragma once
#include <string>

namespace copper {

// True when the command line asks for a player (--player anywhere before "--").
bool playerMakeRequested(int argc, char** argv);
// defaultBank: the bank a MIDI file plays over when --bank names none.
int playerMakeRun(int argc, char** argv, const std::string& defaultBank);
// The folder songc runs from, with its final separator; empty when it cannot be found.
std::string songcDirectory();

}  // namespace copper
