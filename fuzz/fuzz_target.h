// SPDX-License-Identifier: LGPL-2.1-or-later
// What every fuzz target shares: the entry point libFuzzer calls (the replay driver calls the same
// one), the input cap, and the ways to cut an input into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace korvanthel::fuzz {

// The ways to cut an input, shared with the unit tests (and named here for the entry points,
// which stand outside this namespace).
namespace pieces = korvanthel::pieces;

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

// Feeds every piece; a reader that has failed and then leaves its failed state is a violation.
template <class Reader, class State>
State feed_all(Reader& reader, const pieces::Pieces& pieces, State initial) {
  const auto fed = pieces::feed_all(reader, pieces, initial);
  if (fed.left_failed) violated("the reader left the failed state");
  return fed.state;
}

// Reads the text one byte a piece and in pieces cut by its content; each outcome must be the
// whole text's (`same_as_whole`).
template <class Read, class SameAsWhole>
void check_splits(std::string_view text, Read&& read, SameAsWhole&& same_as_whole) {
  if (!same_as_whole(read(pieces::single_bytes(text)))) violated("byte by byte differs from whole");
  if (!same_as_whole(read(pieces::split_by_content(text))))
    violated("random pieces differ from whole");
}

}  // namespace korvanthel::fuzz
