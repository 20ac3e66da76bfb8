// SPDX-License-Identifier: LGPL-2.1-or-later
// Record rules: members in any order, unknown members skipped, a field given twice rejected,
// required fields present, optional fields absent or null. Enums are externally tagged.
#include "protocol_decode.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace korvanthel::protocol_detail {

namespace {

// Turns the JSON tree of a daemon answer into a typed DaemonResponse, or into an error text for
// the first thing that does not fit. decode_response_value goes through decode_tree to
// decode_enum, which finds the variant by name in a table and calls its decoder. Record decoders
// gather pointers to the members with collect, then convert them one by one with required,
// optional or defaulted, and take stores each result. The pointers lead into the tree, so it must
// stay alive and unchanged during decoding. A StreamedList, when given, supplies user or group
// lists that were already decoded, and is emptied by that.
template <class T>
using Decoded = Result<T, std::string>;

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// What a value is, in the words of a type error.
std::string describe(const json::Value& value) {
  // Numbers and strings are shown in their JSON form, so the string "7" where a u32 is wanted
  // gives: invalid type: string "7", expected u32.
  switch (value.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::Number: {
      const json::Number& n = value.as_number();
      const std::string text = json::write_compact(value);
      return (n.is_integer() ? "integer `" : "floating point `") + text + "`";
    }
    case json::Kind::String: return "string " + json::write_compact(value);
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  return "value";
}

Failure<std::string> invalid_type(const json::Value& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// A member's presence, as found in a record object.
using Slot = const json::Value*;

// One record field and the names it accepts; the first is its own name.
struct Field {
  // Names not given stay empty, so {"gid"} holds "gid" and two empty views. A duplicate is
  // reported under the first name, whichever spelling was sent.
  std::array<std::string_view, 3> names;
};

// Finds each field's member in one pass; a field given twice, under any of its names, fails.
template <std::size_t N>
Decoded<std::array<Slot, N>> collect(const json::Value& value, const std::array<Field, N>& fields,
                                     std::string_view record) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  // A null slot means the member is absent. A member whose value is JSON null has a slot that
  // points to that null, and the readers below treat the two differently.
  std::array<Slot, N> slots{};
  for (const auto& [key, member] : value.as_object()) {
    if (key.empty()) continue;  // unused name slots are empty
    for (std::size_t i = 0; i < N; ++i) {
      const auto& names = fields[i].names;
      // A key that matches no field falls through the loop and is ignored, even when it occurs
      // twice.
      if (key != names[0] && key != names[1] && key != names[2]) continue;
      // Aliases count as the same field: SettingID together with settingId in one rule fails as a
      // duplicate of SettingID. This relies on the parser keeping repeated keys.
      if (slots[i] != nullptr) return fail("duplicate field " + quoted(names[0]));
      slots[i] = &member;
      break;
    }
  }
  return slots;
}

Failure<std::string> missing(std::string_view name) {
  return fail("missing field " + quoted(name));
}

Decoded<std::string> text(const json::Value& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::string(value.as_string());
}

Decoded<bool> boolean(const json::Value& value) {
  if (!value.is_bool()) return invalid_type(value, "a boolean");
  return value.as_bool();
}

// Integers only: a fraction or an exponent is refused even when the value is whole.
template <class T>
Decoded<T> unsigned_integer(const json::Value& value, std::string_view type) {
  // The kind is tested before as_number is used. A fraction such as 1.5 is reported as a wrong
  // type, while an integer out of range is reported below as a wrong value.
  if (!value.is_number() || value.as_number().is_float()) return invalid_type(value, type);
  const json::Number& n = value.as_number();
  // The range is tested before the cast, which would wrap: as u8, 255 passes, but 256 would become
  // 0 and is refused instead.
  if (n.is_signed() || n.as_unsigned() > std::numeric_limits<T>::max()) {
    return fail("invalid value: " + describe(value) + ", expected " + std::string(type));
  }
  return static_cast<T>(n.as_unsigned());
}

Decoded<std::uint32_t> u32(const json::Value& value) {
  return unsigned_integer<std::uint32_t>(value, "u32");
}
Decoded<std::uint8_t> u8(const json::Value& value) {
  return unsigned_integer<std::uint8_t>(value, "u8");
}

template <class T, class Read>
Decoded<std::vector<T>> list(const json::Value& value, Read read) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.as_array().size());
  for (const json::Value& element : value.as_array()) {
    auto item = read(element);
    // The first bad element fails the whole list, so no shortened list is returned; the error does
    // not say which element it was.
    if (!item.ok()) return fail(std::move(item).error());
    out.push_back(std::move(item).value());
  }
  return out;
}

// A required field.
template <class Read>
auto required(Slot slot, std::string_view name, Read read) -> decltype(read(*slot)) {
  // Only absence is handled here. A JSON null goes to the reader, so a null name fails as a wrong
  // type and not as a missing field.
  if (slot == nullptr) return missing(name);
  return read(*slot);
}

// An optional field: absent or null is nothing.
template <class Read>
auto optional(Slot slot, Read read)
    -> Decoded<std::optional<std::decay_t<decltype(std::move(read(*slot)).value())>>> {
  using T = std::decay_t<decltype(std::move(read(*slot)).value())>;
  // Absent and null give the same result, so callers cannot tell them apart. Any other value must
  // still satisfy the reader.
  if (slot == nullptr || slot->is_null()) return std::optional<T>();
  auto item = read(*slot);
  if (!item.ok()) return fail(std::move(item).error());
  return std::optional<T>(std::move(item).value());
}

// A defaulted field: absent takes the default, null is a type error like any other.
template <class Read, class T>
Decoded<T> defaulted(Slot slot, T fallback, Read read) {
  // With a boolean reader, an absent member gives the fallback, but null fails with: invalid type:
  // null, expected a boolean.
  if (slot == nullptr) return fallback;
  return read(*slot);
}

// Moves a decoded field into place, or leaves the error in `error`.
template <class T, class U>
bool take(Decoded<U> decoded, T& target, std::string& error) {
  // On failure the target keeps its old value and false ends the caller's && chain, so error holds
  // the first failure and later fields are not read.
  if (!decoded.ok()) {
    error = std::move(decoded).error();
    return false;
  }
  target = std::move(decoded).value();
  return true;
}

// A free-form value keeps the usual tree semantics: a later duplicate replaces in place.
json::Value without_duplicates(const json::Value& value) {
  // The copy is needed because the parser keeps repeated keys for collect to find.
  // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}, and the same is done at each level below.
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& element : value.as_array()) out.push_back(without_duplicates(element));
    return out;
  }
  if (value.is_object()) {
    json::Object out;
    for (const auto& [key, member] : value.as_object()) out.insert(key, without_duplicates(member));
    return out;
  }
  return value;
}

// Cannot fail; the Decoded result only gives it the form that required expects of a reader.
Decoded<json::Value> any_value(const json::Value& value) { return without_duplicates(value); }

// --- records ------------------------------------------------------------------------------

// The user's fields under their own names only.
constexpr std::array<Field, kUserFieldCount> user_field_names() {
  // Entry i here describes the same field as kUserFields<>[i], and nss_user relies on that to
  // match slots with fields. The alias names stay empty.
  std::array<Field, kUserFieldCount> fields{};
  for (std::size_t i = 0; i < kUserFieldCount; ++i) fields[i].names[0] = kUserFields<>[i].name;
  return fields;
}

Decoded<NssUser> nss_user(const json::Value& value) {
  static constexpr std::array<Field, kUserFieldCount> kFields = user_field_names();
  auto slots = collect(value, kFields, "NssUser");
  if (!slots.ok()) return fail(std::move(slots).error());
  NssUser user;
  std::string error;
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    const UserField<std::string>& field = kUserFields<>[i];
    const Slot slot = (*slots)[i];
    // Each table entry points either to a text member or to a numeric one. A null text pointer
    // means the id pointer is the one to use, read as u32.
    const bool taken = field.text != nullptr
                           ? take(required(slot, field.name, text), user.*field.text, error)
                           : take(required(slot, field.name, u32), user.*field.id, error);
    if (!taken) return fail(std::move(error));
  }
  return user;
}

Decoded<NssGroup> nss_group(const json::Value& value) {
  // The position in this table is the index into the slots below, so reordering it means changing
  // those indexes too.
  static constexpr std::array<Field, 3> kFields{{{"name"}, {"gid"}, {"members"}}};
  auto slots = collect(value, kFields, "NssGroup");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  NssGroup group;
  std::string error;
  // Binds the element reader, so that the list reader takes one argument as required needs.
  auto texts = [](const json::Value& v) { return list<std::string>(v, text); };
  // Fields are checked in this order, not in the order of the text: if gid is malformed and
  // members is missing, the error is about gid.
  if (take(required(s[0], "name", text), group.name, error) &&
      take(required(s[1], "gid", u32), group.gid, error) &&
      take(required(s[2], "members", texts), group.members, error)) {
    return group;
  }
  return fail(std::move(error));
}

Decoded<NoncompliantRule> noncompliant_rule(const json::Value& value) {
  // Each field is known by two or three spellings, and one object may mix them as long as no field
  // comes twice.
  static constexpr std::array<Field, 7> kFields{{
      {"ComplianceSource", "complianceSource"},
      {"ExpectedValue", "expectedValue"},
      {"RemediationOwner", "remediationOwner"},
      {"SettingID", "settingID", "settingId"},
      {"Description", "description"},
      {"MoreInfoUri", "moreInfoUri"},
      {"Title", "title"},
  }};
  auto slots = collect(value, kFields, "NoncompliantRule");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  NoncompliantRule rule;
  std::string error;
  // Only the setting id must be present. The others may be absent or null, but a present value
  // must still fit: a remediation owner of 300 exceeds u8 and fails the whole rule.
  if (take(optional(s[0], text), rule.compliance_source, error) &&
      take(optional(s[1], text), rule.expected_value, error) &&
      take(optional(s[2], u8), rule.remediation_owner, error) &&
      take(required(s[3], "SettingID", text), rule.setting_id, error) &&
      take(optional(s[4], text), rule.description, error) &&
      take(optional(s[5], text), rule.more_info_uri, error) &&
      take(optional(s[6], text), rule.title, error)) {
    return rule;
  }
  return fail(std::move(error));
}

Decoded<EnrollmentPresentation> enrollment(const json::Value& value) {
  static constexpr std::array<Field, 2> kFields{{{"qr"}, {"setup_key"}}};
  auto slots = collect(value, kFields, "EnrollmentPresentation");
  if (!slots.ok()) return fail(std::move(slots).error());
  EnrollmentPresentation out;
  std::string error;
  // Neither field is needed, so an empty object decodes to a presentation with both unset.
  if (take(optional((*slots)[0], text), out.qr, error) &&
      take(optional((*slots)[1], text), out.setup_key, error)) {
    return out;
  }
  return fail(std::move(error));
}

// --- enums --------------------------------------------------------------------------------

enum class Shape { Unit, Newtype, Struct };

// One variant of an externally tagged enum: its name on the wire, its shape, and how its payload
// (null for a unit variant) becomes the decoded value. A table of these is the whole enum, so a
// variant cannot be routed by its position.
template <class Out, class... Context>
struct Variant {
  std::string_view name;
  // Newtype and Struct are checked alike in decode_enum and differ only in the error text; whether
  // the payload really is an object is left to the decoder.
  Shape shape;
  // A plain function pointer, so the tables can be constexpr. Context holds extra arguments that
  // decode_enum passes on unchanged; only the response table uses it.
  Decoded<Out> (*decode)(const json::Value* payload, Context... context);
};

template <class Out, class... Context, std::size_t N>
std::string one_of(const std::array<Variant<Out, Context...>, N>& variants) {
  // For the operations Get and Create this gives both names in backquotes, separated by a comma.
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += quoted(variants[i].name);
  }
  return out;
}

// Finds the variant named by the value (a bare name, or an object with one member) in the table,
// checks the payload against its shape, and decodes it.
template <class Out, class... Context, std::size_t N>
Decoded<Out> decode_enum(const json::Value& value,
                         const std::array<Variant<Out, Context...>, N>& variants,
                         std::string_view type, Context... context) {
  std::string_view name;
  const json::Value* payload = nullptr;
  if (value.is_string()) {
    name = value.as_string();
  } else if (value.is_object()) {
    const json::Object& object = value.as_object();
    // Two members would leave the variant ambiguous and none would leave it unnamed, so {} fails
    // with a count of 0.
    if (object.size() != 1) {
      return fail("expected an object with exactly one member naming a variant of " +
                  std::string(type) + ", found " + std::to_string(object.size()) + " members");
    }
    name = object.begin()->first;
    payload = &object.begin()->second;
  } else {
    return invalid_type(value, "enum " + std::string(type));
  }
  for (const auto& variant : variants) {
    if (variant.name != name) continue;
    // Decoders of newtype and struct variants dereference the payload without a test; this check
    // is what allows it. The bare string "Denied" stops here.
    if (payload == nullptr && variant.shape != Shape::Unit) {
      return fail(std::string("invalid type: unit variant, expected ") +
                  (variant.shape == Shape::Newtype ? "newtype variant" : "struct variant"));
    }
    // A unit variant may be written as "Ok" or as {"Ok":null}. {"Ok":{}} fails with: invalid type:
    // map, expected unit variant.
    if (payload != nullptr && variant.shape == Shape::Unit && !payload->is_null()) {
      return invalid_type(*payload, "unit variant");
    }
    return variant.decode(payload, context...);
  }
  return fail("unknown variant " + quoted(name) + ", expected one of " + one_of(variants));
}

// A unit variant's decoder: always the one value.
template <class Out, auto kValue>
Decoded<Out> unit(const json::Value*) {
  // The payload is not read, since decode_enum has already made sure that it is absent or null.
  return Out(kValue);
}

Decoded<WebAuthnOperation> webauthn_operation(const json::Value& value) {
  using V = Variant<WebAuthnOperation>;
  static constexpr std::array<V, 2> kVariants{{
      {"Get", Shape::Unit, unit<WebAuthnOperation, WebAuthnOperation::Get>},
      {"Create", Shape::Unit, unit<WebAuthnOperation, WebAuthnOperation::Create>},
  }};
  return decode_enum(value, kVariants, "WebAuthnOperation");
}

// The struct variants whose only field is the required text `msg`.
template <class T>
Decoded<PamAuthResponse> msg_only(const json::Value& value, std::string_view type) {
  // The type name serves only the error for a payload that is not an object; the result type comes
  // from the template argument.
  static constexpr std::array<Field, 1> kFields{{{"msg"}}};
  auto slots = collect(value, kFields, type);
  if (!slots.ok()) return fail(std::move(slots).error());
  T out;
  std::string error;
  if (!take(required((*slots)[0], "msg", text), out.msg, error)) return fail(std::move(error));
  return PamAuthResponse(std::move(out));
}

Decoded<PamAuthResponse> password_step(const json::Value& value) {
  static constexpr std::array<Field, 2> kFields{{{"prompt"}, {"long_prompt"}}};
  auto slots = collect(value, kFields, "Password");
  if (!slots.ok()) return fail(std::move(slots).error());
  pam_response::Password out;
  std::string error;
  // Both prompts are optional, so an empty object is a valid step, but the payload itself must be
  // there.
  if (take(optional((*slots)[0], text), out.prompt, error) &&
      take(optional((*slots)[1], text), out.long_prompt, error)) {
    return PamAuthResponse(std::move(out));
  }
  return fail(std::move(error));
}

Decoded<PamAuthResponse> input_step(const json::Value& value) {
  // Also reads the MFACode variant, so a payload of the wrong kind is reported there as an
  // expected struct Input, and the result is an Input step in both cases.
  static constexpr std::array<Field, 3> kFields{{{"enrollment"}, {"msg"}, {"echo_on"}}};
  auto slots = collect(value, kFields, "Input");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  pam_response::Input out;
  std::string error;
  if (take(optional(s[0], enrollment), out.enrollment, error) &&
      take(required(s[1], "msg", text), out.msg, error) &&
      take(defaulted(s[2], false, boolean), out.echo_on, error)) {
    return PamAuthResponse(std::move(out));
  }
  return fail(std::move(error));
}

Decoded<PamAuthResponse> mfa_poll_step(const json::Value& value) {
  static constexpr std::array<Field, 4> kFields{
      {{"enrollment"}, {"msg"}, {"polling_interval"}, {"show_push_hint"}}};
  auto slots = collect(value, kFields, "MFAPoll");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  pam_response::MFAPoll out;
  std::string error;
  // The default differs from echo_on above: an absent show_push_hint is true. The polling interval
  // has no default and must be given.
  if (take(optional(s[0], enrollment), out.enrollment, error) &&
      take(required(s[1], "msg", text), out.msg, error) &&
      take(required(s[2], "polling_interval", u32), out.polling_interval, error) &&
      take(defaulted(s[3], true, boolean), out.show_push_hint, error)) {
    return PamAuthResponse(std::move(out));
  }
  return fail(std::move(error));
}

Decoded<PamAuthResponse> fido_step(const json::Value& value) {
  static constexpr std::array<Field, 4> kFields{{{"fido_challenge"},
                                                 {"fido_allow_list"},
                                                 {"has_physical_security_key"},
                                                 {"has_cross_device"}}};
  auto slots = collect(value, kFields, "Fido");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  pam_response::Fido out;
  std::string error;
  auto texts = [](const json::Value& v) { return list<std::string>(v, text); };
  // Nothing here has a default. An empty allow list is accepted as [], while null or an absent
  // list fails.
  if (take(required(s[0], "fido_challenge", text), out.fido_challenge, error) &&
      take(required(s[1], "fido_allow_list", texts), out.fido_allow_list, error) &&
      take(required(s[2], "has_physical_security_key", boolean), out.has_physical_security_key,
           error) &&
      take(required(s[3], "has_cross_device", boolean), out.has_cross_device, error)) {
    return PamAuthResponse(std::move(out));
  }
  return fail(std::move(error));
}

Decoded<PamAuthResponse> webauthn_step(const json::Value& value) {
  static constexpr std::array<Field, 4> kFields{
      {{"enrollment"}, {"operation"}, {"origin"}, {"options"}}};
  auto slots = collect(value, kFields, "WebAuthn");
  if (!slots.ok()) return fail(std::move(slots).error());
  const auto& s = *slots;
  pam_response::WebAuthn out;
  std::string error;
  // The options must be present but may hold any JSON, even null, because any_value accepts every
  // kind. The operation follows the enum rules, so "Get" and {"Get":null} are equal.
  if (take(optional(s[0], enrollment), out.enrollment, error) &&
      take(required(s[1], "operation", webauthn_operation), out.operation, error) &&
      take(required(s[2], "origin", text), out.origin, error) &&
      take(required(s[3], "options", any_value), out.options, error)) {
    return PamAuthResponse(std::move(out));
  }
  return fail(std::move(error));
}

// A step variant whose payload is read by `read`.
template <Decoded<PamAuthResponse> (*read)(const json::Value&)>
Decoded<PamAuthResponse> step(const json::Value* payload) {
  // The payload is not null here as long as the table lists the variant as Struct, because
  // decode_enum refuses a bare name for it.
  return read(*payload);
}

// The struct variants whose only field is `msg`, under their record names.
constexpr char kHelloTOTP[] = "HelloTOTP";
constexpr char kSetupPin[] = "SetupPin";
constexpr char kChangePassword[] = "ChangePassword";
constexpr char kInitDenied[] = "InitDenied";

template <class T, const char* kName>
Decoded<PamAuthResponse> msg_step(const json::Value* payload) {
  return msg_only<T>(*payload, kName);
}

Decoded<PamAuthResponse> denied_step(const json::Value* payload) {
  // The payload is the text itself, as in {"Denied":"reason"}, not an object with a msg member.
  auto denied = text(*payload);
  if (!denied.ok()) return fail(std::move(denied).error());
  return PamAuthResponse(pam_response::Denied{std::move(denied).value()});
}

Decoded<PamAuthResponse> pam_auth_response(const json::Value& value) {
  using V = Variant<PamAuthResponse>;
  // Entries are found by name, so their order is free. Name, shape and decoder must agree, though:
  // marking a struct step as Unit would let a null pointer reach its decoder.
  static constexpr std::array<V, 15> kVariants{{
      {"Unknown", Shape::Unit, unit<PamAuthResponse, pam_response::Unknown{}>},
      {"Success", Shape::Unit, unit<PamAuthResponse, pam_response::Success{}>},
      {"Denied", Shape::Newtype, denied_step},
      {"Password", Shape::Struct, step<password_step>},
      {"Input", Shape::Struct, step<input_step>},
      {"MFACode", Shape::Struct, step<input_step>},
      {"HelloTOTP", Shape::Struct, msg_step<pam_response::HelloTOTP, kHelloTOTP>},
      {"MFAPoll", Shape::Struct, step<mfa_poll_step>},
      {"MFAPollWait", Shape::Unit, unit<PamAuthResponse, pam_response::MFAPollWait{}>},
      {"SetupPin", Shape::Struct, msg_step<pam_response::SetupPin, kSetupPin>},
      {"Pin", Shape::Unit, unit<PamAuthResponse, pam_response::Pin{}>},
      {"Fido", Shape::Struct, step<fido_step>},
      {"WebAuthn", Shape::Struct, step<webauthn_step>},
      {"ChangePassword", Shape::Struct, msg_step<pam_response::ChangePassword, kChangePassword>},
      {"InitDenied", Shape::Struct, msg_step<pam_response::InitDenied, kInitDenied>},
  }};
  return decode_enum(value, kVariants, "PamAuthResponse");
}

// Wraps a decoded payload into its response variant.
template <class Response, class T>
Decoded<DaemonResponse> wrap(Decoded<T> decoded) {
  // An error passes through unchanged, so the final message does not name the response it was
  // found in.
  if (!decoded.ok()) return fail(std::move(decoded).error());
  return DaemonResponse(Response{std::move(decoded).value()});
}

Decoded<std::vector<std::uint32_t>> gid_list(const json::Value& value) {
  // Gives the list reader a plain function with one argument, which can serve as a template
  // argument below.
  return list<std::uint32_t>(value, u32);
}

// A newtype response whose payload is read by `read` into `Response`.
template <class Response, auto read>
Decoded<DaemonResponse> newtype(const json::Value* payload, StreamedList*) {
  // The StreamedList parameter is ignored; it is there because the decoders in the response table
  // share one signature.
  return wrap<Response>(read(*payload));
}

template <class Response, auto read>
Decoded<DaemonResponse> optional_newtype(const json::Value* payload, StreamedList*) {
  // {"NssAccount":null} decodes to an NssAccount without a user, a valid answer and not an error.
  // The bare string "NssAccount" is still refused by decode_enum.
  return wrap<Response>(optional(payload, read));
}

template <class Response>
Decoded<DaemonResponse> unit_response(const json::Value*, StreamedList*) {
  return DaemonResponse(Response{});
}

// A list that may have been read element by element while the text came in; otherwise the tree
// is read whole.
template <StreamedList::Of kOf>
Decoded<DaemonResponse> streamed_list(const json::Value* payload, StreamedList* streamed) {
  // The elements were decoded as the text was read, so the payload tree is not looked at. The
  // kinds must match, or the lists would come from a different variant than the one named.
  if (streamed != nullptr && streamed->of == kOf) {
    // Tested before the list is returned, since the list may hold the elements that came before
    // the failed one. Error and lists are moved out, so a StreamedList serves one answer.
    if (streamed->error) return fail(std::move(*streamed->error));
    if constexpr (kOf == StreamedList::Of::Users) {
      return DaemonResponse(response::NssAccounts{std::move(streamed->users)});
    } else {
      return DaemonResponse(response::NssGroups{std::move(streamed->groups)});
    }
  }
  if constexpr (kOf == StreamedList::Of::Users) {
    // Applies when no StreamedList was given or its kind differs; the same element decoder and the
    // same rules are used as for a single user.
    return wrap<response::NssAccounts>(list<NssUser>(*payload, nss_user));
  } else {
    return wrap<response::NssGroups>(list<NssGroup>(*payload, nss_group));
  }
}

Decoded<std::vector<NoncompliantRule>> rules(const json::Value& value) {
  return list<NoncompliantRule>(value, noncompliant_rule);
}

Decoded<DaemonResponse> decode_tree(const json::Value& value, StreamedList* streamed) {
  using V = Variant<DaemonResponse, StreamedList*>;
  // The names here decide which response is built. A new DaemonResponse alternative needs an
  // entry, or its answers fail as an unknown variant.
  static constexpr std::array<V, 11> kVariants{{
      {"NssAccounts", Shape::Newtype, streamed_list<StreamedList::Of::Users>},
      {"NssAccount", Shape::Newtype, optional_newtype<response::NssAccount, nss_user>},
      {"NssGroups", Shape::Newtype, streamed_list<StreamedList::Of::Groups>},
      {"NssGroup", Shape::Newtype, optional_newtype<response::NssGroup, nss_group>},
      {"NssInitgroups", Shape::Newtype, optional_newtype<response::NssInitgroups, gid_list>},
      {"PamStatus", Shape::Newtype, optional_newtype<response::PamStatus, boolean>},
      {"PamAuthenticateStepResponse", Shape::Newtype,
       newtype<response::PamAuthenticateStepResponse, pam_auth_response>},
      {"Ok", Shape::Unit, unit_response<response::Ok>},
      {"Error", Shape::Unit, unit_response<response::Error>},
      {"NotAuthenticated", Shape::Unit, unit_response<response::NotAuthenticated>},
      {"NonCompliant", Shape::Newtype, newtype<response::NonCompliant, rules>},
  }};
  // The StreamedList pointer travels as the context argument to whichever decoder is chosen, and
  // only the two list entries use it.
  return decode_enum(value, kVariants, "DaemonResponse", streamed);
}

}  // namespace

// Decodes one bare user object, without the variant name around it, by the same rules as a user
// inside a response.
Decoded<NssUser> decode_user(const json::Value& value) { return nss_user(value); }
Decoded<NssGroup> decode_group(const json::Value& value) { return nss_group(value); }

Decoded<DaemonResponse> decode_response_value(const json::Value& value) {
  // Without a StreamedList, user and group lists are read from the tree, which must then hold
  // their elements.
  return decode_tree(value, nullptr);
}

Decoded<DaemonResponse> decode_response_value(const json::Value& value, StreamedList& streamed) {
  // A matching list or error is moved out of streamed, so the caller should not read it again
  // afterwards.
  return decode_tree(value, &streamed);
}

}  // namespace korvanthel::protocol_detail
