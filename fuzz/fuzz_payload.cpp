// Fuzzes payload parsing: the input is the payload. A refusal must carry exactly the message
// of the first check that fails; an accepted payload, whatever its class vectors hold, must
// answer shanten questions by the same rules as the real one (messages, value range, and the
// probe's defining property), so a few questions are asked, decoded from the input's tail.
#include <algorithm>
#include <cstring>

#include "checks.hpp"

namespace {

// The message the checks give, in their order, or nullopt for a payload they accept.
std::optional<std::string_view> expected_refusal(std::span<const std::uint8_t> p) {
  if (p.size() <= 4 || std::memcmp(p.data(), "MSBT", 4) != 0) return "shanten table file lacks its magic prefix";
  const std::size_t classes = p[4];
  if (p.size() != 10 * classes + morvel::kPayloadFixed) return "shanten table file has the wrong length";
  const auto tables = p.subspan(5 + 10 * classes);
  if (std::any_of(tables.begin(), tables.end(), [&](std::uint8_t id) { return id != 255 && id >= classes; }))
    return "shanten table file names a vector class it does not store";
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  const auto kernel = morvel::Kernel::from_payload(payload);
  const auto want = expected_refusal(payload);
  if (!kernel) {
    if (!want || kernel.error().message != *want)
      fuzz::fail("from_payload refused with \"" + kernel.error().message + "\", expected " +
                 (want ? "\"" + std::string(*want) + "\"" : std::string("acceptance")));
    return 0;
  }
  if (want) fuzz::fail("from_payload accepted a payload that should fail with \"" + std::string(*want) + "\"");
  // Merging block vectors at each call on the plain loops: what the composition tables and
  // vector instructions must agree with, answer for answer.
  const auto plain =
      morvel::Kernel::from_payload(payload, morvel::Kernel::Merges::lanes, morvel::Kernel::Path::plain);
  if (!plain) fuzz::fail("from_payload refused on the plain path only: " + plain.error().message);

  // The tail is the end of the honor table, so mutating it changes both the tables near the
  // four-copy honor states and the questions asked.
  fuzz::Reader tail(payload.subspan(size - std::min<std::size_t>(size, 64)));
  for (int question = 0; question < 3; ++question) {
    const std::uint8_t shape = tail.u8();
    const std::int64_t melds = shape % 5;
    const bool drawn = (shape / 5) % 2 != 0;  // 14 - 3 melds tiles, else a resting 13 - 3 melds
    morvel::Counts counts{};
    for (std::int64_t t = 0; t < 13 - 3 * melds + drawn; ++t) ++counts[tail.u8() % morvel::kKinds];
    fuzz::check_shanten(*kernel, counts, melds, false);
    const std::int64_t delta = (shape / 10) % 2 != 0 ? 0 : drawn ? -1 : +1;
    fuzz::check_probe(*kernel, counts, melds, delta, false);
    const auto s = kernel->shanten_counts(counts, melds), s0 = plain->shanten_counts(counts, melds);
    if (s != s0) fuzz::fail("shanten_counts differs from the plain path");
    const auto p = kernel->probe_shantens(counts, melds, delta), p0 = plain->probe_shantens(counts, melds, delta);
    if (p.has_value() != p0.has_value() || (p ? p->values != p0->values : p.error() != p0.error()))
      fuzz::fail("probe_shantens differs from the plain path");
  }
  return 0;
}
