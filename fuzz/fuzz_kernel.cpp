// Fuzzes shanten_counts and probe_shantens on the generated tables against the oracle in
// checks.hpp: exact refusal messages, values in -1..8, and the probe's defining property.
//
// Input layout (read from the front; missing bytes read as zero):
//   flags    bit 0: melds is a raw int64, else a byte % 7 - 1 (-1..5)
//            bit 1: delta is a raw int64, else a byte % 11 - 5 (-5..5)
//            bit 2: counts are 34 raw bytes, else a byte % 19 tiles follow, each a byte % 34
//   melds, delta, counts in that order.
// The small forms make legal hands common; the raw forms reach every value of every field.
#include "checks.hpp"

namespace {

const morvel::Kernel& kernel() {
  static const morvel::Kernel k = fuzz::real_kernel();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kernel();  // fail at start-up, not on the first input, when the payload is missing
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  const std::uint8_t flags = in.u8();
  const std::int64_t melds = flags & 1 ? in.raw<std::int64_t>() : in.u8() % 7 - 1;
  const std::int64_t delta = flags & 2 ? in.raw<std::int64_t>() : in.u8() % 11 - 5;
  morvel::Counts counts{};
  if (flags & 4) {
    for (auto& c : counts) c = in.u8();
  } else {
    const int tiles = in.u8() % 19;
    for (int t = 0; t < tiles; ++t) ++counts[in.u8() % morvel::kKinds];
  }
  fuzz::check_shanten(kernel(), counts, melds, true);
  fuzz::check_probe(kernel(), counts, melds, delta, true);
  return 0;
}
