// The colon-separated text of a passwd or group record, as the e2e tools print it.
#pragma once

#include <grp.h>
#include <pwd.h>

#include <cstring>
#include <string>

namespace korvanthel::e2e {

inline std::string format(const passwd& pw) {
  return std::string(pw.pw_name) + ":" + pw.pw_passwd + ":" + std::to_string(pw.pw_uid) + ":" +
         std::to_string(pw.pw_gid) + ":" + pw.pw_gecos + ":" + pw.pw_dir + ":" + pw.pw_shell;
}

inline std::string format(const group& gr) {
  std::string text =
      std::string(gr.gr_name) + ":" + gr.gr_passwd + ":" + std::to_string(gr.gr_gid) + ":";
  // The module packs the member array right after the password, at any byte offset, so each
  // pointer is read byte-wise rather than through a possibly misaligned char**.
  const char* slot = reinterpret_cast<const char*>(gr.gr_mem);
  for (std::size_t i = 0;; ++i) {
    const char* member = nullptr;
    std::memcpy(&member, slot + i * sizeof member, sizeof member);
    if (member == nullptr) break;
    if (i > 0) text += ",";
    text += member;
  }
  return text;
}

}  // namespace korvanthel::e2e
