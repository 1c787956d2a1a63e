// The ALSA sequencer client of the editor.
#include <alsa/asoundlib.h>
#include <poll.h>
#include "editor/engine.h"
#include "editor/midi_in.h"

namespace copper {

namespace {

void readLoop(MidiIn* m, Engine* engine) {
  snd_seq_t* seq = static_cast<snd_seq_t*>(m->seq);
  const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
  struct pollfd fds[8];
  const int n = snd_seq_poll_descriptors(seq, fds, count < 8 ? count : 8, POLLIN);
  while (!m->stop.load()) {
    if (poll(fds, n, 100) <= 0) continue;
    snd_seq_event_t* ev = nullptr;
    while (snd_seq_event_input(seq, &ev) >= 0 && ev != nullptr) {
      const uint8_t c = static_cast<uint8_t>(m->channel.load());
      switch (ev->type) {
        case SND_SEQ_EVENT_NOTEON:
          enginePostMidi(engine, 0x90 | c, ev->data.note.note & 127, ev->data.note.velocity & 127);
          break;
        case SND_SEQ_EVENT_NOTEOFF:
          enginePostMidi(engine, 0x80 | c, ev->data.note.note & 127, 0);
          break;
        case SND_SEQ_EVENT_CONTROLLER:
          // Controllers 1 to 7 are the patches' modulation sources; 120 and 123 silence.
          if (ev->data.control.param <= 7 || ev->data.control.param == 120 || ev->data.control.param == 123)
            enginePostMidi(engine, 0xB0 | c, ev->data.control.param & 127, ev->data.control.value & 127);
          break;
        case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_CLIENT_EXIT:
          m->lost.store(true);
          break;
        default:
          break;
      }
      m->events.fetch_add(1);
      if (snd_seq_event_input_pending(seq, 0) <= 0) break;
    }
  }
}

}  // namespace

bool midiInOpen(MidiIn* m, Engine* engine, const char* name) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
    m->status = "no MIDI: this machine has no ALSA sequencer; the computer keyboard and the mouse still play";
    return false;
  }
  snd_seq_set_client_name(seq, name);
  const int port = snd_seq_create_simple_port(seq, name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    snd_seq_close(seq);
    m->status = "no MIDI: the sequencer refused a port";
    return false;
  }
  m->seq = seq;
  m->port = port;
  m->status = "MIDI in: " + std::to_string(snd_seq_client_id(seq)) + ":" + std::to_string(port) + " " + name;
  m->reader = std::thread(readLoop, m, engine);
  return true;
}

void midiInClose(MidiIn* m) {
  if (m->seq == nullptr) return;
  m->stop.store(true);
  if (m->reader.joinable()) m->reader.join();
  snd_seq_close(static_cast<snd_seq_t*>(m->seq));
  m->seq = nullptr;
}

}  // namespace copper
