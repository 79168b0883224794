// Processor features checked at run time, so that vector paths can be built
// into a binary that still runs on processors without them.
#pragma once

namespace tarnwick {

// True when the processor (and the operating system) support AVX2.
bool has_avx2();

}  // namespace tarnwick
