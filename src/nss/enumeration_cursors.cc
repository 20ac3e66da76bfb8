// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enumeration_cursors.h"

#include <pthread.h>

#include <new>

namespace korvanthel {
namespace {

struct Cursors {
  UserCursor users;
  GroupCursor groups;
  ShadowCursor shadow;
};

// Plain storage and a plain once-flag: nothing runs when the module is loaded.
alignas(Cursors) unsigned char g_storage[sizeof(Cursors)];
Cursors* g_cursors = nullptr;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Only the forking thread lives on in the child: a cursor lock that another thread held at the
// fork would never be released there.
void reset_in_child() {
  g_cursors->users.reset_after_fork();
  g_cursors->groups.reset_after_fork();
  g_cursors->shadow.reset_after_fork();
}

void create() {
  g_cursors = new (g_storage) Cursors();
  // Registered at first use rather than at load; if it fails, a child keeps the locks as the
  // fork left them.
  (void)::pthread_atfork(nullptr, nullptr, &reset_in_child);
}

// pthread_once rather than a function-local static: the C library lets the child of a fork
// taken during the creation run it again, where a C++ guard would wait for ever.
Cursors& cursors() {
  ::pthread_once(&g_once, &create);
  return *g_cursors;
}

}  // namespace

UserCursor& user_cursor() { return cursors().users; }
GroupCursor& group_cursor() { return cursors().groups; }
ShadowCursor& shadow_cursor() { return cursors().shadow; }

}  // namespace korvanthel
