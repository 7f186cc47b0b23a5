// Runs a fuzz target without libFuzzer (with compilers other than Clang): over its seeds and
// over a fixed number of deterministic mutations of them (bytes flipped, inserted, removed,
// pieces of two seeds spliced), so that CI exercises every target on every build.
//
// Usage: <target>_replay [mutations=100000]
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fuzz_target.hpp"

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  switch (pick(5)) {
    case 0:
      if (!input.empty()) {
        input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
      }
      break;
    case 1:
      input.insert(pick(input.size() + 1), 1, static_cast<char>(pick(256)));
      break;
    case 2:
      if (!input.empty()) {
        input.erase(pick(input.size()), 1 + pick(4));
      }
      break;
    case 3: {
      const auto& other = seeds[pick(seeds.size())];
      input = input.substr(0, pick(input.size() + 1)) + other.substr(pick(other.size() + 1));
      break;
    }
    default:
      if (!input.empty()) {
        const auto at = pick(input.size());
        input.insert(at, input.substr(at, 1 + pick(8)));
      }
      break;
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const long mutations = argc > 1 ? std::atol(argv[1]) : 100000;
  const auto seeds = fuzz_seeds();
  for (const auto& seed : seeds) {
    run(seed);
  }
  std::mt19937 rng(20261213);
  std::string current = seeds.empty() ? std::string() : seeds.front();
  for (long i = 0; i < mutations; ++i) {
    current = mutate(current, seeds, rng);
    if (current.size() > 4096 || i % 64 == 0) {
      current = seeds.empty() ? std::string() : seeds[static_cast<std::size_t>(i) % seeds.size()];
    }
    run(current);
  }
  std::printf("%zu seeds and %ld mutations ran without a fault\n", seeds.size(), mutations);
  return 0;
}
