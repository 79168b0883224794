/*
 * Turns a scale name into a ScaleFn. Exact "log", "logit" and "symlog" get threshold 1, "symlog:C"
 * reads C as its threshold, and any other name keeps the default linear scale.
 */
#include "core/scale.h"

#include <charconv>

namespace tarnwick {

ScaleFn ScaleFn::parse(std::string_view name) {
  if (name == "log") return {Kind::Log, 1.0};
  if (name == "logit") return {Kind::Logit, 1.0};
  if (name == "symlog") return {Kind::SymLog, 1.0};
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || name.substr(0, colon) != "symlog") return {};
  std::string_view rest = name.substr(colon + 1);
  // from_chars takes no leading '+'; a plain decimal number may have one.
  if (rest.size() > 1 && rest[0] == '+' && rest[1] != '-' && rest[1] != '+') rest.remove_prefix(1);
  double c = 0.0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), c,
                                   std::chars_format::general);
  const bool parsed = ec == std::errc{} && end == rest.data() + rest.size() && !rest.empty();
  // Empty, partly parsed, non-positive, infinite or NaN thresholds fall back to 1, so "symlog:0"
  // and "symlog:x" both give 1.
  if (!parsed || !(c > 0.0) || !std::isfinite(c)) c = 1.0;
  return {Kind::SymLog, c};
}

}  // namespace tarnwick
