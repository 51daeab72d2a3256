// "$GENERATE" on its own: any range text and any template at any counter.
// Nothing may crash or run long; a template that substitutes stays within
// the text bound, and a range that reads holds no more records than asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "loam/dns/zuGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: where the range text ends; the rest is the template.
  const std::size_t split = 1 + data[0] % (size - 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view rangeText = text.substr(0, split - 1);
  const std::string_view pattern = text.substr(split - 1);
  zuGenerator::Range range;
  constexpr u64 kMax = 64;
  if (zuGenerator::parseRange(rangeText, kMax, range) == zuGenerator::Fault::kNone) {
    if (range.start < 0 || range.stop < range.start || range.step < 1 ||
        static_cast<u64>((range.stop - range.start) / range.step) >= kMax)
      std::abort();
  } else {
    range = zuGenerator::Range{0, 3, 1};
  }
  std::string out;
  for (const i64 counter : {range.start, range.stop, i64{-1}, zuGenerator::kMaxCounter}) {
    if (zuGenerator::substitute(pattern, counter, out) &&
        out.size() > 4 * zuGenerator::kMaxText + 8)
      std::abort();
  }
  return 0;
}
