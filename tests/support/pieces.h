// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeding a text to a streaming reader in pieces: however the text is split, the reader must end
// as it does on the whole text. Shared by the unit tests and the fuzz targets, so it uses no test
// framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace korvanthel::pieces {

using Pieces = std::vector<std::string_view>;

// One byte a piece: the split that puts every boundary of the text at a cut.
inline Pieces single_bytes(std::string_view text) {
  Pieces pieces;
  pieces.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) pieces.push_back(text.substr(i, 1));
  return pieces;
}

// Random splits from a seeded generator, so that a failing split comes back on every run: each
// place between two bytes is a cut with a chance of one in `one_in`.
class RandomSplits {
 public:
  RandomSplits(std::uint32_t seed, unsigned one_in) : random_(seed), one_in_(one_in) {}

  Pieces operator()(std::string_view text) {
    Pieces pieces;
    std::size_t at = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (random_() % one_in_ != 0) continue;
      pieces.push_back(text.substr(at, i - at));
      at = i;
    }
    pieces.push_back(text.substr(at));
    return pieces;
  }

 private:
  std::mt19937 random_;
  unsigned one_in_;
};

// The splits a test tries: the whole text as one piece, one byte a piece, then `rounds` random
// splits. `check` is called with each.
template <class Check>
void for_each_split(std::string_view text, RandomSplits& random, int rounds, Check&& check) {
  check(Pieces{text});
  check(single_bytes(text));
  for (int round = 0; round < rounds; ++round) check(random(text));
}

// Pieces whose lengths follow from the text itself, so that a fuzzer's replay cuts an input the
// same way: mostly short ones, some empty, now and then a long one.
inline Pieces split_by_content(std::string_view text) {
  std::uint64_t state = 1469598103934665603ull;  // FNV-1a of the text seeds the generator
  for (unsigned char c : text) state = (state ^ c) * 1099511628211ull;
  Pieces pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::size_t length;
    switch (state % 8) {
      case 0: length = 0; break;
      case 1: length = static_cast<std::size_t>(state >> 32) % 4096; break;
      default: length = 1 + static_cast<std::size_t>(state >> 32) % 8; break;
    }
    if (length > text.size() - pos) length = text.size() - pos;
    pieces.push_back(text.substr(pos, length));
    pos += length;
  }
  return pieces;
}

// What feeding every piece left: the reader's last state, and whether it ever left its failed
// state (a reader that has failed must stay failed, whatever it is fed after).
template <class State>
struct Fed {
  State state;
  bool left_failed = false;
};

// Feeds every piece to `reader` (anything with `State feed(std::string_view)` and a
// `State::Failed`), starting from `initial`.
template <class Reader, class State>
Fed<State> feed_all(Reader& reader, const Pieces& pieces, State initial) {
  Fed<State> fed{initial};
  for (std::string_view piece : pieces) {
    const State next = reader.feed(piece);
    if (fed.state == State::Failed && next != State::Failed) fed.left_failed = true;
    fed.state = next;
  }
  return fed;
}

}  // namespace korvanthel::pieces
