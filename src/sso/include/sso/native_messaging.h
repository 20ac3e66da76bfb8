// SPDX-License-Identifier: LGPL-2.1-or-later
// Length-prefixed JSON frames on standard input and output: a 4-byte native-order length, then
// that many bytes of UTF-8 JSON text.
#pragma once

#include <cstdint>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "sso/error.h"

namespace korvanthel::sso {

class NativeMessaging {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // The next frame of standard input as one JSON value.
  static Result<json::Value, SsoError> get_message();
  // The whole frame for value: length, then the compact JSON text.
  static Result<Bytes, SsoError> encode_message(const json::Value& value);
  // Writes the frame to standard output, all of it.
  static Status<SsoError> send_message(const Bytes& frame);

  // The same on any descriptor.
  static Result<json::Value, SsoError> read_message(int fd);
  static Status<SsoError> write_all(int fd, const Bytes& bytes);
};

}  // namespace korvanthel::sso
