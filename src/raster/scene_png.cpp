#include "raster/scene_png.h"

#include "raster/png_encode.h"
#include "raster/render.h"

namespace tarnwick {

Expected<std::vector<uint8_t>> scene_to_png(const Scene& scene, double dpi, bool transparent) {
  const double used = effective_dpi(dpi);
  Expected<Pixmap> pix = render_pixmap(scene, transparent, used / 72.0);
  if (!pix) return pix.error();
  // The renderer works premultiplied; PNG stores straight alpha.
  if (transparent) unpremultiply_rgba(pix->bytes.data(), pix->bytes.size() / 4);
  return encode_png(pix->bytes, pix->width, pix->height, pixels_per_metre(used));
}

}  // namespace tarnwick
