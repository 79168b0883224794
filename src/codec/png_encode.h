// PNG and APNG files from RGBA8 frames: our own chunk writer over zlib-ng.
//
// Rows are filtered in parallel (the cheapest of the five PNG filters by the
// sum of signed byte magnitudes), the filtered bytes are deflated in
// independent 256 KiB pieces in parallel and joined into one zlib stream.
//
// scene_to_png (raster/scene_png.h) puts a render through it.
//
// Animation frames (straight alpha, 4 * width bytes per row, all the same
// size) go to encode_apng, which encodes the frames in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace tarnwick {

// Filtered bytes are compressed in pieces of this size, one per task.
constexpr size_t PNG_PIECE_BYTES = 262144;
// The largest data a PNG chunk may hold (2^31 - 1); longer image data is
// spread over consecutive IDAT (or fdAT) chunks.
constexpr size_t PNG_MAX_CHUNK_DATA = 0x7fffffff;

// --- Parameters of to_png -------------------------------------------------

// The dpi actually used: a non-finite or non-positive dpi means 72.
double effective_dpi(double dpi);

// pHYs value for a dpi: round(dpi / 0.0254), saturated to 32 bits (72 dpi ->
// 2835, 200 dpi -> 7874). Applies effective_dpi first.
uint32_t pixels_per_metre(double dpi);

// Premultiplied RGBA8 to straight alpha, in place: alpha 255 is unchanged,
// alpha 0 becomes (0, 0, 0, 0), otherwise each colour channel becomes
// trunc(clamp(c / (a / 255) + 0.5, 0, 255)).
void unpremultiply_rgba(uint8_t* rgba, size_t pixels);
// The same on the calling thread only.
void unpremultiply_span(uint8_t* rgba, size_t pixels);

// --- Encoding ---------------------------------------------------------------

// Nothing when the frame holds exactly stride * height bytes, else the error
// "{label} is {len} bytes, expected {expected} for {w} x {h}".
std::optional<Error> check_frame_len(size_t len, size_t stride, uint32_t width, uint32_t height,
                                     std::string_view label);

// A complete PNG file of a straight-alpha RGBA8 frame (4 * width bytes per
// row) with its pHYs: signature, IHDR, pHYs, IDAT, IEND. Fails only on a
// frame of the wrong length ("pixel buffer is ...").
Expected<std::vector<uint8_t>> encode_png(std::span<const uint8_t> rgba, uint32_t width,
                                          uint32_t height, uint32_t ppm);

// A complete APNG file: every frame full size, shown for delay_num/delay_den
// seconds, played `plays` times (0 = forever). Fails on the first frame of the
// wrong length ("frame {i} is ...") and on an empty list.
Expected<std::vector<uint8_t>> encode_apng(const std::vector<std::span<const uint8_t>>& frames,
                                           uint32_t width, uint32_t height, uint32_t ppm,
                                           uint16_t delay_num, uint16_t delay_den, uint32_t plays);

// --- The steps, for tests and other encoders --------------------------------

// Costs of filter types 0-4 (None, Sub, Up, Average, Paeth) for one row of
// `len` bytes (4 bytes per pixel) over the previous unfiltered row (null for
// the first row, which is filtered against zeros). A filtered byte b costs b
// when below 128, else 256 - b.
std::array<uint64_t, 5> row_filter_costs(const uint8_t* row, const uint8_t* prev, size_t len);

// The cheapest type; ties go to the lower type number.
uint8_t choose_filter(const std::array<uint64_t, 5>& costs);

// Writes `row` filtered with `type` (without the type byte) to `out`.
void apply_filter(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t len, uint8_t* out);

// Uninitialised bytes owned by one buffer.
struct ByteBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  const uint8_t* data() const { return bytes.get(); }
};

// height rows of (type byte + filtered row), rows filtered in parallel.
ByteBuffer filter_scanlines(const uint8_t* frame, size_t stride, uint32_t height);

// Bytes [begin, end) of what filter_scanlines makes of the frame, written to
// out[0, end - begin). A row cut by either end is costed whole, so a filtered
// image cut anywhere is the same bytes as the whole. With `types` (the
// filter of every row, from choose_row_filters) nothing is costed.
void filter_range(const uint8_t* frame, size_t stride, size_t begin, size_t end, uint8_t* out,
                  const uint8_t* types = nullptr);

// Rows longer than this are wide: a piece holds only a part of one, and
// costing the whole row in every piece would take time quadratic in the
// width.
constexpr size_t PNG_WIDE_ROW_BYTES = PNG_PIECE_BYTES / 8;
bool png_rows_are_wide(size_t stride);

// The filter type of every row, rows in parallel.
std::vector<uint8_t> choose_row_filters(const uint8_t* frame, size_t stride, uint32_t height);

// One piece of a zlib stream: raw deflate at level 6 of `input` bytes, and
// their Adler-32.
struct DeflatedPiece {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  size_t input = 0;
  uint32_t adler = 1;
};

// Pieces that `len` bytes are cut into (at least one).
size_t piece_count(size_t len);

// Deflates one piece at `level`: a sync flush at its end, or a finish when it
// is the last piece of the stream.
DeflatedPiece deflate_piece(const uint8_t* data, size_t len, bool last, int level = 6);

// Piece k of a frame's filtered image (filter_range of its bytes), deflated.
// Needs the frame's rows that the piece's bytes come from and the row above
// them. Wide rows need their `types`.
DeflatedPiece frame_piece(const uint8_t* frame, size_t stride, uint32_t height, size_t k,
                          const uint8_t* types = nullptr);

// Every piece of a frame, in parallel.
std::vector<DeflatedPiece> frame_pieces(const uint8_t* frame, size_t stride, uint32_t height);

// The zlib stream of the pieces in order: the header (78 9C at level 6, the
// level class the pieces were deflated at), the pieces, and the Adler-32 of
// all the data combined from theirs.
std::vector<uint8_t> join_pieces(const std::vector<DeflatedPiece>& pieces, int level = 6);

// One zlib stream of `data`: the header, the pieces deflated in parallel at
// `level` (sync flush after each but the last, finish after the last), and
// the Adler-32 of all the data.
std::vector<uint8_t> deflate_parallel(const uint8_t* data, size_t len, int level = 6);

// The complete zlib stream of a frame's filtered image.
std::vector<uint8_t> frame_zlib(const uint8_t* frame, size_t stride, uint32_t height);

// Chunk writers: append one chunk (length, type, data, CRC-32 of type and data).
void write_chunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data,
                 size_t len);
void write_ihdr(std::vector<uint8_t>& out, uint32_t width, uint32_t height);
void write_phys(std::vector<uint8_t>& out, uint32_t ppm);
void write_actl(std::vector<uint8_t>& out, uint32_t frames, uint32_t plays);
void write_fctl(std::vector<uint8_t>& out, uint32_t sequence, uint32_t width, uint32_t height,
                uint16_t delay_num, uint16_t delay_den);

// File assembly from finished zlib streams. `max_chunk_data` caps the data of
// one IDAT/fdAT chunk (tests lower it to exercise the split).
std::vector<uint8_t> assemble_png(const std::vector<uint8_t>& zlib, uint32_t width,
                                  uint32_t height, uint32_t ppm,
                                  size_t max_chunk_data = PNG_MAX_CHUNK_DATA);
// The same from the pieces of the stream, without joining them first.
std::vector<uint8_t> assemble_png(const std::vector<DeflatedPiece>& pieces, uint32_t width,
                                  uint32_t height, uint32_t ppm,
                                  size_t max_chunk_data = PNG_MAX_CHUNK_DATA);
std::vector<uint8_t> assemble_apng(const std::vector<std::vector<uint8_t>>& zlibs, uint32_t width,
                                   uint32_t height, uint32_t ppm, uint16_t delay_num,
                                   uint16_t delay_den, uint32_t plays,
                                   size_t max_chunk_data = PNG_MAX_CHUNK_DATA);

}  // namespace tarnwick
