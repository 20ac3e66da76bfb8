// SPDX-License-Identifier: LGPL-2.1-or-later
// The fresh process of bench/run-start.sh: a plain C program, so that starting it costs what
// starting a small tool costs. Prints one line of figures on standard output.
//
//   korvanthel-bench-start-probe dlopen LIBRARY
//       dlopen(LIBRARY, RTLD_NOW): its time in microseconds.
//   korvanthel-bench-start-probe lookup UID NAME [PRELOAD]
//       drops to UID (when it is not the current one), optionally loads PRELOAD first, then one
//       getpwnam(NAME): 1 or 0 for found, the call's time in microseconds, and the peak
//       resident set (VmHWM) in KiB after it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static long peak_rss_kib(void) {
  FILE* status = fopen("/proc/self/status", "re");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  return kib;
}

static int drop_to(uid_t uid) {
  if (getuid() == uid) return 0;
  // The group of the same number: the unprivileged users of the benchmark are nobody:nogroup.
  return setgroups(0, NULL) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "dlopen") == 0) {
    const double start = now_us();
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    const double took = now_us() - start;
    if (library == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    printf("%.1f\n", took);
    return 0;
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "lookup") == 0) {
    if (drop_to((uid_t)strtoul(argv[2], NULL, 10)) != 0) {
      perror("cannot change the user");
      return 1;
    }
    if (argc == 5 && dlopen(argv[4], RTLD_NOW | RTLD_LOCAL) == NULL) {
      fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    const double start = now_us();
    const struct passwd* found = getpwnam(argv[3]);
    const double took = now_us() - start;
    printf("%d %.1f %ld\n", found != NULL, took, peak_rss_kib());
    return 0;
  }
  fprintf(stderr,
          "usage: korvanthel-bench-start-probe dlopen LIBRARY\n"
          "       korvanthel-bench-start-probe lookup UID NAME [PRELOAD]\n");
  return 64;
}
