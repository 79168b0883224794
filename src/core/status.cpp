/*
 * Builds a Memory error for sizes above 4e9 bytes, printing gigabytes to one decimal.
 */
#include "core/status.h"

#include <cstdio>

namespace tarnwick {

std::optional<Error> check_alloc(const std::string& what, const std::string& shape, double bytes) {
  // NaN also returns nothing, since the comparison fails.
  if (!(bytes > 4e9)) return std::nullopt;
  char gb[64];
  std::snprintf(gb, sizeof gb, "%.1f", bytes / 1e9);
  return Error{ErrorKind::Memory, what + " would allocate " + shape + " (" + gb +
                                      " GB, limit 4 GB); reduce the resolution or the bin count"};
}

}  // namespace tarnwick
