// A string quoted for error messages: double quotes around it, backslash
// escapes for quotes, backslashes and control characters, so that the
// message shows exactly what was passed.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

std::string debug_quote(std::string_view s);

}  // namespace tarnwick
