// SPDX-License-Identifier: LGPL-2.1-or-later
// Looks one name up through glibc with caller buffers of exactly the given sizes, so that the
// module's packing is seen at its boundary (and an overrun is caught by ASan in the sanitizer
// tree). Usage: korvanthel-e2e-lookup [-s SERVICE] passwd|shadow|group NAME SIZE[+OFFSET]...
// The buffer starts OFFSET bytes (default 0) past a 16-byte boundary. Prints one line per size:
// "SIZE ok RECORD", "SIZE ERANGE", "SIZE notfound" or "SIZE error N" (SIZE as given).
// korvanthel-e2e-lookup grouplist USER GID [ROOM] prints the groups getgrouplist gives USER with
// the primary group GID, one gid a line, asking as programs such as id do: once for the count,
// then with room for all of them; with ROOM, once only, with room for ROOM groups.
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "record_format.h"

namespace {

using korvanthel::e2e::format;

std::string field(long value) { return value == -1 ? std::string() : std::to_string(value); }

std::string format(const spwd& sp) {
  return std::string(sp.sp_namp) + ":" + sp.sp_pwdp + ":" + field(sp.sp_lstchg) + ":" +
         field(sp.sp_min) + ":" + field(sp.sp_max) + ":" + field(sp.sp_warn) + ":" +
         field(sp.sp_inact) + ":" + field(sp.sp_expire) + ":" + std::to_string(sp.sp_flag);
}

// Runs one lookup with a buffer of exactly size bytes and returns its report line.
struct Placement {
  std::size_t size = 0;
  std::size_t offset = 0;
};

// Exactly size bytes on the heap after the offset: one byte written past the end is an ASan
// report.
struct PlacedBuffer {
  explicit PlacedBuffer(Placement placement)
      : base(static_cast<char*>(::operator new (
            placement.offset + placement.size + (placement.size == 0), std::align_val_t{16}))),
        data(base + placement.offset) {}
  ~PlacedBuffer() { ::operator delete (base, std::align_val_t{16}); }
  PlacedBuffer(const PlacedBuffer&) = delete;
  PlacedBuffer& operator=(const PlacedBuffer&) = delete;
  char* base;
  char* data;
};

template <typename Record, typename Lookup>
std::string run(Lookup lookup, const char* name, const char* argument) {
  char* end = nullptr;
  Placement placement;
  placement.size = std::strtoul(argument, &end, 10);
  if (*end == '+') placement.offset = std::strtoul(end + 1, nullptr, 10);
  PlacedBuffer buffer(placement);
  Record record{};
  Record* result = nullptr;
  int rc = lookup(name, &record, buffer.data, placement.size, &result);
  std::string line = std::string(argument) + " ";
  if (rc == ERANGE) return line + "ERANGE";
  if (rc != 0) return line + "error " + std::to_string(rc);
  if (result == nullptr) return line + "notfound";
  if (result != &record) return line + "wrong result pointer";
  return line + "ok " + format(record);
}

int usage() {
  std::fprintf(
      stderr,
      "usage: korvanthel-e2e-lookup [-s SERVICE] passwd|shadow|group NAME SIZE[+OFFSET]...\n"
      "       korvanthel-e2e-lookup grouplist USER GID [ROOM]\n");
  return 64;
}

int group_list(const char* user, const char* primary, const char* room) {
  const auto gid = static_cast<gid_t>(std::strtoul(primary, nullptr, 10));
  int count = room != nullptr ? std::atoi(room) : 0;
  std::vector<gid_t> groups(static_cast<std::size_t>(count > 0 ? count : 1));
  if (room == nullptr) {
    if (::getgrouplist(user, gid, groups.data(), &count) != -1) return 1;
    groups.resize(static_cast<std::size_t>(count));
  }
  const int found = ::getgrouplist(user, gid, groups.data(), &count);
  if (room != nullptr && found >= 0) groups.resize(static_cast<std::size_t>(found));
  if (found != static_cast<int>(groups.size())) {
    std::fprintf(stderr, "getgrouplist: %d groups, then %d\n", static_cast<int>(groups.size()),
                 count);
    return 1;
  }
  std::string text;
  text.reserve(groups.size() * 8);
  for (gid_t group : groups) text += std::to_string(group) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "grouplist") == 0) {
    return group_list(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  }
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
    for (const char* database : {"passwd", "shadow", "group"}) {
      __nss_configure_lookup(database, argv[2]);
    }
    next = 3;
  }
  if (argc - next < 3) return usage();
  const std::string kind = argv[next];
  const char* name = argv[next + 1];
  for (int i = next + 2; i < argc; ++i) {
    std::string line;
    if (kind == "passwd") {
      line = run<passwd>(getpwnam_r, name, argv[i]);
    } else if (kind == "shadow") {
      line = run<spwd>(getspnam_r, name, argv[i]);
    } else if (kind == "group") {
      line = run<group>(getgrnam_r, name, argv[i]);
    } else {
      return usage();
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
