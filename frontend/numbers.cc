#include "frontend/numbers.h"

namespace weftor {

std::int32_t parsesize(const char* word) {
  const char* p = word;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  std::uint32_t value = 0;  // unsigned, so that wrapping is defined
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10U + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);  // modulo 2^32, as C++20 defines it
}

}  // namespace weftor
