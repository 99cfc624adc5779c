/*
 * Checks how a requested word and the files in a device folder together pick the rendering mode,
 * with one-byte files in a TempDir playing the device nodes so the result does not depend on the
 * machine.
 */
#include "host/rendering_mode.h"

#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace gavelry {
namespace {

TEST(RenderingModeTest, CompositesOnlyWithARenderNode) {
  TempDir dir;
  EXPECT_EQ(chooseRenderingMode(nullptr, dir.path() / "missing"), RenderingMode::Software);
  EXPECT_EQ(chooseRenderingMode(nullptr, dir.path()), RenderingMode::Software);

  // A display-only card node is not enough to draw with.
  std::ofstream(dir.path() / "card0").put('x');
  EXPECT_EQ(chooseRenderingMode(nullptr, dir.path()), RenderingMode::Software);

  std::ofstream(dir.path() / "renderD128").put('x');
  EXPECT_EQ(chooseRenderingMode(nullptr, dir.path()), RenderingMode::Composited);
}

TEST(RenderingModeTest, TheEnvironmentDecidesFirst) {
  TempDir dir;
  std::ofstream(dir.path() / "renderD128").put('x');
  EXPECT_EQ(chooseRenderingMode("software", dir.path()), RenderingMode::Software);
  // The folder is missing, so Composited can come from the word alone.
  EXPECT_EQ(chooseRenderingMode("composited", dir.path() / "missing"), RenderingMode::Composited);
  // An unknown word does not force Software: with renderD128 present the answer is Composited.
  EXPECT_EQ(chooseRenderingMode("sideways", dir.path()), RenderingMode::Composited);
}

} // namespace
} // namespace gavelry
