/*
 * Checks how ScaleFn::parse turns a scale name into a kind and, for symlog, a threshold, and what
 * apply returns for each kind, including the NaN it gives for values outside a kind's domain.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/scale.h"

using tarnwick::ScaleFn;

TEST(ScaleFn, ParseNames) {
  struct Case {
    const char* name;
    ScaleFn::Kind kind;
    double c;
  };
  // Names match case-sensitively, so "Log" and "sym:2" fall back to Linear. A "symlog:" suffix
  // sets the threshold only when the whole suffix is a finite positive number. Zero, negatives,
  // -0.0, inf, nan, empty text, a leading space and trailing characters all leave the default 1.0.
  const Case cases[] = {
      {"linear", ScaleFn::Kind::Linear, 1.0}, {"Log", ScaleFn::Kind::Linear, 1.0},
      {"log", ScaleFn::Kind::Log, 1.0},       {"logit", ScaleFn::Kind::Logit, 1.0},
      {"symlog", ScaleFn::Kind::SymLog, 1.0}, {"symlog:0.5", ScaleFn::Kind::SymLog, 0.5},
      {"symlog:+2", ScaleFn::Kind::SymLog, 2.0}, {"symlog:1e3", ScaleFn::Kind::SymLog, 1000.0},
      {"symlog:0", ScaleFn::Kind::SymLog, 1.0}, {"symlog:-1", ScaleFn::Kind::SymLog, 1.0},
      {"symlog:-0.0", ScaleFn::Kind::SymLog, 1.0}, {"symlog:abc", ScaleFn::Kind::SymLog, 1.0},
      {"symlog:", ScaleFn::Kind::SymLog, 1.0}, {"symlog: 2", ScaleFn::Kind::SymLog, 1.0},
      {"symlog:inf", ScaleFn::Kind::SymLog, 1.0}, {"symlog:nan", ScaleFn::Kind::SymLog, 1.0},
      {"symlog:2x", ScaleFn::Kind::SymLog, 1.0}, {"sym:2", ScaleFn::Kind::Linear, 1.0},
  };
  for (const Case& c : cases) {
    ScaleFn s = ScaleFn::parse(c.name);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    // The threshold is compared only for SymLog results.
    if (s.kind == ScaleFn::Kind::SymLog) EXPECT_EQ(s.threshold, c.c) << c.name;
  }
}

TEST(ScaleFn, Apply) {
  ScaleFn sym = ScaleFn::parse("symlog");
  // With threshold 1, apply(10) - apply(1) is exactly 1, and a negative input gives the mirrored
  // result.
  EXPECT_EQ(sym.apply(1.0), 1.1111111111111112);
  EXPECT_EQ(sym.apply(10.0), 2.111111111111111);
  EXPECT_EQ(sym.apply(-10.0), -2.111111111111111);
  EXPECT_TRUE(std::isnan(sym.apply(NAN)));
  ScaleFn logit = ScaleFn::parse("logit");
  EXPECT_EQ(logit.apply(0.5), 0.0);
  EXPECT_TRUE(std::isnan(logit.apply(0.0)));
  EXPECT_TRUE(std::isnan(logit.apply(1.0)));
  ScaleFn log = ScaleFn::parse("log");
  EXPECT_EQ(log.apply(1000.0), 3.0);
  EXPECT_TRUE(std::isnan(log.apply(0.0)));
  EXPECT_TRUE(std::isnan(log.apply(-1.0)));
  // An unknown name parses as Linear, which returns its input unchanged.
  EXPECT_EQ(ScaleFn::parse("x").apply(-7.5), -7.5);
}
