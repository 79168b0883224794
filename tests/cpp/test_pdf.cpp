#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pdf/scene_pdf.h"

using namespace tarnwick;

// Faces reach a scene only through the registry, which hands out faces that
// parse; bytes that do not form a face are an invariant failure, reported
// with a fixed message rather than drawn as nothing.
TEST(Pdf, UnreadableFontThrowsInvalidFontData) {
  Scene scene;
  scene.width = 100;
  scene.height = 50;
  TextNode text;
  GlyphRun run;
  run.font.bytes = std::make_shared<const std::vector<uint8_t>>(64, uint8_t(0x5a));
  run.text = "a";
  run.size = 12;
  run.glyphs.push_back(PositionedGlyph{0, 0, 6, 0, 1});
  text.runs.push_back(run);
  scene.nodes.push_back(Node{std::move(text)});
  try {
    scene_to_pdf(scene, PdfOptions{});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid font data", 0), 0u) << e.what();
  }
}
