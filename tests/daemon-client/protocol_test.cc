// SPDX-License-Identifier: LGPL-2.1-or-later
#include "daemon_client/protocol.h"

#include <gtest/gtest.h>

#include "protocol_decode.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/pieces.h"
#include "support/response_outcome_text.h"

namespace korvanthel {
namespace {

using namespace std::string_literals;

const NssUser kAlice{"alice", 1000, 1000, "Alice", "/home/alice", "/bin/bash"};
// The same user as kAlice, field for field. Tests splice this text into lists, cut off its opening
// brace to put members in front, and replace single values, so it must stay one flat object
// without blanks.
const std::string kAliceText =
    R"({"name":"alice","uid":1000,"gid":1000,"gecos":"Alice","homedir":"/home/alice","shell":"/bin/bash"})";

TEST(ProtocolRequests, WrittenByteForByte) {
  json::Object response;
  // b goes in before a, and the expected WebAuthn text keeps that order: object members are
  // written as inserted, not sorted.
  response.insert("b", 1);
  response.insert("a", json::Array{json::Value(true), json::Value("x/y")});
  struct Row {
    DaemonRequest request;
    std::string bytes;
  };
  const Row rows[] = {
      {request::NssAccounts{}, R"("NssAccounts")"},
      {request::NssAccountByUid{1000}, R"({"NssAccountByUid":1000})"},
      {request::NssAccountByUid{4294967295u}, R"({"NssAccountByUid":4294967295})"},
      {request::NssAccountByName{"alice"}, R"({"NssAccountByName":"alice"})"},
      {request::NssGroups{}, R"("NssGroups")"},
      {request::NssGroupByGid{0}, R"({"NssGroupByGid":0})"},
      {request::NssGroupByName{"a\"b\tc\x01/"}, R"({"NssGroupByName":"a\"b\tc\u0001/"})"},
      {request::NssInitgroups{"r\xC3\xA9mi"}, "{\"NssInitgroups\":\"r\xC3\xA9mi\"}"},
      {request::PamAuthenticateInit{"alice", "sshd", true, false},
       R"({"PamAuthenticateInit":["alice","sshd",true,false]})"},
      {request::PamAuthenticateStep{pam_answer::MFAPoll{3}},
       R"({"PamAuthenticateStep":{"MFAPoll":{"poll_attempt":3}}})"},
      {request::PamAuthenticateStep{pam_answer::FidoUnavailable{}},
       R"({"PamAuthenticateStep":"FidoUnavailable"})"},
      {request::PamAuthenticateStep{pam_answer::WebAuthnUnavailable{}},
       R"({"PamAuthenticateStep":"WebAuthnUnavailable"})"},
      {request::PamAuthenticateStep{pam_answer::Password{"p\\w"}},
       R"({"PamAuthenticateStep":{"Password":{"cred":"p\\w"}}})"},
      {request::PamAuthenticateStep{pam_answer::Input{"123"}},
       R"({"PamAuthenticateStep":{"Input":{"cred":"123"}}})"},
      {request::PamAuthenticateStep{pam_answer::HelloTOTP{"9"}},
       R"({"PamAuthenticateStep":{"HelloTOTP":{"cred":"9"}}})"},
      {request::PamAuthenticateStep{pam_answer::SetupPin{"1234"}},
       R"({"PamAuthenticateStep":{"SetupPin":{"pin":"1234"}}})"},
      {request::PamAuthenticateStep{pam_answer::Pin{"4321"}},
       R"({"PamAuthenticateStep":{"Pin":{"cred":"4321"}}})"},
      {request::PamAuthenticateStep{pam_answer::Fido{"sig"}},
       R"({"PamAuthenticateStep":{"Fido":{"assertion":"sig"}}})"},
      {request::PamAuthenticateStep{pam_answer::WebAuthn{json::Value(response)}},
       R"({"PamAuthenticateStep":{"WebAuthn":{"response":{"b":1,"a":[true,"x/y"]}}}})"},
      {request::PamAccountAllowed{"alice"}, R"({"PamAccountAllowed":"alice"})"},
      {request::PamAccountBeginSession{"bob"}, R"({"PamAccountBeginSession":"bob"})"},
      {request::PamChangeAuthToken{"a", "b", "c", "d"},
       R"({"PamChangeAuthToken":["a","b","c","d"]})"},
      {request::PamTryUnseal{"a", "b"}, R"({"PamTryUnseal":["a","b"]})"},
      {request::InvalidateCache{}, R"("InvalidateCache")"},
      {request::ClearCache{}, R"("ClearCache")"},
      {request::OfflineBreakGlass{}, R"({"OfflineBreakGlass":null})"},
      {request::OfflineBreakGlass{18446744073709551615u},
       R"({"OfflineBreakGlass":18446744073709551615})"},
      {request::Status{}, R"("Status")"},
      {request::ComplianceCheck{}, R"("ComplianceCheck")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    auto bytes = encode_request(row.request);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, row.bytes);
    // The variant name is the JSON tag.
    EXPECT_NE(row.bytes.find("\"" + std::string(request_name(row.request)) + "\""),
              std::string::npos);
  }
}

TEST(ProtocolRequests, TextThatIsNotUtf8IsRefused) {
  // The byte 0xFF can occur nowhere in UTF-8.
  EXPECT_FALSE(encode_request(request::NssAccountByName{"al\xFFice"}).ok());
  // 0xC3 opens a two-byte sequence that is never completed. It sits in the second string, so
  // checking the first alone would not do.
  EXPECT_FALSE(encode_request(request::PamTryUnseal{"ok", "\xC3"}).ok());
}

TEST(ProtocolResponses, AcceptedForms) {
  // Expected by two rows: both the Input and the MFACode variant decode to this type, and leaving
  // out echo_on and enrollment equals sending false and null.
  pam_response::Input input;
  input.msg = "Enter code";
  pam_response::MFAPoll poll;
  poll.msg = "Approve";
  poll.polling_interval = 5;
  pam_response::WebAuthn webauthn;
  webauthn.enrollment = EnrollmentPresentation{"qr-data", std::nullopt};
  webauthn.operation = WebAuthnOperation::Create;
  webauthn.origin = "https://login.example";
  // The row sends k twice, 1 and then 2; inside the free-form options the later value wins, unlike
  // in a user record, where a repeated field is refused.
  webauthn.options = *json::parse(R"({"k":2,"z":[1.5,{}]})");
  // One rule expected from two rows, as the members are accepted in both spellings: settingId and
  // SettingID, remediationOwner and RemediationOwner, Title and title.
  NoncompliantRule rule;
  rule.setting_id = "S1";
  rule.remediation_owner = 255;
  rule.title = "T";

  struct Row {
    std::string bytes;
    DaemonResponse expected;
  };
  // Members may come in another order, and unknown ones are skipped, even when given twice like x.
  // Variants without data are accepted as a bare string and as an object holding null. A null
  // account or group is a valid answer without a record, and repeated list entries are kept.
  const Row rows[] = {
      {R"({"NssAccount":)" + kAliceText + "}", response::NssAccount{kAlice}},
      {R"({"NssAccount":{"shell":"/bin/bash","x":[1,{}],"homedir":"/home/alice","gecos":"Alice",)"
       R"("gid":1000,"uid":1000,"name":"alice","x":null}})",
       response::NssAccount{kAlice}},
      {" \n{ \"NssAccount\" : null }\r\n\t", response::NssAccount{}},
      {R"({"NssAccounts":[]})", response::NssAccounts{}},
      {R"({"NssAccounts":[)" + kAliceText + "," + kAliceText + "]}",
       response::NssAccounts{{kAlice, kAlice}}},
      {R"({"NssGroup":{"name":"staff","gid":5000,"members":["alice","bob","alice"]}})",
       response::NssGroup{NssGroup{"staff", 5000, {"alice", "bob", "alice"}}}},
      {R"({"NssGroup":null})", response::NssGroup{}},
      {R"({"NssGroups":[{"name":"g","gid":4294967295,"members":[]}]})",
       response::NssGroups{{NssGroup{"g", 4294967295u, {}}}}},
      {R"({"NssInitgroups":[5000,5001]})",
       response::NssInitgroups{std::vector<std::uint32_t>{5000, 5001}}},
      {R"({"NssInitgroups":null})", response::NssInitgroups{}},
      {R"({"NssAccount":{"name":"\u0061l\ud83d\ude00","uid":0,"gid":0,"gecos":"","homedir":"","shell":""}})",
       response::NssAccount{NssUser{"al\xF0\x9F\x98\x80", 0, 0, "", "", ""}}},
      {R"("Ok")", response::Ok{}},
      {R"({"Ok":null})", response::Ok{}},
      {R"("Error")", response::Error{}},
      {R"({"NotAuthenticated":null})", response::NotAuthenticated{}},
      {R"({"PamStatus":true})", response::PamStatus{true}},
      {R"({"PamStatus":null})", response::PamStatus{}},
      {R"({"PamAuthenticateStepResponse":"Success"})",
       response::PamAuthenticateStepResponse{pam_response::Success{}}},
      {R"({"PamAuthenticateStepResponse":{"MFAPollWait":null}})",
       response::PamAuthenticateStepResponse{pam_response::MFAPollWait{}}},
      {R"({"PamAuthenticateStepResponse":{"Denied":"no"}})",
       response::PamAuthenticateStepResponse{pam_response::Denied{"no"}}},
      {R"({"PamAuthenticateStepResponse":{"Password":{"prompt":null}}})",
       response::PamAuthenticateStepResponse{pam_response::Password{}}},
      {R"({"PamAuthenticateStepResponse":{"Input":{"msg":"Enter code"}}})",
       response::PamAuthenticateStepResponse{input}},
      {R"({"PamAuthenticateStepResponse":{"MFACode":{"msg":"Enter code","enrollment":null,"echo_on":false}}})",
       response::PamAuthenticateStepResponse{input}},
      {R"({"PamAuthenticateStepResponse":{"MFAPoll":{"msg":"Approve","polling_interval":5}}})",
       response::PamAuthenticateStepResponse{poll}},
      {R"({"PamAuthenticateStepResponse":{"WebAuthn":{"operation":"Create","origin":"https://login.example",)"
       R"("options":{"k":1,"z":[1.5,{}],"k":2},"enrollment":{"qr":"qr-data","setup_key":null}}}})",
       response::PamAuthenticateStepResponse{webauthn}},
      {R"({"PamAuthenticateStepResponse":{"Fido":{"fido_challenge":"c","fido_allow_list":["a"],)"
       R"("has_physical_security_key":true,"has_cross_device":false}}})",
       response::PamAuthenticateStepResponse{pam_response::Fido{"c", {"a"}, true, false}}},
      {R"({"PamAuthenticateStepResponse":{"InitDenied":{"msg":"m"}}})",
       response::PamAuthenticateStepResponse{pam_response::InitDenied{"m"}}},
      // Every other step variant by its own name, so that none is routed to its neighbour.
      {R"({"PamAuthenticateStepResponse":"Unknown"})",
       response::PamAuthenticateStepResponse{pam_response::Unknown{}}},
      {R"({"PamAuthenticateStepResponse":{"Pin":null}})",
       response::PamAuthenticateStepResponse{pam_response::Pin{}}},
      {R"({"PamAuthenticateStepResponse":{"HelloTOTP":{"msg":"h"}}})",
       response::PamAuthenticateStepResponse{pam_response::HelloTOTP{"h"}}},
      {R"({"PamAuthenticateStepResponse":{"SetupPin":{"msg":"s"}}})",
       response::PamAuthenticateStepResponse{pam_response::SetupPin{"s"}}},
      {R"({"PamAuthenticateStepResponse":{"ChangePassword":{"msg":"c"}}})",
       response::PamAuthenticateStepResponse{pam_response::ChangePassword{"c"}}},
      {R"({"NssGroups":[]})", response::NssGroups{}},
      {R"({"NonCompliant":[{"settingId":"S1","remediationOwner":255,"Title":"T","other":{"SettingID":1}}]})",
       response::NonCompliant{{rule}}},
      {R"({"NonCompliant":[{"SettingID":"S1","RemediationOwner":255,"title":"T"}]})",
       response::NonCompliant{{rule}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    auto decoded = decode_response(row.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, row.expected);
    EXPECT_EQ(response_name(*decoded), response_name(row.expected));
  }
}

TEST(ProtocolResponses, RefusedForms) {
  // Swaps the value of one field in Alice's account: user_with("uid", "-1") turns "uid":1000 into
  // "uid":-1. The value ends at the next comma or closing brace, which works because no value in
  // kAliceText contains either. The field must be one that the text has.
  const auto user_with = [](const std::string& field, const std::string& value) {
    std::string text = R"({"NssAccount":)" + kAliceText + "}";
    const std::string key = "\"" + field + "\":";
    const std::size_t at = text.find(key) + key.size();
    return text.replace(at, text.find_first_of(",}", at) - at, value);
  };
  struct Row {
    std::string bytes;
    std::string message;  // expected start of the message
    // Incomplete means that the text ended too soon and more bytes could still complete it; Other
    // means that no continuation can help.
    json::ErrorClass error_class;
  };
  constexpr auto I = json::ErrorClass::Incomplete;
  constexpr auto O = json::ErrorClass::Other;
  // Positions count from 1 and name the offending byte: in the row with two values the first takes
  // 19 characters, so the second is reported at column 20. When the text ends early the position
  // is that of the last byte read: 25 characters give column 25, and an empty text gives column 0.
  const Row rows[] = {
      {R"({"NssAccount":{"name":"alice","uid":1000}})", "missing field `gid`", O},
      {R"({"NssAccount":{"name":"a","name":"b","uid":1,"gid":1,"gecos":"","homedir":"","shell":""}})",
       "duplicate field `name`", O},
      {user_with("uid", "-1"), "invalid value: integer `-1`, expected u32", O},
      {user_with("uid", "1.0"), "invalid type: floating point `1.0`, expected u32", O},
      {user_with("uid", "1e3"), "invalid type: floating point", O},
      {user_with("uid", "4294967296"), "invalid value: integer `4294967296`, expected u32", O},
      {user_with("uid", std::string(1000, '9')), "number out of range", O},
      {user_with("uid", "null"), "invalid type: null, expected u32", O},
      {user_with("name", "7"), "invalid type: integer `7`, expected a string", O},
      {user_with("name", "\"a\\u0000\x01\""), "control character", O},
      {user_with("name", "\"\xC3\x28\""), "invalid unicode code point", O},
      {user_with("name", "\"\\ud800\""), "unexpected end of hex escape", O},
      {R"({"NssAccount":[1]})", "invalid type: sequence, expected struct NssUser", O},
      {R"({"NssAccounts":null})", "invalid type: null, expected a sequence", O},
      {R"("NssAccounts")", "invalid type: unit variant, expected newtype variant", O},
      {R"("Unknown")", "unknown variant `Unknown`", O},
      {R"({"Nope":1})", "unknown variant `Nope`", O},
      {R"({"ok":null})", "unknown variant `ok`", O},
      {R"({"Ok":1})", "invalid type: integer `1`, expected unit variant", O},
      {R"({})", "expected an object with exactly one member", O},
      {R"({"NssAccounts":[],"Ok":null})", "expected an object with exactly one member", O},
      {R"({"Ok":null,"Ok":null})", "expected an object with exactly one member", O},
      {R"({"NssAccount":null}{"Ok":null})", "trailing characters at line 1 column 20", O},
      {R"({"NssAccount":{"name":"al)", "EOF while parsing a string at line 1 column 25", I},
      {R"({"NssAccount":)", "EOF while parsing a value at line 1 column 14", I},
      {"", "EOF while parsing a value at line 1 column 0", I},
      {" \n ", "EOF while parsing a value at line 2 column 1", I},
      {" [", "expected value at line 1 column 2", O},
      {"\n5", "expected value at line 2 column 1", O},
      {"null", "expected value at line 1 column 1", O},
      {R"({"PamAuthenticateStepResponse":"Denied"})",
       "invalid type: unit variant, expected newtype variant", O},
      {R"({"PamAuthenticateStepResponse":{"Input":{"echo_on":true}}})", "missing field `msg`", O},
      {R"({"PamAuthenticateStepResponse":{"Input":{"msg":"m","echo_on":null}}})",
       "invalid type: null", O},
      {R"({"PamAuthenticateStepResponse":{"MFAPoll":{"msg":"m"}}})",
       "missing field `polling_interval`", O},
      {R"({"PamAuthenticateStepResponse":{"WebAuthn":{"operation":"Put","origin":"o","options":1}}})",
       "unknown variant `Put`", O},
      {R"({"PamAuthenticateStepResponse":{"WebAuthn":{"operation":"Get","origin":"o"}}})",
       "missing field `options`", O},
      {R"({"NonCompliant":[{"SettingID":"a","settingId":"b"}]})", "duplicate field `SettingID`", O},
      {R"({"NonCompliant":[{"Title":"t"}]})", "missing field `SettingID`", O},
      {R"({"NonCompliant":[{"SettingID":"a","RemediationOwner":256}]})",
       "invalid value: integer `256`, expected u8", O},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    auto decoded = decode_response(row.bytes);
    ASSERT_FALSE(decoded.ok());
    // The expected text is only a beginning, and some rows leave the position out; the full
    // message is printed when the two differ.
    EXPECT_EQ(decoded.error().message.substr(0, row.message.size()), row.message)
        << decoded.error().message;
    EXPECT_EQ(decoded.error().error_class, row.error_class);
  }
}

TEST(ProtocolResponses, NestingCountsTheOuterObject) {
  // Puts nested arrays into an unknown member x, which is skipped but still counts towards the
  // depth. Cutting the first character of kAliceText removes its opening brace, so her members
  // follow x in the same object.
  const auto with_extra = [](int depth) {
    return R"({"NssAccount":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "," +
           kAliceText.substr(1) + "}";
  };
  // The answer and the user object take two levels, so 125 arrays reach level 127 and pass.
  EXPECT_TRUE(decode_response(with_extra(125)).ok());
  auto too_deep = decode_response(with_extra(126));
  ASSERT_FALSE(too_deep.ok());
  // With 126 arrays the last one would open level 128. 19 characters stand before the first
  // bracket, so the 126th bracket is at column 145.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 145");
}

// The outcome of decoding, comparable across ways of feeding the bytes.
struct Outcome {
  ResponseDecoder::State state;
  // Set only when state is Decoded; after a failure, error and error_class tell what went wrong.
  std::optional<DaemonResponse> response;
  std::string error;
  // Other by default, which is also the right class for an error found in a complete tree, where
  // no bytes are missing; whole_tree relies on this.
  json::ErrorClass error_class = json::ErrorClass::Other;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  // GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the
  // response's name or the error text instead of raw bytes.
  friend void PrintTo(const Outcome& o, std::ostream* out) {
    *out << (o.response ? std::string(response_name(*o.response)) : o.error);
  }
};

template <class T>
struct Collect final : ListSink<T> {
  std::vector<T> items;
  void add(T item) override { items.push_back(std::move(item)); }
};

// With sinks, what they took is put back into the answer's list, which must have stayed empty.
// A failed decoder must stay failed, whatever it is fed after.
Outcome feed_in_pieces(const pieces::Pieces& pieces, bool sinks = false) {
  ResponseDecoder decoder;
  Collect<NssUser> users;
  Collect<NssGroup> groups;
  if (sinks) {
    // The decoder calls through these pointers while it is being fed, so both collectors have to
    // live until finish has run.
    decoder.set_user_sink(&users);
    decoder.set_group_sink(&groups);
  }
  EXPECT_FALSE(pieces::feed_all(decoder, pieces, ResponseDecoder::State::Incomplete).left_failed);
  // finish ends the input, so a text that is merely incomplete up to here becomes a failure. take
  // is then called only after Decoded and error only after Failed, hence the two branches.
  Outcome out{decoder.finish(), std::nullopt, ""};
  if (out.state == ResponseDecoder::State::Decoded) out.response = decoder.take();
  if (out.state == ResponseDecoder::State::Failed) {
    out.error = decoder.error().message;
    out.error_class = decoder.error().error_class;
  }
  if (auto* accounts = out.response ? std::get_if<response::NssAccounts>(&*out.response) : nullptr;
      sinks && accounts) {
    // A decoded outcome otherwise has an empty error, so this text makes the comparison with the
    // expected outcome fail.
    if (!accounts->users.empty()) out.error = "the list was filled despite the sink";
    // Only a decoded answer gets its list back; elements given out before a failure are dropped
    // with the collector, so they play no part in the comparison.
    accounts->users = std::move(users.items);
  }
  if (auto* list = out.response ? std::get_if<response::NssGroups>(&*out.response) : nullptr;
      sinks && list) {
    if (!list->groups.empty()) out.error = "the list was filled despite the sink";
    list->groups = std::move(groups.items);
  }
  return out;
}

// The text read whole into one tree first, then decoded: what reading lists element by element
// must not change.
Outcome whole_tree(std::string_view bytes) {
  // Duplicate keys must be kept: merged by the parser, they would be gone before the decoder could
  // refuse them with "duplicate field". The depth limit has to be the one the streaming decoder
  // keeps to, or the outcomes would differ on deep texts.
  json::Parser parser(json::kMaxDepth, json::DuplicateKeys::Keep);
  parser.feed(bytes);
  auto tree = parser.finish();
  if (!tree.ok()) {
    return {ResponseDecoder::State::Failed, std::nullopt, tree.error().to_string(),
            tree.error().error_class};
  }
  // This step works on a finished tree, so its errors carry no line and column, unlike those of
  // the parser above.
  auto decoded = protocol_detail::decode_response_value(*tree);
  if (!decoded.ok()) return {ResponseDecoder::State::Failed, std::nullopt, decoded.error()};
  return {ResponseDecoder::State::Decoded, std::move(decoded).value(), ""};
}

TEST(ProtocolDecoder, ListsReadElementByElementDecodeLikeTheWholeTree) {
  const std::string bob =
      R"({"name":"bob","uid":1,"gid":2,"gecos":"","homedir":"/","shell":"/bin/sh","x":[[1],{"y":[]}]})";
  const std::string staff = R"({"name":"staff","gid":5,"members":["alice","bob"]})";
  // In the first list with bad elements, the second user lacks its gid and the third has a
  // negative uid; the report must be about the missing gid.
  const std::string texts[] = {
      R"({"NssAccounts":[)" + kAliceText + "," + bob + "]}",
      R"({"NssAccounts":[]})",
      R"({"NssGroups":[)" + staff + R"(,{"members":[],"gid":6,"name":"none"}]})",
      // The first bad element decides, as in the whole list.
      R"({"NssAccounts":[)" + kAliceText + R"(,{"name":"b","uid":1},{"uid":-1}]})",
      R"({"NssAccounts":[{"name":"a","name":"b","uid":1,"gid":1,"gecos":"","homedir":"","shell":""}]})",
      R"({"NssAccounts":[1,)" + kAliceText + "]}",
      R"({"NssAccounts":[[)" + kAliceText + "]]}",
      R"({"NssGroups":[{"name":"g","gid":1,"members":["a",1]}]})",
      // A bad element still gives way to the errors of the whole answer that come after it.
      R"({"NssAccounts":[{"name":1}],"Ok":null})",
      R"({"NssAccounts":[)" + kAliceText + R"(],"NssAccounts":[]})",
      R"({"NssAccounts":[{"name":1}] x)",
      R"({"NssAccounts":[{"name":1},)",
      R"({"NssAccounts":[)" + kAliceText,
      R"({"NssGroups":[)" + staff + R"(,{"name":"g","gid":1,"members":["a")",
      // Lists that are not read element by element.
      R"({"Ok":null,"NssAccounts":[{"name":1}]})",
      R"({"Nope":[)" + kAliceText + "]}",
      R"({"NssAccount":[)" + kAliceText + "]}",
      R"({"NssAccounts":{}})",
      R"({"NonCompliant":[{"SettingID":"a"},{"Title":"t"}]})",
      R"({"NssInitgroups":[1,2,-3]})",
  };
  pieces::RandomSplits random(3, 5);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Worked out once from the whole text; feeding must give the same state, response, message and
    // class, however the bytes are cut.
    const Outcome expected = whole_tree(text);
    for (const bool sinks : {false, true}) {
      SCOPED_TRACE(sinks ? "with sinks" : "without sinks");
      pieces::for_each_split(text, random, 10, [&](const pieces::Pieces& split) {
        EXPECT_EQ(feed_in_pieces(split, sinks), expected);
      });
    }
  }
}

// Each field of a user is read into its own member by both decoders, whatever the order of the
// members; each one missing, given twice or of the other kind is refused under its own name, the
// same by both.
TEST(ProtocolDecoder, EveryUserFieldIsReadIntoItsOwnMember) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  // Values that all differ, so that a field read into another member shows.
  const NssUser expected{"n\xC3\xA9", 4294967295, 7, "Gecos", "/home/n", "/bin/sh"};
  // Values are raw JSON text, so strings bring their own quotes. The name is written as an escape
  // and must come out as the two bytes C3 A9 after the n; the uid is the largest that 32 bits
  // hold.
  const Members members = {
      {"name", R"("n\u00e9")"}, {"uid", "4294967295"},       {"gid", "7"},
      {"gecos", R"("Gecos")"},  {"homedir", R"("/home/n")"}, {"shell", R"("/bin/sh")"}};
  // Keeps a field added to the table from going untested: this list must grow with it. The loop
  // then checks that the two agree in order and name.
  ASSERT_EQ(members.size(), kUserFieldCount) << "a field without its case here";
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].first, kUserFields<>[i].name);
  }
  const auto object = [](const Members& list) {
    std::string text = "{";
    for (const auto& [key, value] : list) {
      if (text.size() > 1) text += ",";
      text += "\"" + key + "\":" + value;
    }
    return text + "}";
  };
  const auto list_of = [](const std::string& user) {
    // The user appears twice, so that anything left over from the first element would show in the
    // second.
    return R"({"NssAccounts":[)" + user + "," + user + "]}";
  };

  // Reversed, shell comes first and name last, so a decoder that went by position instead of by
  // key would mix them up.
  Members reversed(members.rbegin(), members.rend());
  for (const Members& order : {members, reversed}) {
    const std::string user = object(order);
    SCOPED_TRACE(user);
    auto one = decode_response(R"({"NssAccount":)" + user + "}");
    ASSERT_TRUE(one.ok()) << one.error().message;
    EXPECT_EQ(std::get<response::NssAccount>(*one).user, expected);
    for (const bool sinks : {false, true}) {
      const std::string text = list_of(user);
      for (const pieces::Pieces& split : {pieces::Pieces{text}, pieces::single_bytes(text)}) {
        Outcome listed = feed_in_pieces(split, sinks);
        ASSERT_EQ(listed.state, ResponseDecoder::State::Decoded) << listed.error;
        EXPECT_EQ(std::get<response::NssAccounts>(*listed.response).users,
                  (std::vector<NssUser>{expected, expected}));
      }
    }
  }

  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& [name, value] = members[i];
    // Text values start with a quote and numbers do not; that decides which wrong kind to send and
    // which message to expect.
    const bool is_text = value.front() == '"';
    Members missing = members;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(i));
    // The repeat carries the same value as the first, so the field is refused for being given
    // twice and not for a conflict.
    Members twice = members;
    twice.push_back(members[i]);
    Members other_kind = members;
    // A text field gets the number 1 and a number field the string "1"; neither may be converted
    // to the kind expected.
    other_kind[i].second = is_text ? "1" : R"("1")";
    // The three faults with their full messages. The first two name the field; the wrong type
    // names only what was found and what was expected.
    const std::pair<Members, std::string> wrong[] = {
        {missing, "missing field `" + name + "`"},
        {twice, "duplicate field `" + name + "`"},
        {other_kind, is_text ? "invalid type: integer `1`, expected a string"
                             : R"(invalid type: string "1", expected u32)"},
    };
    for (const auto& [bad, message] : wrong) {
      const std::string user = object(bad);
      SCOPED_TRACE(user);
      auto one = decode_response(R"({"NssAccount":)" + user + "}");
      ASSERT_FALSE(one.ok());
      EXPECT_EQ(one.error().message, message);
      const std::string text = list_of(user);
      // The list must fail with the same message as the single account. The tree's outcome is
      // checked against that message first and then serves as the reference for the fed decoder.
      const Outcome expected_outcome = whole_tree(text);
      EXPECT_EQ(expected_outcome.error, message);
      for (const bool sinks : {false, true}) {
        EXPECT_EQ(feed_in_pieces(pieces::Pieces{text}, sinks), expected_outcome);
        EXPECT_EQ(feed_in_pieces(pieces::single_bytes(text), sinks), expected_outcome);
      }
    }
  }
}

// Outcomes recorded from the decoder this one replaced (which read every element into a tree
// first): for the fuzz seeds, and for lists whose elements leave the direct path at each place it
// can be left (a duplicate, a value of another type, containers, non-string members, elements
// that are not records). Whole, byte by byte and in random pieces, with and without sinks.
TEST(ProtocolDecoder, EverySplitEndsAsTheFormerDecoderDid) {
  pieces::RandomSplits random(29, 4);
  const int cases = testing::for_each_recorded(
      KORVANTHEL_SOURCE_DIR "/tests/daemon-client/data/response_decoder_outcomes.txt",
      [&](const std::string& name, const std::string& text, const std::string& expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::response_outcome_text(decode_response(text)), expected);
        // A value followed by other bytes: in pieces, the value is judged as soon as it completes,
        // so its own error may come first; either is right, and only the class must agree.
        const bool trailing = expected.rfind("error other trailing characters", 0) == 0;
        for (const bool sinks : {false, true}) {
          pieces::for_each_split(text, random, 3, [&](const pieces::Pieces& split) {
            Outcome out = feed_in_pieces(split, sinks);
            // The outcome is put back into the Result form that decode_response returns, so that
            // one function writes both texts and each can be compared with the recorded one.
            const std::string got = testing::response_outcome_text(
                out.response ? Result<DaemonResponse, DecodeError>(std::move(*out.response))
                             : Result<DaemonResponse, DecodeError>(
                                   fail(DecodeError{out.error_class, out.error})));
            // "error other " is 12 characters long, so for trailing bytes the comparison stops
            // after the class and leaves the message out.
            EXPECT_EQ(trailing ? got.substr(0, 12) : got,
                      trailing ? expected.substr(0, 12) : expected);
          });
        }
      });
  // Without a lower bound the test would also pass on an empty list of cases, having compared
  // nothing.
  EXPECT_GT(cases, 50);
}

TEST(ProtocolDecoder, AnySplitDecodesLikeTheWhole) {
  const std::string texts[] = {
      R"({"NssAccounts":[)" + kAliceText +
          R"(,{"x":"\u00e9\ud83d\ude00","name":"b\"ob","uid":1,"gid":2,)"
          R"("gecos":"","homedir":"/","shell":"/bin/sh"}]})",
      R"( "NotAuthenticated" )",
      R"({"NssInitgroups":[1,22,333,4444]})",
      R"({"NssAccount":{"name":"alice","uid":1000}})",
      R"({"NssAccount":{"name":"al)",
      R"({"NssAccount":null} x)",
  };
  pieces::RandomSplits random(7, 5);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The reference is the decoder itself given the text in one piece, so this test speaks of
    // splitting alone and not of whether the outcome is right.
    const Outcome whole = feed_in_pieces({text});
    pieces::for_each_split(text, random, 30, [&](const pieces::Pieces& split) {
      EXPECT_EQ(feed_in_pieces(split), whole);
    });
  }
}

TEST(ProtocolDecoder, StatesFollowTheBytes) {
  ResponseDecoder decoder;
  EXPECT_EQ(decoder.feed("  \n"), ResponseDecoder::State::Incomplete);
  EXPECT_EQ(decoder.feed(R"({"NssAccount")"), ResponseDecoder::State::Incomplete);
  // Cut inside the literal null: the first part of the word has to be kept and joined with the
  // next piece.
  EXPECT_EQ(decoder.feed(":nul"), ResponseDecoder::State::Incomplete);
  EXPECT_EQ(decoder.feed("l}"), ResponseDecoder::State::Decoded);
  // Blanks after the value change nothing; a second value would, as the last case below shows.
  EXPECT_EQ(decoder.feed(" \n"), ResponseDecoder::State::Decoded);
  EXPECT_EQ(decoder.take(), DaemonResponse(response::NssAccount{}));

  // A first significant byte that cannot start a response fails without waiting for more.
  ResponseDecoder wrong;
  EXPECT_EQ(wrong.feed(" "), ResponseDecoder::State::Incomplete);
  // The bracket alone decides: a response is a string or an object, so there is no point in
  // waiting for the array to close.
  EXPECT_EQ(wrong.feed("[\"Ok\""), ResponseDecoder::State::Failed);
  EXPECT_EQ(wrong.error().error_class, json::ErrorClass::Other);

  ResponseDecoder late;
  EXPECT_EQ(late.feed(R"("Ok")"), ResponseDecoder::State::Decoded);
  // A decoded state is not final: more significant bytes turn it into a failure.
  EXPECT_EQ(late.feed(R"( "Ok")"), ResponseDecoder::State::Failed);
  // Positions run on across feeds: the first piece has four characters, the blank is the fifth and
  // the second opening quote the sixth.
  EXPECT_EQ(late.error().message, "trailing characters at line 1 column 6");
}

TEST(ProtocolDecoder, HostileResponsesEndCleanly) {
  std::string escapes;
  // Each round adds an é, two bytes in UTF-8, and a tab, one byte, so 100,000 rounds turn 800,000
  // bytes of input into a name of 300,000.
  for (int i = 0; i < 100'000; ++i) escapes += "\\u00e9\\t";
  auto long_name = decode_response(R"({"NssAccount":{"name":")" + escapes +
                                   R"(","uid":1,"gid":1,"gecos":"","homedir":"","shell":""}})");
  ASSERT_TRUE(long_name.ok()) << long_name.error().message;
  EXPECT_EQ(std::get<response::NssAccount>(*long_name).user->name.size(), 300'000u);

  ResponseDecoder deep;
  // A million brackets must meet the depth limit and not exhaust the stack, and the failure must
  // come from feed itself, without finish.
  EXPECT_EQ(deep.feed(R"({"NssAccounts":)" + std::string(1'000'000, '[')),
            ResponseDecoder::State::Failed);
  // 15 characters come before the first bracket and the outer object is level 1, so the 127th
  // bracket would open level 128, at column 15 + 127 = 142.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 142");

  std::string many = R"({"NssInitgroups":[)";
  for (int i = 0; i < 200'000; ++i) many += std::to_string(i) + ",";
  many.back() = ']';
  many += "}";
  ResponseDecoder big;
  // Pieces of 1024 bytes cut some numbers in two. A number goes on until another kind of byte
  // follows, so its halves must be joined; taken as two numbers, they would raise the count
  // checked below.
  for (std::size_t at = 0; at < many.size(); at += 1024)
    big.feed(std::string_view(many).substr(at, 1024));
  ASSERT_EQ(big.finish(), ResponseDecoder::State::Decoded);
  EXPECT_EQ(std::get<response::NssInitgroups>(big.take()).gids->size(), 200'000u);
}

}  // namespace
}  // namespace korvanthel
