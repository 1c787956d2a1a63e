// The walk over an image's sections, with bounds checks; what it finds is all the rest reads.
#include "player/song_format.h"
#include <algorithm>

namespace copper {

const char* const laneNames[laneCount] = {"note",         "program",      "pitch bend",   "controller 1",
                                          "controller 2", "controller 3", "controller 4", "controller 5",
                                          "controller 6", "controller 7"};

namespace {

// A section as the messages name it; composed only on a fault, so a walk over a good image
// allocates nothing.
struct Where {
  SongPart part;
  const char* name;  // "header", "tempo map", ... or null for a channel
  int channel;
  int lane;  // -1: the channel's note count word
};

std::string sectionName(const Where& s) {
  if (s.name) return s.name;
  std::string name = "channel " + std::to_string(s.channel);
  return s.lane < 0 ? name : name + " " + laneNames[s.lane] + " lane";
}

struct Walker {
  const uint8_t* image;
  size_t size;
  size_t at;
  SongFault* fault;

  bool fail(const Where& s, bool cut, size_t offset, std::string what) {
    if (fault) *fault = SongFault{s.part, cut, sectionName(s), offset, std::move(what)};
    return false;
  }
  // bytes from offset on lie inside the image; what names them, records a count of them
  bool need(const Where& s, size_t offset, uint64_t bytes, const char* what, int64_t records = -1) {
    if (offset <= size && bytes <= size - offset) return true;
    const std::string name = records < 0 ? std::string(what) : std::to_string(records) + " records";
    return fail(s, true, offset,
                name + " needs " + std::to_string(bytes) + " bytes, the file holds " +
                    std::to_string(offset < size ? size - offset : 0) + " from there");
  }
  bool word(const Where& s, const char* what, uint32_t* value) {
    if (!need(s, at, 4, what)) return false;
    *value = songWord(image + at);
    at += 4;
    return true;
  }
  bool list(const Where& s, uint32_t count, uint32_t recordBytes, const char* what, SongList* out) {
    const uint64_t bytes = static_cast<uint64_t>(count) * recordBytes;
    if (!need(s, at, bytes, what, what ? -1 : int64_t(count))) return false;
    *out = SongList{count, image + at, at};
    at += bytes;
    return true;
  }
  // A size word, a limit on it, and the bytes it counts.
  bool block(const Where& s, uint32_t limit, const char* what, SongBlock* out) {
    out->offset = at;
    if (!word(s, "the size word", &out->size)) return false;
    if (out->size > limit) {
      return fail(s, false, out->offset, "size " + std::to_string(out->size) + " is above " + std::to_string(limit));
    }
    if (!need(s, at, out->size, what)) return false;
    out->data = image + at;
    at += out->size;
    return true;
  }
};

bool walkChannel(Walker& w, int c, SongChannelLayout* ch) {
  *ch = SongChannelLayout{};
  ch->offset = w.at;
  if (!w.need(Where{SongPart::channels, nullptr, c, -1}, w.at, 4, "the note count word")) return false;
  ch->empty = songWord(w.image + w.at) == 0;
  if (ch->empty) {
    w.at += 4;
  } else {
    for (int lane = 0; lane < laneCount; lane++) {
      const Where s{SongPart::channels, nullptr, c, lane};
      uint32_t n = 0;
      if (!w.word(s, "the count word", &n) || !w.list(s, n, laneRecordBytes[lane], nullptr, &ch->lanes[lane]))
        return false;
    }
  }
  ch->bytes = w.at - ch->offset;
  return true;
}

}  // namespace

bool songWalk(const uint8_t* image, size_t size, SongLayout* layout, SongFault* fault) {
  Walker w{image, size, 0, fault};
  SongLayout& l = *layout;
  l = SongLayout{};
  const Where header{SongPart::header, "header", 0, 0};
  if (!w.need(header, 0, songHeaderBytes, "the header")) return false;
  l.ticksPerBeat = songWord(image);
  l.songEndTick = songWord(image + 4);
  const uint32_t tempoCount = songWord(image + 8);
  w.at = songHeaderBytes;
  if (!w.list(Where{SongPart::tempoMap, "tempo map", 0, 0}, tempoCount, tempoRecordBytes, "the tempo records",
              &l.tempo)) {
    return false;
  }
  for (int c = 0; c < songChannels; c++)
    if (!walkChannel(w, c, &l.channels[c])) return false;
  if (!w.block(Where{SongPart::master, "master parameter block", 0, 0}, masterBlockLimit, "the parameters",
               &l.master) ||
      !w.block(Where{SongPart::bank, "patch bank", 0, 0}, patchBankLimit, "the bank", &l.bank)) {
    return false;
  }

  // A speech block's size word alone when the size says there is none: its bytes are never read.
  const Where speech{SongPart::speech, "speech block", 0, 0};
  l.speech.offset = w.at;
  if (!w.word(speech, "the size word", &l.speech.size)) return false;
  l.hasSpeechBlock = l.speech.size != 0 && l.speech.size < speechBlockLimit;
  if (l.hasSpeechBlock) {
    if (!w.need(speech, w.at, l.speech.size, "the block")) return false;
    l.speech.data = image + w.at;
    w.at += l.speech.size;
  }
  l.end = w.at;
  return true;
}

std::string songFaultText(const SongFault& fault) {
  return fault.section + " at byte offset " + std::to_string(fault.offset) + ": " + fault.what;
}

uint32_t songBankCount(const uint8_t* bank, uint32_t size) {
  return static_cast<uint32_t>(patchBankCountWithin(bank, size));
}

}  // namespace copper
