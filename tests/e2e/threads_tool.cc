// SPDX-License-Identifier: LGPL-2.1-or-later
// Many threads using the module through glibc at once: some enumerate users, some enumerate
// groups, some look users and groups up by name and id. Every record must equal the one a single
// thread saw first.
//   korvanthel-e2e-threads [--rounds N] EXPECTED_USER... -- EXPECTED_GROUP...
// Exits 0 when every record matched, 1 on a mismatch, 3 when the run stalls (a deadlock).
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record_format.h"

namespace {

using korvanthel::e2e::format;

constexpr unsigned kStallSeconds = 120;
constexpr std::size_t kMaxEntriesPerPass = 100000;

// What one thread saw first. A name may appear twice in an enumeration (the host's group file and
// the directory both have "users"); a lookup by name or id gets the first, as glibc stops there.
struct Reference {
  std::set<std::string> user_records;
  std::set<std::string> group_records;
  std::map<std::string, std::string> users;  // name -> first record
  std::map<std::string, std::string> groups;
  std::map<unsigned long, std::string> users_by_id;
};

std::atomic<int> g_failures{0};
std::mutex g_report_lock;

void report(const std::string& what) {
  g_failures.fetch_add(1);
  std::lock_guard<std::mutex> lock(g_report_lock);
  std::fprintf(stderr, "mismatch: %s\n", what.c_str());
}

// Calls a glibc *_r function, growing the buffer after ERANGE (starting small on purpose, so
// that the retry path runs under contention too). Returns the record text, or "" at the end.
template <typename Record, typename Call>
std::string call_growing(Call call, std::size_t start_size) {
  std::vector<char> buffer(start_size);
  for (;;) {
    Record record{};
    Record* result = nullptr;
    const int rc = call(&record, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return std::string();
    return format(record);
  }
}

template <typename Record, typename Getent>
std::vector<std::string> enumerate(void (*set)(), Getent getent, void (*end)(), std::size_t start) {
  std::vector<std::string> records;
  set();
  while (records.size() < kMaxEntriesPerPass) {
    std::string record = call_growing<Record>(getent, start);
    if (record.empty()) break;
    records.push_back(std::move(record));
  }
  end();
  return records;
}

std::vector<std::string> user_pass(std::size_t start) {
  return enumerate<passwd>(setpwent, getpwent_r, endpwent, start);
}
std::vector<std::string> group_pass(std::size_t start) {
  return enumerate<group>(setgrent, getgrent_r, endgrent, start);
}

std::string name_of(const std::string& record) { return record.substr(0, record.find(':')); }

void check_against(const std::set<std::string>& reference, const std::string& record,
                   const char* kind) {
  if (reference.count(record) == 0) report(std::string(kind) + " not seen before: " + record);
}

// The third field of a record: the uid or gid.
unsigned long id_of(const std::string& record) {
  return std::stoul(record.substr(record.find(':', record.find(':') + 1) + 1));
}

// Alone, a pass that starts with a tiny buffer must list exactly what a roomy one lists: an entry
// that did not fit is handed out again, never skipped.
bool same_list(const std::vector<std::string>& roomy, const std::vector<std::string>& tiny,
               const char* kind) {
  if (roomy == tiny) return true;
  std::fprintf(stderr, "%s enumeration with a 16-byte first buffer differs: %zu entries, not %zu\n",
               kind, tiny.size(), roomy.size());
  return false;
}

bool build_reference(Reference& ref) {
  const std::vector<std::string> users = user_pass(4096);
  const std::vector<std::string> groups = group_pass(4096);
  for (const std::string& record : users) {
    ref.user_records.insert(record);
    ref.users.emplace(name_of(record), record);
    ref.users_by_id.emplace(id_of(record), record);
  }
  for (const std::string& record : groups) {
    ref.group_records.insert(record);
    ref.groups.emplace(name_of(record), record);
  }
  const bool users_ok = same_list(users, user_pass(16), "user");
  return same_list(groups, group_pass(16), "group") && users_ok;
}

void user_enumerator(const Reference& ref, int rounds, std::size_t start) {
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& record : user_pass(start))
      check_against(ref.user_records, record, "user");
  }
}

void group_enumerator(const Reference& ref, int rounds, std::size_t start) {
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& record : group_pass(start))
      check_against(ref.group_records, record, "group");
  }
}

void expect_same(const std::string& got, const std::string& want, const std::string& what) {
  if (got != want) report(what + ": got \"" + got + "\", wanted \"" + want + "\"");
}

void looker(const Reference& ref, int rounds, std::size_t start) {
  for (int i = 0; i < rounds; ++i) {
    for (const auto& [name, record] : ref.users) {
      auto by_name = [&](passwd* r, char* b, std::size_t n, passwd** out) {
        return getpwnam_r(name.c_str(), r, b, n, out);
      };
      expect_same(call_growing<passwd>(by_name, start), record, "getpwnam_r " + name);
    }
    for (const auto& [uid, record] : ref.users_by_id) {
      auto by_uid = [&](passwd* r, char* b, std::size_t n, passwd** out) {
        return getpwuid_r(static_cast<uid_t>(uid), r, b, n, out);
      };
      expect_same(call_growing<passwd>(by_uid, start), record, "getpwuid_r " + std::to_string(uid));
    }
    for (const auto& [name, record] : ref.groups) {
      auto by_name = [&](group* r, char* b, std::size_t n, group** out) {
        return getgrnam_r(name.c_str(), r, b, n, out);
      };
      expect_same(call_growing<group>(by_name, start), record, "getgrnam_r " + name);
    }
  }
}

// Descriptors open in this process; the directory stream's own counts on every call alike.
int open_fds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

void on_stall(int) {
  static const char message[] = "no progress: the threads stalled (deadlock?)\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(3);
}

bool has_all(const std::map<std::string, std::string>& table, char** first, char** last,
             const char* kind) {
  bool ok = true;
  for (char** name = first; name != last; ++name) {
    if (table.count(*name) == 0) {
      std::fprintf(stderr, "%s %s missing from the enumeration\n", kind, *name);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  int next = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    rounds = std::atoi(argv[2]);
    next = 3;
  }
  char** end = argv + argc;
  char** separator =
      std::find_if(argv + next, end, [](char* a) { return std::strcmp(a, "--") == 0; });

  signal(SIGALRM, on_stall);
  alarm(kStallSeconds);

  Reference ref;
  bool ok = build_reference(ref);
  ok = has_all(ref.users, argv + next, separator, "user") && ok;
  if (separator != end) ok = has_all(ref.groups, separator + 1, end, "group") && ok;
  if (!ok) return 1;

  // Every lookup releases what it opened: sockets and database handles do not pile up.
  const int fds_before = open_fds();
  std::vector<std::thread> threads;
  for (std::size_t start : {16, 256, 4096}) {
    threads.emplace_back(user_enumerator, std::cref(ref), rounds, start);
    threads.emplace_back(group_enumerator, std::cref(ref), rounds, start);
    threads.emplace_back(looker, std::cref(ref), rounds, start);
  }
  threads.emplace_back(looker, std::cref(ref), rounds, 1);
  for (std::thread& thread : threads) thread.join();

  const int fds_after = open_fds();
  if (fds_after != fds_before)
    report("open descriptors grew from " + std::to_string(fds_before) + " to " +
           std::to_string(fds_after));

  std::printf("%zu users, %zu groups, %zu threads, %d rounds, %d mismatches\n", ref.users.size(),
              ref.groups.size(), threads.size(), rounds, g_failures.load());
  return g_failures.load() == 0 ? 0 : 1;
}
