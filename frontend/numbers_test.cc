#include "frontend/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace weftor {
namespace {

struct sizecase {
  const char* word;
  std::int32_t value;
};

TEST(ParseSize, ReadsLeadingDecimalDigits) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const sizecase cases[] = {
      {"16384", 16384},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"   +32abc", 32},
      {"\t\n\v\f\r 48", 48},
      {"- 16", 0},  // no white space after the sign
      {"+-16", 0},  // one sign only
      {"-16", -16},
      {"+0", 0},
      {"0x800", 0},  // hexadecimal is not read
      {"2048.5", 2048},
      {"\xa0"
       "16",
       0},                         // a non-breaking space is not white space
      {"4294967312", 16},          // 2^32 + 16 wraps to 16
      {"2147483632", 2147483632},  // 2^31 - 16
      {"2147483648", lowest},      // 2^31 wraps to -2^31
      {"-2147483648", lowest},
      {"4294967295", -1},
      {"123456789012345678901234567890123456789012345678901234567890", -834729262},
  };
  for (const sizecase& c : cases) EXPECT_EQ(parsesize(c.word), c.value) << '"' << c.word << '"';
}

}  // namespace
}  // namespace weftor
