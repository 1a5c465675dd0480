#include "companion/notation.hpp"

namespace morvel {
namespace {

constexpr std::size_t kLongest = 255;

// The first kind of a suit letter's suit, or -1; and the highest digit it takes.
struct Suit {
  int base = -1;
  char top = 0;
};

constexpr Suit suit_of(char ch) noexcept {
  switch (ch) {
    case 'm': case 'M': return {0, '9'};
    case 'p': case 'P': return {9, '9'};
    case 's': case 'S': return {18, '9'};
    case 'z': case 'Z': case 'h': case 'H': return {27, '7'};
    default: return {};
  }
}

}  // namespace

std::optional<std::array<std::uint8_t, 34>> scan_notation(std::string_view text) noexcept {
  const auto read = read_notation(text);
  if (!read) return std::nullopt;
  return read->counts;
}

std::optional<ReadTiles> read_notation(std::string_view text) noexcept {
  if (text.size() > kLongest) return std::nullopt;
  ReadTiles out;
  std::array<std::uint8_t, 34>& counts = out.counts;
  std::array<std::uint8_t, 3>& reds = out.red;  // one each at most
  Suit suit;
  bool bare = false;  // a suit letter with no digit yet
  // Backwards, each digit meets its suit letter before itself.
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const char ch = *it;
    if (const Suit letter = suit_of(ch); letter.base >= 0) {
      if (bare) return std::nullopt;
      suit = letter;
      bare = true;
    } else if (suit.base >= 0 && ((ch >= '0' && ch <= suit.top) || ch == 'r') &&
               ((ch != '0' && ch != 'r') || suit.base < 27)) {
      const bool red = ch == '0' || ch == 'r';
      if (red && ++reds[static_cast<std::size_t>(suit.base / 9)] > 1) return std::nullopt;
      const int number = red ? 5 : ch - '0';
      std::uint8_t& count = counts[static_cast<std::size_t>(suit.base + number - 1)];
      if (count == 4) return std::nullopt;
      ++count;
      bare = false;
    } else if (ch != ' ') {
      return std::nullopt;
    }
  }
  if (bare) return std::nullopt;
  return out;
}

}  // namespace morvel
