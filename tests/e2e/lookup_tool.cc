// Looks one name up through glibc with caller buffers of exactly the given sizes, so that the
// module's packing is seen at its boundary (and an overrun is caught by ASan in the sanitizer
// tree). Usage: korvanthel-e2e-lookup [-s SERVICE] passwd|shadow|group NAME SIZE...
// Prints one line per size: "SIZE ok RECORD", "SIZE ERANGE", "SIZE notfound" or "SIZE error N".
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
template <typename Record, typename Lookup>
std::string run(Lookup lookup, const char* name, std::size_t size) {
  // Exactly size bytes on the heap: one byte written past the end is an ASan report.
  std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
  Record record{};
  Record* result = nullptr;
  int rc = lookup(name, &record, buffer.get(), size, &result);
  std::string line = std::to_string(size) + " ";
  if (rc == ERANGE) return line + "ERANGE";
  if (rc != 0) return line + "error " + std::to_string(rc);
  if (result == nullptr) return line + "notfound";
  if (result != &record) return line + "wrong result pointer";
  return line + "ok " + format(record);
}

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-e2e-lookup [-s SERVICE] passwd|shadow|group NAME SIZE...\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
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
    const std::size_t size = std::strtoul(argv[i], nullptr, 10);
    std::string line;
    if (kind == "passwd") {
      line = run<passwd>(getpwnam_r, name, size);
    } else if (kind == "shadow") {
      line = run<spwd>(getspnam_r, name, size);
    } else if (kind == "group") {
      line = run<group>(getgrnam_r, name, size);
    } else {
      return usage();
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
