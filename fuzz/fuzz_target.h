// What every fuzz target shares: the entry point libFuzzer calls (the replay driver calls the same
// one), the input cap, and a deterministic way to cut an input into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace korvanthel::fuzz {

// Every parser here reads inputs of a few KiB; longer ones only slow the search down.
inline constexpr std::size_t kMaxInput = 64 * 1024;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property of the code under test does not hold: report it the way a sanitizer would, so that
// both libFuzzer and the replay test stop on it.
[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

// Cuts text into pieces whose lengths follow from the text itself (so a replay cuts it the same
// way): mostly short ones, some empty, now and then a long one.
inline std::vector<std::string_view> split_pieces(std::string_view text) {
  std::uint64_t state = 1469598103934665603ull;  // FNV-1a of the text seeds the generator
  for (unsigned char c : text) state = (state ^ c) * 1099511628211ull;
  std::vector<std::string_view> pieces;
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

// Pieces of one byte each: the split that puts every boundary of the text at a cut.
inline std::vector<std::string_view> single_bytes(std::string_view text) {
  std::vector<std::string_view> pieces;
  pieces.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) pieces.push_back(text.substr(i, 1));
  return pieces;
}

}  // namespace korvanthel::fuzz
