// SPDX-License-Identifier: LGPL-2.1-or-later
// The messages of the daemon protocol and their exact JSON form. The NSS module builds only the
// Nss* requests and uses only the Nss* responses, but reads every response variant whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "daemon_client/nss_user.h"

namespace korvanthel {

struct NssGroup {
  std::string name;
  std::uint32_t gid = 0;
  std::vector<std::string> members;
  friend bool operator==(const NssGroup&, const NssGroup&) = default;
};

// The answer of one authentication step, sent in PamAuthenticateStep.
namespace pam_answer {
struct Password {
  std::string cred;
  friend bool operator==(const Password&, const Password&) = default;
};
struct Input {
  std::string cred;
  friend bool operator==(const Input&, const Input&) = default;
};
struct HelloTOTP {
  std::string cred;
  friend bool operator==(const HelloTOTP&, const HelloTOTP&) = default;
};
struct MFAPoll {
  std::uint32_t poll_attempt = 0;
  friend bool operator==(const MFAPoll&, const MFAPoll&) = default;
};
struct SetupPin {
  std::string pin;
  friend bool operator==(const SetupPin&, const SetupPin&) = default;
};
struct Pin {
  std::string cred;
  friend bool operator==(const Pin&, const Pin&) = default;
};
struct Fido {
  std::string assertion;
  friend bool operator==(const Fido&, const Fido&) = default;
};
struct FidoUnavailable {
  friend bool operator==(const FidoUnavailable&, const FidoUnavailable&) = default;
};
struct WebAuthn {
  json::Value response;
  friend bool operator==(const WebAuthn&, const WebAuthn&) = default;
};
struct WebAuthnUnavailable {
  friend bool operator==(const WebAuthnUnavailable&, const WebAuthnUnavailable&) = default;
};
}  // namespace pam_answer

using PamAuthAnswer = std::variant<pam_answer::Password, pam_answer::Input, pam_answer::HelloTOTP,
                                   pam_answer::MFAPoll, pam_answer::SetupPin, pam_answer::Pin,
                                   pam_answer::Fido, pam_answer::FidoUnavailable,
                                   pam_answer::WebAuthn, pam_answer::WebAuthnUnavailable>;

struct EnrollmentPresentation {
  std::optional<std::string> qr;
  std::optional<std::string> setup_key;
  friend bool operator==(const EnrollmentPresentation&, const EnrollmentPresentation&) = default;
};

enum class WebAuthnOperation { Get, Create };

// The daemon's prompt for the next authentication step.
namespace pam_response {
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
struct Success {
  friend bool operator==(const Success&, const Success&) = default;
};
struct Denied {
  std::string text;
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct Password {
  std::optional<std::string> prompt;
  std::optional<std::string> long_prompt;
  friend bool operator==(const Password&, const Password&) = default;
};
struct Input {  // also accepted under the name MFACode
  std::optional<EnrollmentPresentation> enrollment;
  std::string msg;
  bool echo_on = false;
  friend bool operator==(const Input&, const Input&) = default;
};
struct HelloTOTP {
  std::string msg;
  friend bool operator==(const HelloTOTP&, const HelloTOTP&) = default;
};
struct MFAPoll {
  std::optional<EnrollmentPresentation> enrollment;
  std::string msg;
  std::uint32_t polling_interval = 0;
  bool show_push_hint = true;
  friend bool operator==(const MFAPoll&, const MFAPoll&) = default;
};
struct MFAPollWait {
  friend bool operator==(const MFAPollWait&, const MFAPollWait&) = default;
};
struct SetupPin {
  std::string msg;
  friend bool operator==(const SetupPin&, const SetupPin&) = default;
};
struct Pin {
  friend bool operator==(const Pin&, const Pin&) = default;
};
struct Fido {
  std::string fido_challenge;
  std::vector<std::string> fido_allow_list;
  bool has_physical_security_key = false;
  bool has_cross_device = false;
  friend bool operator==(const Fido&, const Fido&) = default;
};
struct WebAuthn {
  std::optional<EnrollmentPresentation> enrollment;
  WebAuthnOperation operation = WebAuthnOperation::Get;
  std::string origin;
  json::Value options;
  friend bool operator==(const WebAuthn&, const WebAuthn&) = default;
};
struct ChangePassword {
  std::string msg;
  friend bool operator==(const ChangePassword&, const ChangePassword&) = default;
};
struct InitDenied {
  std::string msg;
  friend bool operator==(const InitDenied&, const InitDenied&) = default;
};
}  // namespace pam_response

using PamAuthResponse =
    std::variant<pam_response::Unknown, pam_response::Success, pam_response::Denied,
                 pam_response::Password, pam_response::Input, pam_response::HelloTOTP,
                 pam_response::MFAPoll, pam_response::MFAPollWait, pam_response::SetupPin,
                 pam_response::Pin, pam_response::Fido, pam_response::WebAuthn,
                 pam_response::ChangePassword, pam_response::InitDenied>;

struct NoncompliantRule {
  std::optional<std::string> compliance_source;
  std::optional<std::string> expected_value;
  std::optional<std::uint8_t> remediation_owner;
  std::string setting_id;
  std::optional<std::string> description;
  std::optional<std::string> more_info_uri;
  std::optional<std::string> title;
  friend bool operator==(const NoncompliantRule&, const NoncompliantRule&) = default;
};

namespace request {
struct NssAccounts {
  friend bool operator==(const NssAccounts&, const NssAccounts&) = default;
};
struct NssAccountByUid {
  std::uint32_t uid = 0;
  friend bool operator==(const NssAccountByUid&, const NssAccountByUid&) = default;
};
struct NssAccountByName {
  std::string name;
  friend bool operator==(const NssAccountByName&, const NssAccountByName&) = default;
};
struct NssGroups {
  friend bool operator==(const NssGroups&, const NssGroups&) = default;
};
struct NssGroupByGid {
  std::uint32_t gid = 0;
  friend bool operator==(const NssGroupByGid&, const NssGroupByGid&) = default;
};
struct NssGroupByName {
  std::string name;
  friend bool operator==(const NssGroupByName&, const NssGroupByName&) = default;
};
struct NssInitgroups {
  std::string account;
  friend bool operator==(const NssInitgroups&, const NssInitgroups&) = default;
};
struct PamAuthenticateInit {
  std::string first;
  std::string second;
  bool third = false;
  bool fourth = false;
  friend bool operator==(const PamAuthenticateInit&, const PamAuthenticateInit&) = default;
};
struct PamAuthenticateStep {
  PamAuthAnswer answer;
  friend bool operator==(const PamAuthenticateStep&, const PamAuthenticateStep&) = default;
};
struct PamAccountAllowed {
  std::string account;
  friend bool operator==(const PamAccountAllowed&, const PamAccountAllowed&) = default;
};
struct PamAccountBeginSession {
  std::string account;
  friend bool operator==(const PamAccountBeginSession&, const PamAccountBeginSession&) = default;
};
struct PamChangeAuthToken {
  std::string first;
  std::string second;
  std::string third;
  std::string fourth;
  friend bool operator==(const PamChangeAuthToken&, const PamChangeAuthToken&) = default;
};
struct PamTryUnseal {
  std::string first;
  std::string second;
  friend bool operator==(const PamTryUnseal&, const PamTryUnseal&) = default;
};
struct InvalidateCache {
  friend bool operator==(const InvalidateCache&, const InvalidateCache&) = default;
};
struct ClearCache {
  friend bool operator==(const ClearCache&, const ClearCache&) = default;
};
struct OfflineBreakGlass {
  std::optional<std::uint64_t> ttl;
  friend bool operator==(const OfflineBreakGlass&, const OfflineBreakGlass&) = default;
};
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct ComplianceCheck {
  friend bool operator==(const ComplianceCheck&, const ComplianceCheck&) = default;
};
}  // namespace request

using DaemonRequest =
    std::variant<request::NssAccounts, request::NssAccountByUid, request::NssAccountByName,
                 request::NssGroups, request::NssGroupByGid, request::NssGroupByName,
                 request::NssInitgroups, request::PamAuthenticateInit, request::PamAuthenticateStep,
                 request::PamAccountAllowed, request::PamAccountBeginSession,
                 request::PamChangeAuthToken, request::PamTryUnseal, request::InvalidateCache,
                 request::ClearCache, request::OfflineBreakGlass, request::Status,
                 request::ComplianceCheck>;

namespace response {
struct NssAccounts {
  std::vector<NssUser> users;
  friend bool operator==(const NssAccounts&, const NssAccounts&) = default;
};
struct NssAccount {
  std::optional<NssUser> user;
  friend bool operator==(const NssAccount&, const NssAccount&) = default;
};
struct NssGroups {
  std::vector<NssGroup> groups;
  friend bool operator==(const NssGroups&, const NssGroups&) = default;
};
struct NssGroup {
  std::optional<korvanthel::NssGroup> group;
  friend bool operator==(const NssGroup&, const NssGroup&) = default;
};
struct NssInitgroups {
  std::optional<std::vector<std::uint32_t>> gids;
  friend bool operator==(const NssInitgroups&, const NssInitgroups&) = default;
};
struct PamStatus {
  std::optional<bool> status;
  friend bool operator==(const PamStatus&, const PamStatus&) = default;
};
struct PamAuthenticateStepResponse {
  PamAuthResponse step;
  friend bool operator==(const PamAuthenticateStepResponse&,
                         const PamAuthenticateStepResponse&) = default;
};
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Error {
  friend bool operator==(const Error&, const Error&) = default;
};
struct NotAuthenticated {
  friend bool operator==(const NotAuthenticated&, const NotAuthenticated&) = default;
};
struct NonCompliant {
  std::vector<NoncompliantRule> rules;
  friend bool operator==(const NonCompliant&, const NonCompliant&) = default;
};
}  // namespace response

using DaemonResponse =
    std::variant<response::NssAccounts, response::NssAccount, response::NssGroups,
                 response::NssGroup, response::NssInitgroups, response::PamStatus,
                 response::PamAuthenticateStepResponse, response::Ok, response::Error,
                 response::NotAuthenticated, response::NonCompliant>;

// Compact JSON bytes of a request, exactly as the daemon expects them.
Result<std::string> encode_request(const DaemonRequest& request);

struct DecodeError {
  json::ErrorClass error_class = json::ErrorClass::Other;
  std::string message;  // the reader's or the decoder's message, with its position
};

// Decodes one complete response text (whitespace may follow the value).
Result<DaemonResponse, DecodeError> decode_response(std::string_view bytes);

// Takes the elements of an NssAccounts or NssGroups answer one by one as they are decoded, for a
// caller that would rather not hold them all as one list; the answer's own list then stays
// empty. What was handed over is of no value unless the answer is decoded in the end.
template <class T>
class ListSink {
 public:
  virtual ~ListSink() = default;
  virtual void add(T item) = 0;

 protected:
  ListSink() = default;
  ListSink(const ListSink&) = default;
  ListSink& operator=(const ListSink&) = default;
};
using UserSink = ListSink<NssUser>;
using GroupSink = ListSink<NssGroup>;

// Decodes a response that arrives in pieces; each byte is examined once, so the total cost is
// linear in the size of the response however it is split.
class ResponseDecoder {
 public:
  enum class State { Incomplete, Decoded, Failed };

  ResponseDecoder();
  ~ResponseDecoder();
  ResponseDecoder(ResponseDecoder&&) noexcept;
  ResponseDecoder& operator=(ResponseDecoder&&) noexcept;

  // Appends the piece to what came before and decodes as far as possible. Decoded means the bytes
  // so far are one complete response followed only by whitespace. Running out of memory throws
  // std::bad_alloc (here and in finish()), after which the decoder is only fit to be destroyed.
  State feed(std::string_view piece);

  // Declares the end of the bytes. A response still Incomplete becomes Failed with an error of the
  // Incomplete class that says where the text ended; other states are kept.
  State finish();

  // Borrow the sink (null: none) for the users of an NssAccounts answer or the groups of an
  // NssGroups answer; set before the first piece.
  void set_user_sink(UserSink* sink);
  void set_group_sink(GroupSink* sink);

  // After Decoded: the response (may be taken once).
  DaemonResponse take();
  // After Failed.
  const DecodeError& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Variant names, for diagnostics and for the stand-in daemon.
std::string_view request_name(const DaemonRequest& request);
std::string_view response_name(const DaemonResponse& response);

}  // namespace korvanthel
