// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/unicode.h"

#include <unicase.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/loaded_library.h"
#include "base/trace.h"
#include "base/utf8.h"

namespace korvanthel::unicode {
namespace {

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

using utf8::sequence_length;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The code point of a well-formed sequence of length bytes.
std::uint32_t code_point(std::string_view bytes, std::size_t length) {
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  if (length == 1) return byte(0);
  std::uint32_t value = byte(0) & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

// The White_Space property of Unicode, which has held exactly these code points since 6.3.
bool is_white_space(std::uint32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white-space character that begins at offset, or 0 when there is none (also
// for an ill-formed sequence).
std::size_t white_space_at(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  std::string_view rest = text.substr(offset);
  long length = sequence_length(rest);
  if (length < 0) return 0;
  const auto size = static_cast<std::size_t>(length);
  return is_white_space(code_point(rest, size)) ? size : 0;
}

// The length of the white-space character that ends text, or 0 when there is none: the one
// well-formed sequence of one to four bytes that ends there, if any.
std::size_t white_space_before(std::string_view text) {
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return is_white_space(last) ? 1 : 0;
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    std::string_view candidate = text.substr(text.size() - length);
    const auto lead = static_cast<unsigned char>(candidate.front());
    if (lead >= 0x80 && lead < 0xC0) continue;  // a continuation byte: look one further back
    if (sequence_length(candidate) != static_cast<long>(length)) return 0;
    return is_white_space(code_point(candidate, length)) ? length : 0;
  }
  return 0;
}

// Both run-time names the library has had: 5 since 1.1 (Debian 13, Ubuntu 24.04, Fedora), 2 before
// (Debian 12's 1.0, the RHEL 9 family's 0.9.10). u8_tolower has kept its prototype and meaning
// through them all; only the Unicode data grew. The newer is tried first, so that a host that kept
// the older beside it folds with the newer data.
constexpr const char* kUnistringSonames[] = {"libunistring.so.5", "libunistring.so.2"};

// The library's lower-casing, loaded on first use: the usual name is ASCII and never needs it,
// and a process that never folds anything else never maps the library.
using Tolower = decltype(&u8_tolower);
constexpr const char* kUnistringFunctions[] = {"u8_tolower"};
void* g_unistring_functions[std::size(kUnistringFunctions)];
constinit LoadedLibrary g_unistring(kUnistringSonames, kUnistringFunctions, g_unistring_functions);

Tolower tolower_function() {
  if (load_library<g_unistring>()) return reinterpret_cast<Tolower>(g_unistring_functions[0]);
  trace::note("unicode", [] {
    return "libunistring cannot be loaded (" + std::string(g_unistring.failure()) +
           "): text that is not ASCII cannot be lower-cased";
  });
  return nullptr;
}

// The general trim of text between first and last, past which there is only ASCII white space.
[[gnu::noinline]] std::string_view trim_unicode(std::string_view text, std::size_t first,
                                                std::size_t last) {
  // No character crosses last, since the bytes from there are ASCII.
  while (first < last) {
    std::size_t length = white_space_at(text, first);
    if (length == 0) break;
    first += length;
  }
  while (last > first) {
    std::size_t length = white_space_before(text.substr(first, last - first));
    if (length == 0) break;
    last -= length;
  }
  return text.substr(first, last - first);
}

}  // namespace

std::string to_lower(std::string_view text) {
  bool plain = true;
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      plain = ascii = false;
      break;
    }
    if (is_ascii_upper(c)) plain = false;
  }
  if (plain) return std::string(text);
  // ASCII letters have no other lower-case mapping than their ASCII one.
  if (ascii) {
    std::string lowered(text);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
  }
  if (!utf8::is_valid(text)) return std::string(text);

  // A locale-independent mapping (no language), without normalisation, so that every process
  // folds a name the same way whatever its locale.
  Tolower tolower = tolower_function();
  if (tolower == nullptr) throw std::runtime_error("the Unicode library cannot be loaded");
  std::size_t length = 0;
  std::unique_ptr<uint8_t, FreeDeleter> lowered(
      tolower(bytes_of(text), text.size(), nullptr, nullptr, nullptr, &length));
  // Valid input leaves only allocation failure, reported like any other (a wrong fold is worse).
  if (lowered == nullptr) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(lowered.get()), length);
}

std::string_view trim(std::string_view text) {
  // ASCII white space first, without decoding: when both ends are then ASCII, nothing else can be
  // trimmed, and only an end that is not ASCII needs the general loops.
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_ascii_white_space(text[first])) ++first;
  while (last > first && is_ascii_white_space(text[last - 1])) --last;
  if (first == last || (static_cast<unsigned char>(text[first]) < 0x80 &&
                        static_cast<unsigned char>(text[last - 1]) < 0x80)) {
    return text.substr(first, last - first);
  }
  return trim_unicode(text, first, last);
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
