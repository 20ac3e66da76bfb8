// SPDX-License-Identifier: LGPL-2.1-or-later
// The colon-separated text of a passwd or group record, as the e2e tools print it.
#pragma once

#include <grp.h>
#include <pwd.h>

#include <string>

namespace korvanthel::e2e {

inline std::string format(const passwd& pw) {
  return std::string(pw.pw_name) + ":" + pw.pw_passwd + ":" + std::to_string(pw.pw_uid) + ":" +
         std::to_string(pw.pw_gid) + ":" + pw.pw_gecos + ":" + pw.pw_dir + ":" + pw.pw_shell;
}

inline std::string format(const group& gr) {
  std::string text =
      std::string(gr.gr_name) + ":" + gr.gr_passwd + ":" + std::to_string(gr.gr_gid) + ":";
  // Read as every C program reads it; the tools are built with an alignment check.
  for (char** member = gr.gr_mem; *member != nullptr; ++member) {
    if (member != gr.gr_mem) text += ",";
    text += *member;
  }
  return text;
}

}  // namespace korvanthel::e2e
