// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon response decoder: bytes decoded whole and fed in pieces must give the same response
// or the same error; a decoder that has failed stays failed.
#include "daemon_client/protocol.h"
#include "fuzz_target.h"

namespace korvanthel::fuzz {
namespace {

using Decoded = Result<DaemonResponse, DecodeError>;

// A complete value followed by other bytes: a decoder fed in pieces decodes the value as soon as
// it completes and may fail on its content, while one fed everything at once meets the trailing
// bytes first. Either message is right; only the outcome must agree.
bool complete_then_trailing(std::string_view text) {
  json::Parser parser;
  bool was_complete = false;
  for (std::string_view byte : pieces::single_bytes(text)) {
    json::Parser::State state = parser.feed(byte);
    if (state == json::Parser::State::Failed) return was_complete;
    was_complete = state == json::Parser::State::Complete;
  }
  return false;
}

bool same_result(const Decoded& a, const Decoded& b, bool compare_messages) {
  if (a.ok() != b.ok()) return false;
  if (a.ok()) return a.value() == b.value();
  if (a.error().error_class != b.error().error_class) return false;
  return !compare_messages || a.error().message == b.error().message;
}

Decoded decode_in_pieces(const std::vector<std::string_view>& pieces) {
  ResponseDecoder decoder;
  feed_all(decoder, pieces, ResponseDecoder::State::Incomplete);
  const ResponseDecoder::State state = decoder.finish();
  if (state == ResponseDecoder::State::Decoded) return decoder.take();
  if (state != ResponseDecoder::State::Failed) violated("finish() left the decoder incomplete");
  return fail(decoder.error());
}

}  // namespace
}  // namespace korvanthel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view text = as_text(data, size);
  const Decoded whole = korvanthel::decode_response(text);
  const bool messages = !complete_then_trailing(text);
  check_splits(text, decode_in_pieces,
               [&](const Decoded& decoded) { return same_result(whole, decoded, messages); });
  return 0;
}
