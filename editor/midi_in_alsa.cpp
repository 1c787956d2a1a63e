// The ALSA sequencer client of the editor.
#include <alsa/asoundlib.h>
#include <poll.h>
#include "editor/engine.h"
#include "editor/midi_in.h"

namespace copper {

namespace {

// alsa-lib prints its own failures (a missing /dev/snd/seq) on stderr: the window says it instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Connects the keyboards already on the sequencer (hardware or other MIDI sources, not the
// system client, the "Midi Through" port or this program) to the port.
int connectKeyboards(snd_seq_t* seq, int port) {
  int connected = 0;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* info;
  // These macros allocate on the stack, so nothing is freed, and the structures must not outlive
  // this function.
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&info);
  // The query returns the client after the one set, so -1 starts it at the first. The ports below
  // are walked the same way.
  snd_seq_client_info_set_client(client, -1);
  const int self = snd_seq_client_id(seq);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || id == self || id == 14) continue;
    snd_seq_port_info_set_client(info, id);
    snd_seq_port_info_set_port(info, -1);
    while (snd_seq_query_next_port(seq, info) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(info);
      const unsigned type = snd_seq_port_info_get_type(info);
      // Both capability bits are required: a port that can be read but not subscribed to is passed
      // over. For the type, either bit is enough.
      if ((caps & (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)) !=
              (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ) ||
          (type & (SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE)) == 0)
        continue;
      // A refused connection is not counted and does not end the search.
      if (snd_seq_connect_from(seq, port, id, snd_seq_port_info_get_port(info)) >= 0) connected++;
    }
  }
  return connected;
}

// Runs on the reader thread until stop is set, turning sequencer events into engine messages. It
// reads seq and port without a lock, so both have to be set before the thread starts and stay
// valid until it is joined.
void readLoop(MidiIn* m, Engine* engine) {
  snd_seq_t* seq = static_cast<snd_seq_t*>(m->seq);
  const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
  struct pollfd fds[8];
  const int n = snd_seq_poll_descriptors(seq, fds, count < 8 ? count : 8, POLLIN);
  while (!m->stop.load()) {
    // The timeout lets the thread notice stop within about 100 ms when no keys are played. A
    // timeout or an error goes back to that check.
    if (poll(fds, n, 100) <= 0) continue;
    snd_seq_event_t* ev = nullptr;
    while (snd_seq_event_input(seq, &ev) >= 0 && ev != nullptr) {
      // Read for each event, so a new channel applies from the next one. It is combined with the
      // status byte and must stay in 0 to 15.
      const uint8_t c = static_cast<uint8_t>(m->channel.load());
      switch (ev->type) {
        case SND_SEQ_EVENT_NOTEON:
          // A velocity of 0 is passed on unchanged and means a note off.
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
          // A keyboard unplugged (or disconnected) ends its subscription to this port.
          if (ev->data.connect.dest.client == snd_seq_client_id(seq) && ev->data.connect.dest.port == m->port)
            m->lost.store(true);
          break;
        default:
          break;
      }
      // Counts the events the switch ignores too.
      m->events.fetch_add(1);
      // Asks only about events already fetched from the sequencer; when none are left, poll waits
      // for more.
      if (snd_seq_event_input_pending(seq, 0) <= 0) break;
    }
  }
}

}  // namespace

// Each failure leaves m->seq null and a reason in status, and midiInClose then has nothing to do.
bool midiInOpen(MidiIn* m, Engine* engine, const char* name) {
  snd_lib_error_set_handler(quietAlsa);
  snd_seq_t* seq = nullptr;
  // Non-blocking, so that reading an empty queue returns and the reader can get back to its stop
  // check.
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
    m->status = "no MIDI: this machine has no ALSA sequencer; the computer keyboard and the mouse still play";
    return false;
  }
  snd_seq_set_client_name(seq, name);
  // The capabilities are seen from the other side: keyboards write to this port and may subscribe
  // to it.
  const int port = snd_seq_create_simple_port(seq, name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    snd_seq_close(seq);
    m->status = "no MIDI: the sequencer refused a port";
    return false;
  }
  m->seq = seq;
  m->port = port;
  // The system announcements say when a connection to the port ends.
  snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  const int keyboards = connectKeyboards(seq, port);
  m->status = "MIDI in: " + std::to_string(snd_seq_client_id(seq)) + ":" + std::to_string(port) + " " + name + " (" +
              std::to_string(keyboards) + (keyboards == 1 ? " keyboard" : " keyboards") + " connected)";
  // Started last, because readLoop uses m->seq and m->port at once.
  m->reader = std::thread(readLoop, m, engine);
  return true;
}

// The reader is joined before the sequencer is closed, since it may still be reading from it. The
// Engine has to exist until the join, as the reader can post until then.
void midiInClose(MidiIn* m) {
  if (m->seq == nullptr) return;
  m->stop.store(true);
  if (m->reader.joinable()) m->reader.join();
  snd_seq_close(static_cast<snd_seq_t*>(m->seq));
  m->seq = nullptr;
}

}  // namespace copper
