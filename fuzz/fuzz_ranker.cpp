// Fuzzes the discard ranker against one Solver::solve per discard, on tables whose class
// vectors the input nudges: any payload the constructor accepts must give a result or a
// refusal, never a crash, and the ranking must be the solves' bit for bit, its points curves
// (from made-up worths) each discard's own priced outlook, and where every worth counts as a
// win its pricing entries and points curve.
//
// Input layout (read from the front; missing bytes read as zero):
//   nudges   a byte % 33 of them, each: class byte (% class count), entry byte (% 10), a signed
//            step byte (its value as int8, added with saturation to 0..255)
//   melds    a byte % 3
//   hand     14 - 3 melds tiles, bytes % 34 (with three players kinds 1..7 may be held)
//   visible  a byte % 12 tiles, bytes % 34
//   max_draws  a byte % 9, at most 2 when the hand is 5 or more from ready: past that a far
//            hand's graph (chiitoi draws improve almost every hand) takes minutes under the
//            sanitizers, where the libFuzzer timeout is 30 s
//   players  3 + byte % 2
//   beam     a byte % 3: 0 none, 1 and 2: 1 + byte % 3
#include <algorithm>
#include <memory>

#include "checks.hpp"
#include "outlook/ranking.hpp"
#include "outlook/solver.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& real_payload() {
  static const Bytes bytes = [] {
    const char* path = std::getenv("MORVEL_PAYLOAD");
    if (path == nullptr) fuzz::fail("MORVEL_PAYLOAD must name a payload written by make_tables");
    return fuzz::read_file(path);
  }();
  return bytes;
}

// The last nudged kernel, since a mutation often keeps the nudges and changes the request.
std::shared_ptr<const morvel::Kernel> kernel_for(const Bytes& payload) {
  static Bytes last;
  static std::shared_ptr<const morvel::Kernel> kernel;
  if (!kernel || payload != last) {
    auto k = morvel::Kernel::from_payload(payload);
    if (!k) fuzz::fail("a nudged payload is refused: " + k.error().message);
    kernel = std::make_shared<const morvel::Kernel>(std::move(*k));
    last = payload;
  }
  return kernel;
}

// A worth that tells entries apart, so that one out of order changes the curve.
double made_up_worth(const morvel::PricingEntry& e) {
  double w = 100.0 + e.kind;
  for (std::size_t k = 0; k < morvel::kKinds; ++k) w += static_cast<double>(e.counts[k] * (k + 3));
  return w;
}

// Worths made up from each completion; with `zeros`, some are exactly 0, which then are no win.
class MadeUp final : public morvel::Pricer {
 public:
  explicit MadeUp(bool zeros) : zeros_(zeros) {}
  bool zero_is_no_win() const override { return zeros_; }
  morvel::Outcome<void> check(const morvel::Counts&, const morvel::Counts&) override { return {}; }
  morvel::Outcome<void> begin(const morvel::Counts&, const morvel::Counts&, std::optional<std::uint8_t>) override {
    return {};
  }
  morvel::Outcome<double> worth(const morvel::Counts& ready, std::uint8_t kind) override {
    if (zeros_ && (kind + ready[kind]) % 3 == 0) return 0.0;
    return made_up_worth({ready, kind});
  }

 private:
  bool zeros_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  real_payload();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in({data, size});
  Bytes payload = real_payload();
  const std::size_t classes = payload[4];
  for (int n = in.u8() % 33; n > 0; --n) {
    const std::size_t at = 5 + 10 * (in.u8() % classes) + in.u8() % 10;
    const int step = static_cast<std::int8_t>(in.u8());
    payload[at] = static_cast<std::uint8_t>(std::clamp(payload[at] + step, 0, 255));
  }
  const auto melds = static_cast<std::uint8_t>(in.u8() % 3);
  Bytes counts(morvel::kKinds), visible(morvel::kKinds);
  for (std::size_t t = 0; t < 14 - 3 * std::size_t{melds}; ++t) ++counts[in.u8() % morvel::kKinds];
  for (int t = in.u8() % 12; t > 0; --t) ++visible[in.u8() % morvel::kKinds];
  std::int64_t max_draws = in.u8() % 9;
  const auto players = static_cast<std::uint8_t>(3 + in.u8() % 2);
  const int beam_form = in.u8() % 3;
  const morvel::Beam beam =
      beam_form == 0 ? morvel::Beam{} : morvel::Beam{static_cast<std::uint32_t>(1 + in.u8() % 3)};

  const auto kernel = kernel_for(payload);
  morvel::Counts hand;
  std::copy(counts.begin(), counts.end(), hand.begin());
  const auto shanten = kernel->shanten_counts(hand, melds);
  if (shanten && *shanten >= 5) max_draws = std::min<std::int64_t>(max_draws, 2);
  morvel::Ranker ranker(kernel);
  morvel::Solver solver(kernel);
  const bool zeros = in.u8() % 2 == 1;
  MadeUp pricer(zeros);
  const auto ranked = ranker.rank(counts, melds, max_draws, visible, players, beam, nullptr, nullptr, &pricer);
  if (!ranked) {
    if (ranked.error().code == morvel::Code::fault) fuzz::fail("ranking: internal fault: " + ranked.error().message);
    return 0;
  }
  const auto down = kernel->probe_shantens(hand, melds, -1);
  fuzz::require(shanten && down, "a ranked hand the kernel refuses");
  std::size_t at = 0;
  for (std::uint8_t k = 0; k < morvel::kKinds; ++k) {
    if (down->values[k] != *shanten) continue;
    fuzz::require(at < ranked->size() && (*ranked)[at].kind == k, "ranking: a discard missing or out of order");
    Bytes rest = counts, seen = visible;
    --rest[k];
    ++seen[k];
    const auto own = solver.outlook(rest, melds, max_draws, seen, players, beam, nullptr, nullptr, &pricer);
    if (!own) fuzz::fail("ranked a discard whose priced outlook is refused: " + own.error().message);
    const auto& r = (*ranked)[at];
    fuzz::require(r.ready == own->ready && r.win == own->win && r.points.expected == own->points.expected &&
                      r.points.win == own->points.win && r.points.mean == own->points.mean,
                  "ranking differs from the priced outlook of each discard");
    if (!zeros) {
      // Every completion a win: the chances are the unpriced ones and the mean is the points curve's.
      const auto one = solver.solve(rest, melds, max_draws, seen, players, beam);
      if (!one) fuzz::fail("ranked a discard that solve refuses: " + one.error().message);
      fuzz::require(r.ready == one->first && r.win == one->second, "ranking differs from one solve per discard");
      const auto entries = solver.pricing_entries(rest, melds, max_draws, players, beam);
      if (!entries) fuzz::fail("a ranked discard's pricing entries refused: " + entries.error().message);
      std::vector<double> worths;
      for (const auto& e : *entries) worths.push_back(made_up_worth(e));
      const auto points = solver.points_curve(rest, melds, max_draws, seen, worths, players, beam);
      if (!points) fuzz::fail("a ranked discard's points curve refused: " + points.error().message);
      fuzz::require(r.points.mean == *points, "ranking's points differ from the discard's own");
    }
    ++at;
  }
  fuzz::require(at == ranked->size(), "ranking: a discard too many");
  return 0;
}
