#include "synth/voice/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include "synth/fp.h"

namespace copper {
namespace {

Envelope make(float attack, float decay, float sustain, float slope, float release,
              float gain = 128.0f) {
  Envelope env{};
  envInit(&env);
  const float p[6] = {attack, decay, sustain, slope, release, gain};
  envSet(&env, p);
  return env;
}

TEST(Envelope, TimeTable) {
  FpModeGuard fp;
  struct Row {
    float p;
    int attackFrames;
    float factor;
    double framesToHalve;
    float sustainFactor;
  };
  const Row rows[] = {
      {0, 1, 0.0f, 0, 0.917640f},          {16, 3, 0.614447f, 1.4, 0.937571f},
      {32, 8, 0.851349f, 4.3, 0.957935f},  {64, 64, 0.977903f, 31, 1.0f},
      {96, 512, 0.996715f, 211, 1.043912f}, {127, 3839, 0.999482f, 1337, 1.088290f},
      {128, 4096, 0.999512f, 1419, 1.089752f},
  };
  for (const Row& r : rows) {
    Envelope env = make(r.p, r.p, 0, r.p, r.p);
    EXPECT_NEAR(env.decayFactor, r.factor, 1e-6f) << r.p;
    EXPECT_EQ(env.releaseFactor, env.decayFactor) << r.p;
    EXPECT_NEAR(env.sustainFactor, r.sustainFactor, 1e-6f) << r.p;
    if (r.p > 0) {
      EXPECT_NEAR(std::log(0.5) / std::log(static_cast<double>(env.decayFactor)), r.framesToHalve,
                  r.framesToHalve * 0.02 + 0.05)
          << r.p;
    }
    int frames = 0;
    while (env.state != EnvDecay && frames < 10000) {
      envTick(&env, 1);
      ++frames;
    }
    EXPECT_EQ(frames, r.attackFrames) << r.p;
    EXPECT_EQ(env.level, 128.0f);
  }
  EXPECT_EQ(make(64, 0, 0, 64, 0).sustainFactor, 1.0f);
}

// One tick of a scenario: the gate given, then the state and level expected after it.
struct Step {
  int32_t gate;
  int32_t state;
  float level;
};

void runSteps(Envelope* env, std::initializer_list<Step> steps, const char* name) {
  int i = 0;
  for (const Step& s : steps) {
    envTick(env, s.gate);
    EXPECT_EQ(env->state, s.state) << name << " tick " << i;
    EXPECT_EQ(env->level, s.level) << name << " tick " << i;
    EXPECT_EQ(env->output, env->level * env->gain) << name << " tick " << i;
    ++i;
  }
}

TEST(Envelope, Transitions) {
  FpModeGuard fp;
  {
    // Attack 0 reaches 128 in the first tick; the decay starts with the next.
    Envelope env = make(0, 64, 30, 64, 64);
    const float f = env.decayFactor;
    runSteps(&env, {{1, EnvDecay, 128.0f}, {1, EnvDecay, 128.0f * f}, {1, EnvDecay, 128.0f * f * f}},
             "attack 0");
  }
  {
    // Attack 64 adds 2 per frame; a release during the attack multiplies by the release
    // factor at once, without the attack step; a new gate restarts from that level.
    Envelope env = make(64, 64, 30, 64, 96);
    const float r = env.releaseFactor;
    runSteps(&env,
             {{1, EnvAttack, 2.0f},
              {1, EnvAttack, 4.0f},
              {0, EnvRelease, 4.0f * r},
              {1, EnvAttack, 4.0f * r + 2.0f}},
             "release in attack");
  }
  {
    // Sustain level 128: the first decay tick ends the decay at 128.
    Envelope env = make(0, 64, 128, 64, 64);
    runSteps(&env, {{1, EnvDecay, 128.0f}, {1, EnvSustain, 128.0f}, {1, EnvSustain, 128.0f}},
             "sustain 128");
  }
  {
    // Decay 0 with sustain level 0: 0 is not above the sustain level, so Sustain at 0;
    // the next tick finds the floor and ends.
    Envelope env = make(0, 0, 0, 64, 64);
    runSteps(&env, {{1, EnvDecay, 128.0f}, {1, EnvSustain, 0.0f}, {1, EnvOff, 0.0f}},
             "decay 0");
  }
  {
    // A rising sustain slope climbs and is held at 128 while sustaining.
    Envelope env = make(0, 0, 60, 128, 64);
    const float s = env.sustainFactor;
    runSteps(&env,
             {{1, EnvDecay, 128.0f},
              {1, EnvSustain, 60.0f},
              {1, EnvSustain, 60.0f * s},
              {1, EnvSustain, 60.0f * s * s}},
             "rising sustain");
    for (int i = 0; i < 20; ++i) envTick(&env, 1);
    EXPECT_EQ(env.state, EnvSustain);
    EXPECT_EQ(env.level, 128.0f);
  }
  {
    // A release during the decay multiplies by the release factor, not the decay factor.
    Envelope env = make(0, 32, 30, 64, 96);
    const float r = env.releaseFactor;
    runSteps(&env, {{1, EnvDecay, 128.0f}, {0, EnvRelease, 128.0f * r}}, "release in decay");
  }
  {
    // Off with the gate at 0 clears a level left behind (envInit keeps it).
    Envelope env = make(0, 64, 30, 64, 64);
    env.level = 55.0f;
    runSteps(&env, {{0, EnvOff, 0.0f}, {1, EnvDecay, 128.0f}}, "off");
  }
}

TEST(Envelope, HeldKeyDecaysToTheFloorAndRepeats) {
  FpModeGuard fp;
  Envelope env = make(0, 16, 0, 64, 64);
  envTick(&env, 1);
  int ticks = 0;
  float last = env.level;
  while (env.state == EnvDecay && ticks < 1000) {
    last = env.level;
    envTick(&env, 1);
    ++ticks;
  }
  EXPECT_EQ(env.state, EnvOff);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_GT(last * env.decayFactor, 0.0f);
  EXPECT_LE(last * env.decayFactor, envFloor);  // ended on the first value at the floor
  EXPECT_GT(last, envFloor);
  // 128 * 0.614447^k falls below 2^-13 after 29 ticks.
  EXPECT_EQ(ticks, 29);
  // With the gate still held, the next tick starts a new attack from 0.
  envTick(&env, 1);
  EXPECT_EQ(env.state, EnvDecay);
  EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, FallingSustainEndsAtTheFloorWithTheKeyHeld) {
  FpModeGuard fp;
  // Decay 0 lands on the sustain level at once; slope 0 then halves it about every 8 frames.
  Envelope env = make(0, 0, 1, 0, 64);
  envTick(&env, 1);
  envTick(&env, 1);
  ASSERT_EQ(env.state, EnvSustain);
  ASSERT_EQ(env.level, 1.0f);
  int ticks = 0;
  while (env.state == EnvSustain && ticks < 1000) {
    envTick(&env, 1);
    ++ticks;
  }
  EXPECT_EQ(env.state, EnvOff);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.output, 0.0f);
  // 0.917640^k reaches 2^-13 after about 105 frames.
  EXPECT_NEAR(ticks, std::log(envFloor) / std::log(0.917640), 1.0);
}

TEST(Envelope, ReleaseEndsAtTheFloorAndGainScalesOnlyTheOutput) {
  FpModeGuard fp;
  Envelope env = make(32, 64, 100, 64, 32, 0);
  for (int i = 0; i < 30; ++i) envTick(&env, 1);
  EXPECT_EQ(env.state, EnvSustain);
  EXPECT_EQ(env.level, 100.0f);
  EXPECT_EQ(env.output, 0.0f);
  int ticks = 0;
  while (env.state != EnvOff && ticks < 1000) {
    envTick(&env, 0);
    EXPECT_TRUE(env.state == EnvRelease || env.state == EnvOff);
    ++ticks;
  }
  // 100 * 0.851349^k reaches 2^-13 after about 85 frames.
  EXPECT_NEAR(ticks, std::log(envFloor / 100.0) / std::log(0.851349), 1.0);
  EXPECT_EQ(env.level, 0.0f);

  Envelope half = make(0, 64, 128, 64, 64, 64);
  envTick(&half, 1);
  EXPECT_EQ(half.output, 64.0f);
}

}  // namespace
}  // namespace copper
