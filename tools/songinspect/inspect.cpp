// The image's sections as the format's walk finds them, printed in image order.
#include "tools/songinspect/inspect.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include "common/cli.h"
#include "compiler/params.h"
#include "player/song_format.h"

namespace copper {
namespace {

// Prints a song image as text. songWalk first checks the structure and fills a SongLayout that
// locates each section, and the print functions then go through that layout in turn. Lanes and the
// tempo map are read without further bounds tests, so they depend on a successful walk; the bank
// and the speech block hold offsets of their own, which are tested here before use. If the walk
// fails, only its fault is printed, to stderr, and the result is 1.
const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Key 60 gives "C" and 60 / 12 - 1 = 4, so "C4"; key 0 is "C-1".
std::string keyName(int key) { return std::string(noteNames[key % 12]) + std::to_string(key / 12 - 1); }

void printLane(const SongList& list, int lane, bool events, uint32_t ticksPerBeat) {
  const uint32_t n = list.count;
  const int planes = laneValuePlanes[lane];
  std::printf("  %-13s %u event%s\n", laneNames[lane], n, n == 1 ? "" : "s");
  if (!events) return;
  uint32_t tick = 0;
  uint8_t run[2] = {0, 0};
  // Bars are counted as four beats throughout, whatever signatures the tempo map lists. The 64-bit
  // product cannot overflow.
  const uint64_t bar = uint64_t(ticksPerBeat) * 4;
  for (uint32_t i = 0; i < n; ++i) {
    tick += planarDelta(list.data, n, i);
    // Values are stored as differences and summed modulo 256, so a fall needs no sign: 60 followed
    // by a stored 254 gives 314, which is kept as 58.
    for (int k = 0; k < planes; ++k) run[k] = uint8_t(run[k] + planarValue(list.data, n, k, i));
    // Prints bar:beat+ticks, with bar and beat counted from 1. At 96 ticks per beat a bar is 384,
    // so tick 500 is 2:2+20. With zero ticks per beat all three print as 0 and nothing is divided
    // by zero.
    std::printf("    %8u  %4u:%u+%-3u ", tick, unsigned(bar ? tick / bar + 1 : 0),
                unsigned(ticksPerBeat ? tick % bar / ticksPerBeat + 1 : 0), ticksPerBeat ? tick % ticksPerBeat : 0);
    // A second value of zero means note off; that format simply ignores the last argument.
    if (lane == laneNote)
      std::printf(run[1] ? "%-4s (%3u) on  %u\n" : "%-4s (%3u) off\n", keyName(run[0]).c_str(), run[0], run[1]);
    else if (planes == 2)
      std::printf("%u %u\n", run[0], run[1]);
    else
      std::printf("%u\n", run[0]);
  }
}

void printTempo(const SongList& t) {
  const size_t n = t.count;
  uint32_t tick = 0;
  std::printf("\ntempo map\n");
  for (uint32_t i = 0; i < t.count; ++i) {
    tick += planarDelta(t.data, t.count, i);
    // The map is stored by field, not by entry: 3n bytes of tick differences, n four-byte tempos,
    // then three runs of n signature bytes. With two entries the tempos are at 6 and 10 and the
    // signature runs begin at 14, 16 and 18.
    const uint32_t us = songWord(t.data + 3 * n + 4 * i);
    std::printf("  tick %u: %u us per beat (%.3f bpm), signature %u %u %u\n", tick, us, us ? 60e6 / us : 0.0,
                t.data[7 * n + i], t.data[8 * n + i], t.data[9 * n + i]);
  }
}

void printPatch(const uint8_t* p, size_t avail, int program) {
  // avail counts from the start of this record to the end of the bank, so the fixed part is known
  // to fit before any of it is read.
  if (avail < patchRecordBytes) {
    std::printf("  program %d: cut short by the end of the bank\n", program);
    return;
  }
  const uint8_t routes = p[patchRouteCount];
  std::printf("  program %d: voice limit %u, %u route%s\n", program, p[patchVoiceLimit], routes, routes == 1 ? "" : "s");
  for (int i = 0; i < patchParamCount; ++i) {
    // Parameters print three to a row. Index 59 falls in the third column (59 % 3 = 2), so the
    // open row has to be ended before the heading.
    if (i == firstChannelParam) std::printf("%s    -- channel parameters --\n", i % 3 ? "\n" : "");
    std::printf("    %2d %-18s %3u%s", i, patchParams[i].name, p[i], i % 3 == 2 ? "\n" : "   ");
  }
  std::printf("\n");
  for (int k = 0; k < routes; ++k) {
    const uint8_t* r = p + patchRecordBytes + routeBytes * k;
    // The route count comes from the image itself, so each route is tested for fitting before it
    // is read.
    if (size_t(r + routeBytes - p) > avail) {
      std::printf("    route %d: cut short by the end of the bank\n", k);
      break;
    }
    // An amount of 64 is zero: 0 prints as -1.0000 and 127 as +0.9844.
    std::printf("    route %d: %-8s (%3u) amount %3u (%+.4f) -> %-18s (%u)\n", k, routeSourceName(r[0]), r[0], r[1],
                (r[1] - 64) / 64.0, routeDestName(r[2]), r[2]);
  }
}

void printBank(const SongBlock& b) {
  std::printf("\npatch bank (%u bytes)\n", b.size);
  const uint32_t programs = songBankCount(b.data, b.size);
  // All offsets are listed first, so they can be seen even when a record turns out to be
  // unreadable.
  for (uint32_t p = 0; p < programs; ++p) std::printf("  program %u at offset %u\n", p, songWord(b.data + 4 * p));
  for (uint32_t p = 0; p < programs; ++p) {
    const uint32_t off = songWord(b.data + 4 * p);
    // Must precede the subtraction below, which is unsigned and would wrap to a huge size.
    if (off >= b.size) {
      std::printf("  program %u: offset %u lies outside the bank\n", p, off);
      continue;
    }
    printPatch(b.data + off, b.size - off, int(p));
  }
}

void printSpeech(const SongLayout& l) {
  const SongBlock& b = l.speech;
  if (!l.hasSpeechBlock) {
    std::printf("\nspeech block: none (size %u): every text is one space\n", b.size);
    return;
  }
  const uint32_t count = b.size >= 4 ? songWord(b.data) : 0;
  std::printf("\nspeech block (%u bytes), %u text%s\n", b.size, count, count == 1 ? "" : "s");
  // The offset of text i fills bytes 4 + 4i to 7 + 4i, so a block of 12 bytes has room for two. A
  // larger count is printed above as stored, but the list stops at the block's end.
  for (uint32_t i = 0; i < count && 8 + 4 * i <= b.size; ++i) {
    const uint32_t off = songWord(b.data + 4 + 4 * i);
    std::string text;
    // A text ends at its zero byte or at the end of the block; an offset beyond the block gives an
    // empty text.
    for (uint32_t k = off; k < b.size && b.data[k]; ++k) text += char(b.data[k]);
    std::printf("  text %u at offset %u: \"%s\"\n", i, off, cliPrintable(text).c_str());
  }
}

}  // namespace

int songInspect(const uint8_t* image, size_t size, bool events) {
  SongLayout l;
  SongFault fault;
  if (!songWalk(image, size, &l, &fault)) {
    std::fprintf(stderr, "songinspect: %s\n", songFaultText(fault).c_str());
    return 1;
  }
  std::printf("image          %zu bytes\nticksPerBeat   %u\nsongEndTick    %u\ntempoCount     %u\n", size,
              l.ticksPerBeat, l.songEndTick, l.tempo.count);
  printTempo(l.tempo);
  for (int ch = 0; ch < songChannels; ++ch) {
    const SongChannelLayout& c = l.channels[ch];
    if (c.empty) {
      std::printf("\nchannel %d: empty\n", ch);
      continue;
    }
    std::printf("\nchannel %d (block at byte %zu)\n", ch, c.offset);
    for (int lane = 0; lane < laneCount; ++lane) printLane(c.lanes[lane], lane, events, l.ticksPerBeat);
  }
  std::printf("\nmaster parameters (%u bytes)\n", l.master.size);
  // The section may be longer than the table of names; bytes from index 22 on are still shown,
  // marked as not read.
  for (uint32_t i = 0; i < l.master.size; ++i)
    std::printf("  %2u %-18s %3u\n", i, i < uint32_t(masterParamCount) ? masterParams[i].name : "(not read)",
                l.master.data[i]);
  printBank(l.bank);
  printSpeech(l);
  if (l.end != size) std::printf("\n%zu bytes follow the speech block\n", size - l.end);
  return 0;
}

}  // namespace copper
