// SPDX-License-Identifier: LGPL-2.1-or-later
// Calls one of the C library's account functions the way programs call them, so that the C
// library of the machine the tool is built for loads the module through nsswitch.conf.
//   korvanthel-e2e-calls getpwnam_r NAME [SIZE]      "ok RECORD", "notfound", "ERANGE"
//   korvanthel-e2e-calls getgrgid_r GID [SIZE]       the same for a group
//   korvanthel-e2e-calls getgrouplist USER GID COUNT  "N GID,GID,..." or "-1 needed N"
//   korvanthel-e2e-calls getpwent                     every user, one record per line
// SIZE is the caller's buffer (default 4096), COUNT the room of getgrouplist's array. Other
// failures print "error N" (the errno value). The exit status is 0 unless the usage is wrong.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "record_format.h"

namespace {

using korvanthel::e2e::format;

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-e2e-calls getpwnam_r NAME [SIZE] | getgrgid_r GID [SIZE] |\n"
               "       getgrouplist USER GID COUNT | getpwent\n");
  return 64;
}

bool parse_number(const char* text, unsigned long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// The line for one *_r call: its result code and record as a program would see them. The buffer
// is exactly size bytes on the heap, so a record that does not fit it cannot go unnoticed.
template <typename Record, typename Call>
std::string reentrant(Call call, std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  Record record{};
  Record* result = nullptr;
  int rc = call(&record, buffer.get(), size, &result);
  if (rc == ERANGE) return "ERANGE";
  if (rc != 0) return "error " + std::to_string(rc);
  if (result == nullptr) return "notfound";
  if (result != &record) return "wrong result pointer";
  return "ok " + format(record);
}

std::string group_list(const char* user, gid_t gid, int count) {
  std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1);
  int room = count;
  int n = getgrouplist(user, gid, groups.data(), &room);
  if (n < 0) return "-1 needed " + std::to_string(room);
  std::string line = std::to_string(n) + " ";
  for (int i = 0; i < n; ++i) {
    if (i != 0) line += ",";
    line += std::to_string(groups[static_cast<std::size_t>(i)]);
  }
  return line;
}

void list_users() {
  setpwent();
  errno = 0;
  while (passwd* entry = getpwent()) std::printf("%s\n", format(*entry).c_str());
  // ENOENT is the end of the list itself.
  if (errno != 0 && errno != ENOENT) std::printf("error %d\n", errno);
  endpwent();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string call = argv[1];
  unsigned long size = 4096;
  if (call == "getpwnam_r" && (argc == 3 || argc == 4)) {
    if (argc == 4 && !parse_number(argv[3], size)) return usage();
    const char* name = argv[2];
    auto lookup = [&](passwd* record, char* buffer, std::size_t length, passwd** result) {
      return getpwnam_r(name, record, buffer, length, result);
    };
    std::printf("%s\n", reentrant<passwd>(lookup, size).c_str());
  } else if (call == "getgrgid_r" && (argc == 3 || argc == 4)) {
    unsigned long gid = 0;
    if (!parse_number(argv[2], gid) || (argc == 4 && !parse_number(argv[3], size))) return usage();
    auto lookup = [&](group* record, char* buffer, std::size_t length, group** result) {
      return getgrgid_r(static_cast<gid_t>(gid), record, buffer, length, result);
    };
    std::printf("%s\n", reentrant<group>(lookup, size).c_str());
  } else if (call == "getgrouplist" && argc == 5) {
    unsigned long gid = 0, count = 0;
    if (!parse_number(argv[3], gid) || !parse_number(argv[4], count) || count > 65536)
      return usage();
    std::printf("%s\n",
                group_list(argv[2], static_cast<gid_t>(gid), static_cast<int>(count)).c_str());
  } else if (call == "getpwent" && argc == 2) {
    list_users();
  } else {
    return usage();
  }
  return 0;
}
