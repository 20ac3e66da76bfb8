// SPDX-License-Identifier: LGPL-2.1-or-later
// The native messaging frame reader on any byte stream: frames are read until the stream fails,
// and every value read must come back unchanged through the frame writer.
#include "sso/native_messaging.h"
#include "fuzz_target.h"
#include "memory_file.h"

namespace korvanthel::fuzz {
namespace {

using sso::NativeMessaging;

void check_frame_round_trip(const json::Value& value) {
  static MemoryFile echo;
  auto frame = NativeMessaging::encode_message(value);
  if (!frame.ok()) violated("a value read could not be framed");
  echo.fill(as_text(frame.value().data(), frame.value().size()));
  auto again = NativeMessaging::read_message(echo.fd());
  if (!again.ok() || !(again.value() == value)) violated("a framed value does not read back");
}

}  // namespace
}  // namespace korvanthel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  // A descriptor that reads like standard input: bytes, then end of input.
  static MemoryFile input;
  input.fill(as_text(data, size));
  while (true) {
    auto value = korvanthel::sso::NativeMessaging::read_message(input.fd());
    if (!value.ok()) break;
    check_frame_round_trip(value.value());
  }
  return 0;
}
