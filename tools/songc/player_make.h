// songc --player: a copy of the player program with a song joined to it.
#pragma once
#include <string>

namespace copper {

// True when the command line asks for a player (--player anywhere before "--").
bool playerMakeRequested(int argc, char** argv);
// defaultBank: the bank a MIDI file plays over when --bank names none.
int playerMakeRun(int argc, char** argv, const std::string& defaultBank);

}  // namespace copper
