// Scene methods implemented outside scene_type.cpp, one area per file.
#pragma once

#include "binding/py.h"

namespace tarnwick::py {}  // namespace tarnwick::py
