// The song frame heard at a device position, from the marks a player leaves as it renders.
#include "audio/heard_marks.h"

namespace copper {
namespace {

const HeardMark& newest(const HeardMarks& m, int k) {  // k = 1: the newest
  return m.marks[(m.next - k + heardMarkCount) % heardMarkCount];
}

// Positions wrap around 32 bits (27 hours): compared by their difference.
bool heardBy(const HeardMark& mark, uint32_t position) { return int32_t(position - mark.heardAt) >= 0; }

}  // namespace

void heardMarksClear(HeardMarks* m) {
  m->next = 0;
  m->used = 0;
}

void heardMarksAdd(HeardMarks* m, const HeardMark& mark) {
  if (m->used > 0) {
    HeardMark& last = m->marks[(m->next - 1 + heardMarkCount) % heardMarkCount];
    if (last.heardAt == mark.heardAt) {
      const bool jump = last.jump || mark.jump;
      last = mark;
      last.jump = jump;
      return;
    }
  }
  m->marks[m->next] = mark;
  m->next = (m->next + 1) % heardMarkCount;
  if (m->used < heardMarkCount) ++m->used;
}

uint64_t heardMarksFrame(const HeardMarks& m, uint32_t position, uint64_t fallback) {
  for (int k = 1; k <= m.used; ++k) {
    const HeardMark& mark = newest(m, k);
    if (heardBy(mark, position)) return mark.songFrame + (mark.moving ? uint64_t(position - mark.heardAt) / 4 : 0);
  }
  return m.used ? newest(m, m.used).songFrame : fallback;
}

uint64_t heardMarksKeyFrame(const HeardMarks& m, uint32_t position, uint64_t fallback) {
  for (int k = 1; k <= m.used; ++k) {
    const HeardMark& mark = newest(m, k);
    if (heardBy(mark, position)) break;
    if (mark.jump) return mark.songFrame;
  }
  return heardMarksFrame(m, position, fallback);
}

}  // namespace copper
