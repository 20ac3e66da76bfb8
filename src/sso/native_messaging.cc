// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/native_messaging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "base/errno_text.h"
#include "base/file_writes.h"

namespace korvanthel::sso {
namespace {

// The payload buffer grows by at most this much (or by its current size) before the bytes for it
// have arrived, so a length that lies costs memory only in proportion to what was really sent.
constexpr std::size_t kMinGrowth = 64 * 1024;

std::string os_error(int error) {
  return errno_text(error) + " (os error " + std::to_string(error) + ")";
}

// Reads exactly size bytes; end of input first is an error.
Status<SsoError> read_exact(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail(SsoError::io("failed to fill whole buffer"));
    } else if (errno != EINTR) {
      return fail(SsoError::io(os_error(errno)));
    }
  }
  return Ok{};
}

Result<std::string, SsoError> read_payload(int fd, std::uint32_t length) {
  std::string payload;
  while (payload.size() < length) {
    std::size_t old_size = payload.size();
    std::size_t step = std::min<std::size_t>(length - old_size, std::max(kMinGrowth, old_size));
    payload.resize(old_size + step);
    auto status = read_exact(fd, payload.data() + old_size, step);
    if (!status) return fail(std::move(status).error());
  }
  return payload;
}

}  // namespace

Result<json::Value, SsoError> NativeMessaging::read_message(int fd) {
  unsigned char header[4];
  auto status = read_exact(fd, reinterpret_cast<char*>(header), sizeof header);
  if (!status) return fail(std::move(status).error());
  std::uint32_t length;
  std::memcpy(&length, header, sizeof length);

  auto payload = read_payload(fd, length);
  if (!payload) return fail(std::move(payload).error());
  if (auto bad = json::validate_utf8(*payload)) return fail(SsoError::encoding(bad->to_string()));
  auto value = json::parse(*payload);
  if (!value) return fail(SsoError::json(value.error().to_string()));
  return std::move(value).value();
}

Result<json::Value, SsoError> NativeMessaging::get_message() { return read_message(STDIN_FILENO); }

Result<NativeMessaging::Bytes, SsoError> NativeMessaging::encode_message(const json::Value& value) {
  std::string text = json::write_compact(value);
  // A longer payload cannot be framed; cutting its length would desynchronise the reader.
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(SsoError::io("message of " + std::to_string(text.size()) +
                             " bytes is too long for a frame"));
  auto length = static_cast<std::uint32_t>(text.size());
  Bytes frame(sizeof length + text.size());
  std::memcpy(frame.data(), &length, sizeof length);
  std::memcpy(frame.data() + sizeof length, text.data(), text.size());
  return frame;
}

Status<SsoError> NativeMessaging::write_all(int fd, const Bytes& bytes) {
  Status<int> written = korvanthel::write_all(fd, bytes.data(), bytes.size());
  if (!written) return fail(SsoError::io(os_error(written.error())));
  return Ok{};
}

// Written straight to the descriptor, so there is no user-space buffer left to flush.
Status<SsoError> NativeMessaging::send_message(const Bytes& frame) {
  return write_all(STDOUT_FILENO, frame);
}

}  // namespace korvanthel::sso
