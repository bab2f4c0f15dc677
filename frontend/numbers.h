// Reading of the size words on the command line.
#pragma once

#include <cstdint>

namespace weftor {

// Reads a size word as the tool always has: leading white space (bytes 9 to
// 13 and space) skipped, one optional sign, then decimal digits up to the
// first other byte, the rest ignored. Accumulates in 32-bit two's complement,
// wrapping on overflow, and negates at the end for "-". A word without
// digits reads as 0.
std::int32_t parsesize(const char* word);

}  // namespace weftor
