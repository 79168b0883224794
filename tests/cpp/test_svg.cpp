/*
 * Checks that path_data writes each verb as its SVG letter with three-decimal coordinates, an
 * empty path as nothing, and a lone close as "Z".
 */
#include <gtest/gtest.h>

#include "svg/svg_writer.h"

using namespace tarnwick;

TEST(SvgPathData, EveryVerb) {
  Path p;
  EXPECT_EQ(path_data(p), "");
  p.line_to({1, 2});  // a path may start without a move
  p.move_to({0.5, -0.25});
  p.quad_to({1, 1}, {2, 0});
  p.cubic_to({3, 1}, {4, -1}, {5, 0.0625});
  p.close();
  // Rounding to three decimals keeps the sign, so -0.0004 comes out as -0.000.
  p.line_to({-0.0004, 1e6});
  EXPECT_EQ(path_data(p),
            "L1.000 2.000 M0.500 -0.250 Q1.000 1.000 2.000 0.000 "
            "C3.000 1.000 4.000 -1.000 5.000 0.062 Z L-0.000 1000000.000");
  Path closed;
  closed.close();
  EXPECT_EQ(path_data(closed), "Z");
}
