// Holds the feeding lock, when the sound output installed one, for one reconfiguration.
#pragma once
#include "player/song_player.h"

namespace copper {

struct LockScope {
  SongPlayer* p;
  explicit LockScope(SongPlayer* player) : p(player) {
    if (p->lock.lock) p->lock.lock(p->lock.user);
  }
  ~LockScope() {
    if (p->lock.unlock) p->lock.unlock(p->lock.user);
  }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
};

}  // namespace copper
