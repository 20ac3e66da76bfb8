#include "base/unicode.h"

#include <unicase.h>
#include <unictype.h>
#include <unistr.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace korvanthel::unicode {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the well-formed sequence at the start of bytes (which is not empty), or, when it is
// ill-formed, the negated length of its maximal subpart: the longest prefix that could still have
// begun a valid sequence, at least one byte. That unit is what one U+FFFD replaces.
long sequence_length(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return -static_cast<long>(i);
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (byte(i) < lo || byte(i) > hi) return -static_cast<long>(i);
  }
  return static_cast<long>(length);
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    long length = sequence_length(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

std::string to_lower(std::string_view text) {
  bool plain = true;
  for (char c : text) {
    if (is_ascii_upper(c) || static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  if (!is_valid_utf8(text)) return std::string(text);

  // A locale-independent mapping (no language), without normalisation, so that every process
  // folds a name the same way whatever its locale.
  std::size_t length = 0;
  std::unique_ptr<uint8_t, FreeDeleter> lowered(
      u8_tolower(bytes_of(text), text.size(), nullptr, nullptr, nullptr, &length));
  // Valid input leaves only allocation failure, reported like any other (a wrong fold is worse).
  if (lowered == nullptr) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(lowered.get()), length);
}

std::string_view trim(std::string_view text) {
  const uint8_t* start = bytes_of(text);
  const uint8_t* end = start + text.size();
  const uint8_t* first = start;
  while (first < end) {
    ucs4_t uc = 0;
    int length = u8_mbtoucr(&uc, first, static_cast<std::size_t>(end - first));
    if (length <= 0 || !uc_is_property_white_space(uc)) break;
    first += length;
  }
  const uint8_t* last = end;
  while (last > first) {
    ucs4_t uc = 0;
    const uint8_t* previous = u8_prev(&uc, last, first);
    if (previous == nullptr || !uc_is_property_white_space(uc)) break;
    last = previous;
  }
  return text.substr(static_cast<std::size_t>(first - start),
                     static_cast<std::size_t>(last - first));
}

std::string decode_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  result.reserve(bytes.size());
  while (!bytes.empty()) {
    long length = sequence_length(bytes);
    std::size_t consumed = static_cast<std::size_t>(length < 0 ? -length : length);
    if (length < 0) {
      result += kReplacement;
    } else {
      result.append(bytes.substr(0, consumed));
    }
    bytes.remove_prefix(consumed);
  }
  return result;
}

bool equals_after_lowercasing(std::string_view a, std::string_view b) {
  return to_lower(a) == to_lower(b);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace korvanthel::unicode
