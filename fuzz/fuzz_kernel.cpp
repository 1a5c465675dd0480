// Fuzzes shanten_counts and probe_shantens on the generated tables against the oracle in
// checks.hpp: exact refusal messages, values in -1..8, and the probe's defining property; and
// every other path and merge mode the build and processor run must answer exactly the same.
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

struct Other {
  std::string name;
  morvel::Kernel kernel;
};

std::vector<Other> build_others() {
  using morvel::Kernel;
  // real_kernel() has checked that MORVEL_PAYLOAD names a payload.
  const std::vector<std::uint8_t> payload = fuzz::read_file(std::getenv("MORVEL_PAYLOAD"));
  std::vector<Other> out;
  for (const Kernel::Path path : {Kernel::Path::plain, Kernel::Path::sse2, Kernel::Path::avx2, Kernel::Path::neon}) {
    if (!Kernel::runs(path)) continue;
    for (const Kernel::Merges merges : {Kernel::Merges::lanes, Kernel::Merges::composed}) {
      auto k = Kernel::from_payload(payload, merges, path);
      if (!k) fuzz::fail("the generated payload is refused on one path: " + k.error().message);
      out.push_back({std::string(Kernel::name(path)) + (merges == Kernel::Merges::lanes ? "/lanes" : "/composed"),
                     std::move(*k)});
    }
  }
  return out;
}

const std::vector<Other>& others() {
  static const std::vector<Other> k = build_others();
  return k;
}

void check_paths_agree(const morvel::Counts& counts, std::int64_t melds, std::int64_t delta) {
  const auto s = kernel().shanten_counts(counts, melds);
  const auto p = kernel().probe_shantens(counts, melds, delta);
  for (const Other& other : others()) {
    if (other.kernel.shanten_counts(counts, melds) != s) fuzz::fail("shanten_counts differs on " + other.name);
    const auto q = other.kernel.probe_shantens(counts, melds, delta);
    if (q.has_value() != p.has_value() || (p ? q->values != p->values : q.error() != p.error()))
      fuzz::fail("probe_shantens differs on " + other.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Fail at start-up, not on the first input, when the payload is missing.
  kernel();
  others();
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
  check_paths_agree(counts, melds, delta);
  return 0;
}
