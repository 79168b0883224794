// Pieces are made with the compressor's zlib wrapper (for the checksum it
// computes while copying its input) and cut out of it: they must be exactly
// the compressor's plain raw deflate of the same bytes.
#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <random>
#include <vector>

#include "codec/png_encode.h"

using namespace tarnwick;

namespace {

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in, bool last) {
  zng_stream zs{};
  EXPECT_EQ(zng_deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(zng_deflateBound(&zs, in.size()) + 64);
  zs.next_in = in.data();
  zs.avail_in = uint32_t(in.size());
  zs.next_out = out.data();
  zs.avail_out = uint32_t(out.size());
  EXPECT_EQ(zng_deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
  out.resize(out.size() - zs.avail_out);
  zng_deflateEnd(&zs);
  return out;
}

}  // namespace

TEST(PngDeflate, PiecesAreThePlainRawDeflate) {
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.emplace_back();                                   // nothing
  inputs.emplace_back(1, uint8_t(9));                      // one byte
  inputs.emplace_back(PNG_PIECE_BYTES, uint8_t(0));        // one long run
  std::vector<uint8_t> noise(PNG_PIECE_BYTES);             // stored blocks
  for (auto& b : noise) b = uint8_t(rng());
  inputs.push_back(noise);
  std::vector<uint8_t> mixed(100000);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = i % 5000 < 300 ? uint8_t(rng()) : uint8_t(i / 97);
  inputs.push_back(mixed);
  for (const auto& in : inputs) {
    for (bool last : {false, true}) {
      // Twice: the thread's compressor is reset between pieces.
      for (int round = 0; round < 2; ++round) {
        DeflatedPiece p = deflate_piece(in.data(), in.size(), last);
        const std::vector<uint8_t> want = raw_deflate(in, last);
        EXPECT_EQ(std::vector<uint8_t>(p.bytes.get(), p.bytes.get() + p.size), want)
            << in.size() << " bytes, last " << last;
        EXPECT_EQ(p.adler, uint32_t(zng_adler32(1, in.data(), uint32_t(in.size()))));
        EXPECT_EQ(p.input, in.size());
      }
    }
  }
}
