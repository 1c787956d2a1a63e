// A MIDI keyboard through the ALSA sequencer: a port named after the program that any keyboard
// can be connected to (and which connects itself to the keyboards already there), read on a
// thread of its own that posts the notes and controllers to the engine on the edited channel.
#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace copper {

struct Engine;

struct MidiIn {
  void* seq = nullptr;  // snd_seq_t
  int port = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<int> channel{0};  // the song channel the notes go to
  std::atomic<int> events{0};   // messages taken, for the window
  std::string status;           // "MIDI: port 128:0 copper-patch" or why there is none
  std::atomic<bool> lost{false};  // a connected keyboard went away (the window says so once)
};

// Opens the port and starts reading; false (status says why) where there is no sequencer.
bool midiInOpen(MidiIn* m, Engine* engine, const char* name);
void midiInClose(MidiIn* m);

}  // namespace copper
