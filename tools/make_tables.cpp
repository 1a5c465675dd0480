// Writes the shanten table payload (`shanten_blocks.bin`): for every suit block (5^9 count
// states) and honor block (5^7), the least number of tiles the block lacks to contain p pairs
// (0, 1) and k sets (0..4), deduplicated into vector classes.
//
// Costs come from one dynamic programme over the kinds of a block, run depth-first over the
// radix digits so that blocks sharing a prefix of low kinds share its work.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int kInf = 1 << 20;
constexpr int kMaxSets = 4;

// State before a kind: runs started two kinds back (a), one kind back (b), sets so far (k),
// pairs so far (p). Runs still need this kind (a, b) and the next one (b).
struct Table {
  int cost[5][5][kMaxSets + 1][2];
};

void clear(Table& t) {
  for (auto& x : t.cost)
    for (auto& y : x)
      for (auto& z : y)
        for (int& w : z) w = kInf;
}

// Advances `from` over one kind holding `held` copies. A kind may take part in a triplet,
// the pair and runs starting here, as long as the shape uses it at most four times.
void step(const Table& from, Table& to, int held, bool runs_may_start) {
  clear(to);
  for (int a = 0; a <= kMaxSets; ++a)
    for (int b = 0; a + b <= kMaxSets; ++b)
      for (int k = a + b; k <= kMaxSets; ++k)
        for (int p = 0; p < 2; ++p) {
          const int base = from.cost[a][b][k][p];
          if (base >= kInf) continue;
          for (int t = 0; t < 2; ++t)
            for (int q = 0; q + p < 2; ++q)
              for (int r = 0; r <= (runs_may_start ? kMaxSets : 0); ++r) {
                const int used = 3 * t + 2 * q + a + b + r;
                const int sets = k + t + r;
                if (used > 4 || sets > kMaxSets) continue;
                const int lack = used > held ? used - held : 0;
                int& slot = to.cost[b][r][sets][p + q];
                if (base + lack < slot) slot = base + lack;
              }
        }
}

using Vec = std::array<std::uint8_t, 10>;

struct Walker {
  int kinds;
  bool suited;
  std::vector<Vec>* out;
  std::vector<Table> tables;

  void run() {
    tables.resize(static_cast<std::size_t>(kinds) + 1);
    clear(tables[0]);
    tables[0].cost[0][0][0][0] = 0;
    descend(0, 0, 1);
  }

  void descend(int depth, std::uint32_t index, std::uint32_t place) {
    if (depth == kinds) {
      Vec v;
      for (int p = 0; p < 2; ++p)
        for (int k = 0; k <= kMaxSets; ++k) {
          // Runs never start in a block's last two kinds, so no run is left open here.
          const int c = tables[static_cast<std::size_t>(depth)].cost[0][0][k][p];
          v[static_cast<std::size_t>(5 * p + k)] = static_cast<std::uint8_t>(c < 255 ? c : 255);
        }
      (*out)[index] = v;
      return;
    }
    const bool runs = suited && depth + 2 < kinds;
    for (int held = 0; held <= 4; ++held) {
      step(tables[static_cast<std::size_t>(depth)], tables[static_cast<std::size_t>(depth) + 1],
           held, runs);
      descend(depth + 1, index + static_cast<std::uint32_t>(held) * place, place * 5);
    }
  }
};

std::vector<Vec> block_vectors(int kinds, bool suited) {
  std::uint32_t states = 1;
  for (int i = 0; i < kinds; ++i) states *= 5;
  std::vector<Vec> out(states);
  Walker w{kinds, suited, &out, {}};
  w.run();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  const std::vector<Vec> suits = block_vectors(9, true);
  const std::vector<Vec> honors = block_vectors(7, false);

  // Classes are numbered by first appearance (suit table, then honor table), which keeps
  // the output byte-identical from run to run.
  std::map<Vec, std::uint8_t> ids;
  std::vector<Vec> classes;
  std::vector<std::uint8_t> body;
  body.reserve(suits.size() + honors.size());
  for (const auto* table : {&suits, &honors})
    for (const Vec& v : *table) {
      auto it = ids.find(v);
      if (it == ids.end()) {
        if (classes.size() == 255) {
          std::fprintf(stderr, "more than 255 distinct block vectors\n");
          return 1;
        }
        it = ids.emplace(v, static_cast<std::uint8_t>(classes.size())).first;
        classes.push_back(v);
      }
      body.push_back(it->second);
    }

  std::vector<std::uint8_t> payload = {'M', 'S', 'B', 'T', static_cast<std::uint8_t>(classes.size())};
  for (const Vec& v : classes) payload.insert(payload.end(), v.begin(), v.end());
  payload.insert(payload.end(), body.begin(), body.end());

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%zu classes, %zu bytes\n", classes.size(), payload.size());
  return 0;
}
