// Shared by the fuzz targets: an input reader, message patterns, and an oracle for the
// kernel's two questions. Any broken invariant aborts, which is what libFuzzer reports.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shanten/kernel.hpp"

namespace fuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// A double in full precision, for failure reports.
inline std::string text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

// Reads the input from the front. Past its end every read yields zeros, so every input
// decodes to some request and short inputs stay meaningful.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t u8() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  template <class T>
  T raw() {
    std::array<std::uint8_t, sizeof(T)> bytes;
    for (auto& b : bytes) b = u8();
    return std::bit_cast<T>(bytes);
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = u8();
    return out;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// '#' in a pattern stands for a decimal integer, possibly negative; the rest matches exactly.
inline bool matches(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  for (const char p : pattern) {
    if (p != '#') {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
      continue;
    }
    if (t < text.size() && text[t] == '-') ++t;
    const std::size_t digits = t;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
    if (t == digits) return false;
  }
  return t == text.size();
}

inline bool matches_any(std::string_view text, std::initializer_list<std::string_view> patterns) {
  for (const std::string_view p : patterns)
    if (matches(text, p)) return true;
  return false;
}

inline constexpr std::string_view kUnpriced = "shanten tables do not price this block";

inline std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The generated tables, named by MORVEL_PAYLOAD (run.sh writes them with make_tables).
inline morvel::Kernel real_kernel() {
  const char* path = std::getenv("MORVEL_PAYLOAD");
  if (path == nullptr) fail("MORVEL_PAYLOAD must name a payload written by make_tables");
  auto kernel = morvel::Kernel::from_payload(read_file(path));
  if (!kernel) fail("the generated payload is refused: " + kernel.error().message);
  return std::move(*kernel);
}

// --- Kernel oracle -----------------------------------------------------------------------
// The first three checks of both questions depend only on the arguments, so their exact
// message is predicted here; only the table-gap message depends on the payload, and it is
// predicted from the class tables themselves.

inline bool priced(const morvel::Kernel& k, const morvel::Counts& c) {
  const morvel::RadixIndices i = morvel::radix_indices(c);
  const auto suit = k.suit_classes(), honor = k.honor_classes();
  return suit[i[0]] != morvel::kUnpriced && suit[i[1]] != morvel::kUnpriced && suit[i[2]] != morvel::kUnpriced &&
         honor[i[3]] != morvel::kUnpriced;
}

inline bool in_radix(const morvel::Counts& c) {
  for (const std::uint8_t n : c)
    if (n > 4) return false;
  return true;
}

// The refusal of the meld, total and copy checks, or nullopt when all three pass. `probe`
// selects the probe's copy message; the total is that of the hand plus `delta`.
inline std::optional<std::string> early_refusal(const morvel::Counts& c, std::int64_t melds,
                                                std::int64_t delta, bool probe) {
  if (melds < 0 || melds > 4) return "melds must be zero to four, got " + std::to_string(melds);
  std::int64_t total = 0;
  for (const std::uint8_t n : c) total += n;
  // total <= 34 * 255, so total + delta can only overflow for a large positive delta, and the
  // true sum then still fits in 64 unsigned bits.
  const std::string sum = delta >= 0 ? std::to_string(static_cast<std::uint64_t>(total) +
                                                      static_cast<std::uint64_t>(delta))
                                     : std::to_string(total + delta);
  const bool legal = delta <= 14 && (total + delta == 13 - 3 * melds || total + delta == 14 - 3 * melds);
  if (!legal) return "a hand with " + std::to_string(melds) + " melds cannot have " + sum + " concealed tiles";
  if (!in_radix(c))
    return probe ? "probe counts must not exceed four copies of a kind"
                 : "counts beyond the four-copy radix belong to the pure path";
  return std::nullopt;
}

// Checks shanten_counts against the oracle; returns the value when there is one.
// `true_tables`: the generated payload, which prices every block and yields -1..8.
inline std::optional<std::int64_t> check_shanten(const morvel::Kernel& k, const morvel::Counts& c,
                                                 std::int64_t melds, bool true_tables) {
  const auto r = k.shanten_counts(c, melds);
  if (const auto want = early_refusal(c, melds, 0, false)) {
    if (r || r.error().message != *want) fail("shanten_counts: expected \"" + *want + "\", got " + (r ? "a value" : r.error().message));
    return std::nullopt;
  }
  if (!priced(k, c)) {
    if (r || r.error().message != kUnpriced) fail("shanten_counts: an unpriced block is not refused");
    return std::nullopt;
  }
  if (!r) fail("shanten_counts refused a priced legal hand: " + r.error().message);
  // Each regular entry is at most 99 before the final minus one; closed forms are below that.
  require(*r >= -1 && *r <= (true_tables ? 8 : 98), "shanten_counts: value out of range");
  return *r;
}

// Checks probe_shantens against the oracle and its defining property: every present entry
// equals shanten_counts of the probed hand, and an entry is absent exactly where the probed
// count leaves 0..4.
inline void check_probe(const morvel::Kernel& k, const morvel::Counts& c, std::int64_t melds,
                        std::int64_t delta, bool true_tables) {
  const auto r = k.probe_shantens(c, melds, delta);
  if (const auto want = early_refusal(c, melds, delta, true)) {
    if (r || r.error().message != *want) fail("probe_shantens: expected \"" + *want + "\", got " + (r ? "a value" : r.error().message));
    return;
  }
  const auto probed = [&](std::size_t j) -> std::optional<morvel::Counts> {
    if (delta < -4 || delta > 4 || c[j] + delta < 0 || c[j] + delta > 4) return std::nullopt;
    morvel::Counts h = c;
    h[j] = static_cast<std::uint8_t>(c[j] + delta);
    return h;
  };
  bool all_priced = priced(k, c);
  for (std::size_t j = 0; j < morvel::kKinds; ++j)
    if (const auto h = probed(j)) all_priced = all_priced && priced(k, *h);
  if (!all_priced) {
    if (r || r.error().message != kUnpriced) fail("probe_shantens: an unpriced block is not refused");
    return;
  }
  if (!r) fail("probe_shantens refused a priced legal probe: " + r.error().message);
  for (std::size_t j = 0; j < morvel::kKinds; ++j) {
    const auto h = probed(j);
    if (!h) {
      require(r->values[j] == morvel::ProbeResult::kAbsent, "probe_shantens: out-of-range kind not absent");
      continue;
    }
    require(r->values[j] != morvel::ProbeResult::kAbsent, "probe_shantens: in-range kind absent");
    const auto s = check_shanten(k, *h, melds, true_tables);
    if (!s || *s != r->values[j])
      fail("probe_shantens: kind " + std::to_string(j) + " gives " + std::to_string(r->values[j]) +
           ", shanten_counts of the probed hand " + (s ? std::to_string(*s) : std::string("refuses")));
  }
}

}  // namespace fuzz
