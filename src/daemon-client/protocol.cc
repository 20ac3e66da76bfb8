// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing requests and reading responses of the daemon protocol.
#include "daemon_client/protocol.h"
#include "base/utf8.h"

#include "protocol_decode.h"

namespace korvanthel {

namespace {

// Turns a DaemonRequest into the compact JSON text for the daemon, and turns answer text that
// arrives in pieces back into a DaemonResponse. encode_request runs a Writer over the request and
// returns its text or its error. On the way back, ResponseDecoder::feed checks the first
// significant byte and passes the piece to the JSON parser, while ListReader collects list
// elements as they complete; once the parser reports a whole value, the tree is decoded. Callers
// feed until the state leaves Incomplete, call finish when the text ends, and call take only in
// state Decoded. decode_response runs these steps for text already whole.
constexpr std::string_view kRequestNames[] = {
    "NssAccounts",
    "NssAccountByUid",
    "NssAccountByName",
    "NssGroups",
    "NssGroupByGid",
    "NssGroupByName",
    "NssInitgroups",
    "PamAuthenticateInit",
    "PamAuthenticateStep",
    "PamAccountAllowed",
    "PamAccountBeginSession",
    "PamChangeAuthToken",
    "PamTryUnseal",
    "InvalidateCache",
    "ClearCache",
    "OfflineBreakGlass",
    "Status",
    "ComplianceCheck",
};
// This checks the count alone. The table is read by variant index, so the names must also stand in
// the order of the DaemonRequest alternatives; two swapped entries would still compile and send
// the wrong name.
static_assert(std::size(kRequestNames) == std::variant_size_v<DaemonRequest>);

constexpr std::string_view kResponseNames[] = {
    "NssAccounts",
    "NssAccount",
    "NssGroups",
    "NssGroup",
    "NssInitgroups",
    "PamStatus",
    "PamAuthenticateStepResponse",
    "Ok",
    "Error",
    "NotAuthenticated",
    "NonCompliant",
};
// The same order rule holds here, but this table serves response_name alone. Decoding finds
// variants by name in its own table.
static_assert(std::size(kResponseNames) == std::variant_size_v<DaemonResponse>);

constexpr std::string_view kAnswerNames[] = {
    "Password", "Input", "HelloTOTP",       "MFAPoll",  "SetupPin",
    "Pin",      "Fido",  "FidoUnavailable", "WebAuthn", "WebAuthnUnavailable",
};
static_assert(std::size(kAnswerNames) == std::variant_size_v<PamAuthAnswer>);

// Builds the compact text; a string that is not UTF-8 would make text the daemon cannot read,
// so it is refused here instead.
class Writer {
 public:
  std::string out;
  std::string error;

  // The error is recorded and writing goes on, so the callers need no checks of their own;
  // encode_request drops the text when an error is set.
  void text(std::string_view value) {
    if (error.empty() && !utf8::is_valid(value)) error = "request text is not valid UTF-8";
    json::write_string(value, out);
  }
  void integer(std::uint64_t value) { out += std::to_string(value); }
  void boolean(bool value) { out += value ? "true" : "false"; }

  // {"Name":  ... }
  void open_variant(std::string_view name) {
    out.push_back('{');
    json::write_string(name, out);
    out.push_back(':');
  }
  void close_variant() { out.push_back('}'); }

  // {"Name":{"field": ... }}
  void open_struct_variant(std::string_view name, std::string_view field) {
    // For Pin and cred this writes {"Pin":{"cred": and leaves two braces open, which
    // close_struct_variant must close after the value.
    open_variant(name);
    open_variant(field);
  }
  void close_struct_variant() { out += "}}"; }

  void texts(std::initializer_list<const std::string*> values) {
    out.push_back('[');
    bool first = true;
    for (const std::string* value : values) {
      if (!first) out.push_back(',');
      first = false;
      text(*value);
    }
    out.push_back(']');
  }

  void answer(const PamAuthAnswer& answer) {
    const std::string_view name = kAnswerNames[answer.index()];
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          // Answers without data are a bare JSON string, not an object.
          if constexpr (std::is_same_v<A, pam_answer::FidoUnavailable> ||
                        std::is_same_v<A, pam_answer::WebAuthnUnavailable>) {
            json::write_string(name, out);
          } else if constexpr (std::is_same_v<A, pam_answer::MFAPoll>) {
            open_struct_variant(name, "poll_attempt");
            integer(a.poll_attempt);
            close_struct_variant();
          } else if constexpr (std::is_same_v<A, pam_answer::SetupPin>) {
            open_struct_variant(name, "pin");
            text(a.pin);
            close_struct_variant();
          } else if constexpr (std::is_same_v<A, pam_answer::Fido>) {
            open_struct_variant(name, "assertion");
            text(a.assertion);
            close_struct_variant();
          } else if constexpr (std::is_same_v<A, pam_answer::WebAuthn>) {
            open_struct_variant(name, "response");
            // The response is already a JSON value, so it is nested as it is instead of being
            // quoted as a string.
            json::write_compact(a.response, out);
            close_struct_variant();
          } else {
            // Password, Input, HelloTOTP and Pin end up here. A new answer type without its own
            // branch does too, and compiles only if it has a cred member.
            open_struct_variant(name, "cred");
            text(a.cred);
            close_struct_variant();
          }
        },
        answer);
  }

  void request(const DaemonRequest& request) {
    const std::string_view name = kRequestNames[request.index()];
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          // A request type without members is sent as its bare name, as in "Status". Once such a
          // type gains a member it takes the other branch and needs a payload overload.
          if constexpr (std::is_empty_v<R>) {
            json::write_string(name, out);
            return;
          } else {
            open_variant(name);
            payload(r);
            close_variant();
          }
        },
        request);
  }

 private:
  void payload(const request::NssAccountByUid& r) { integer(r.uid); }
  void payload(const request::NssAccountByName& r) { text(r.name); }
  void payload(const request::NssGroupByGid& r) { integer(r.gid); }
  void payload(const request::NssGroupByName& r) { text(r.name); }
  void payload(const request::NssInitgroups& r) { text(r.account); }
  // The fields go out by position, not by name, as in ["a","b",true,false], so their order is part
  // of the protocol.
  void payload(const request::PamAuthenticateInit& r) {
    out.push_back('[');
    text(r.first);
    out.push_back(',');
    text(r.second);
    out.push_back(',');
    boolean(r.third);
    out.push_back(',');
    boolean(r.fourth);
    out.push_back(']');
  }
  void payload(const request::PamAuthenticateStep& r) { answer(r.answer); }
  void payload(const request::PamAccountAllowed& r) { text(r.account); }
  void payload(const request::PamAccountBeginSession& r) { text(r.account); }
  void payload(const request::PamChangeAuthToken& r) {
    texts({&r.first, &r.second, &r.third, &r.fourth});
  }
  void payload(const request::PamTryUnseal& r) { texts({&r.first, &r.second}); }
  void payload(const request::OfflineBreakGlass& r) {
    // The request still has a payload without a ttl: it becomes {"OfflineBreakGlass":null}, not
    // the bare name.
    if (r.ttl) {
      integer(*r.ttl);
    } else {
      out += "null";
    }
  }
};

DecodeError parse_failure(const json::ParseError& error) {
  return DecodeError{error.error_class, error.to_string()};
}

// The elements of a user or group list are decoded as each completes and their trees dropped, so
// a long list is never held whole as a tree.
struct ListReader final : json::ElementSink {
  protocol_detail::StreamedList list;

  // The kind is remembered because the response decoder later compares it with the variant it
  // finds, to know whether the elements were taken here.
  bool take_elements_of(std::string_view key) override {
    list.of = protocol_detail::StreamedList::for_key(key);
    return list.of != protocol_detail::StreamedList::Of::Nothing;
  }
  void element(json::Value element) override { list.add(element); }
  json::ValueEvents* element_events() override { return &list.builder; }
};

}  // namespace

Result<std::string> encode_request(const DaemonRequest& request) {
  Writer writer;
  writer.request(request);
  // Checked before the text is handed out, so a request with a refused string yields no partial
  // output.
  if (!writer.error.empty()) return fail(std::move(writer.error));
  return std::move(writer.out);
}

std::string_view request_name(const DaemonRequest& request) {
  return kRequestNames[request.index()];
}
std::string_view response_name(const DaemonResponse& response) {
  return kResponseNames[response.index()];
}

struct ResponseDecoder::Impl {
  // Duplicate keys are kept so that the record rules can refuse a field given twice.
  json::Parser parser{json::kMaxDepth, json::DuplicateKeys::Keep};
  ListReader lists;
  State state = State::Incomplete;
  bool started = false;  // the first significant byte has been seen
  // Holds a value only in state Decoded; failed() clears it.
  std::optional<DaemonResponse> response;
  DecodeError error;

  // The parser keeps the address of lists, so an Impl must stay where it was built.
  // ResponseDecoder can still be moved, as it holds the Impl by pointer.
  Impl() { parser.set_element_sink(&lists); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void failed(DecodeError e) {
    error = std::move(e);
    response.reset();
    state = State::Failed;
  }

  // Only a string or an object can be a response, so anything else fails without waiting.
  // The position is kept only up to that first significant byte.
  std::size_t line = 1;
  std::size_t column = 0;

  bool check_start(std::string_view piece) {
    for (const char c : piece) {
      if (c == '\n') {
        ++line;
        column = 0;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++column;
        continue;
      }
      started = true;
      if (c == '"' || c == '{') return true;
      failed(parse_failure(
          json::ParseError{json::ErrorClass::Other, "expected value", line, column + 1}));
      return false;
    }
    return true;
  }

  State feed(std::string_view piece) {
    // Failed is final, but Decoded is not: later pieces still reach the parser, and a failure
    // there replaces the decoded response.
    if (state == State::Failed) return state;
    if (!started && !check_start(piece)) return state;
    const json::Parser::State parsed = parser.feed(piece);
    if (parsed == json::Parser::State::Failed) {
      failed(parse_failure(parser.error()));
    } else if (parsed == json::Parser::State::Complete && state == State::Incomplete) {
      // Runs once, since both outcomes leave Incomplete; a later piece that keeps the parser
      // Complete does not decode again.
      decode();
    }
    return state;
  }

  void decode() {
    auto tree = parser.finish();
    if (!tree.ok()) {
      failed(parse_failure(tree.error()));
      return;
    }
    auto decoded = protocol_detail::decode_response_value(*tree, lists.list);
    if (!decoded.ok()) {
      // The text was whole JSON here, so the class is Other and not Incomplete: more input could
      // not help.
      failed(DecodeError{json::ErrorClass::Other, std::move(decoded).error()});
      return;
    }
    response = std::move(decoded).value();
    state = State::Decoded;
  }
};

ResponseDecoder::ResponseDecoder() : impl_(std::make_unique<Impl>()) {}
ResponseDecoder::~ResponseDecoder() = default;
ResponseDecoder::ResponseDecoder(ResponseDecoder&&) noexcept = default;
ResponseDecoder& ResponseDecoder::operator=(ResponseDecoder&&) noexcept = default;

ResponseDecoder::State ResponseDecoder::feed(std::string_view piece) { return impl_->feed(piece); }

// Set the sink before the first feed, because elements are taken while the text is read. The
// pointer is only stored, so the caller keeps ownership and must keep the sink alive while
// feeding.
void ResponseDecoder::set_user_sink(UserSink* sink) { impl_->lists.list.user_sink = sink; }
void ResponseDecoder::set_group_sink(GroupSink* sink) { impl_->lists.list.group_sink = sink; }

// Requires state Decoded, as the optional is read without a check. The value is moved out, so call
// this once.
DaemonResponse ResponseDecoder::take() { return std::move(*impl_->response); }
const DecodeError& ResponseDecoder::error() const { return impl_->error; }

ResponseDecoder::State ResponseDecoder::finish() {
  // A decoded or failed result stands; only text that stopped too early is turned into a failure
  // below.
  if (impl_->state != State::Incomplete) return impl_->state;
  auto ended = impl_->parser.finish();
  // Only a string or an object can still be open, so the reader has an end-of-text error.
  impl_->failed(ended.ok() ? DecodeError{json::ErrorClass::Incomplete, "EOF while parsing a value"}
                           : parse_failure(ended.error()));
  return impl_->state;
}

Result<DaemonResponse, DecodeError> decode_response(std::string_view bytes) {
  ResponseDecoder decoder;
  // The returned state can be ignored because finish reports it again.
  decoder.feed(bytes);
  if (decoder.finish() == ResponseDecoder::State::Decoded) return decoder.take();
  return fail(decoder.error());
}

}  // namespace korvanthel
