// SPDX-License-Identifier: LGPL-2.1-or-later
#include "status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace korvanthel {
namespace {

// Put into err before each call, so a row that expects this value back shows that guarded wrote no
// errno. The bad_alloc row alone expects a change, to ENOMEM.
constexpr int kErrnoSentinel = 9999;

TEST(Guarded, NoExceptionLeavesTheBoundary) {
  struct Row {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. The throwing ones name
    // their return type, since a body without a return statement would deduce void.
    nss_status (*body)();
    nss_status status;
    int err;
  };
  static const Row rows[] = {
      {"a normal return passes through", [] { return NSS_STATUS_NOTFOUND; }, NSS_STATUS_NOTFOUND,
       kErrnoSentinel},
      {"out of memory", []() -> nss_status { throw std::bad_alloc(); }, NSS_STATUS_UNAVAIL, ENOMEM},
      {"another standard exception", []() -> nss_status { throw std::runtime_error("x"); },
       NSS_STATUS_UNAVAIL, kErrnoSentinel},
      {"something that is no exception class", []() -> nss_status { throw 42; }, NSS_STATUS_UNAVAIL,
       kErrnoSentinel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int err = kErrnoSentinel;
    EXPECT_EQ(guarded(&err, row.body), row.status);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(guarded(nullptr, row.body), row.status);  // nowhere to store errno
  }
}

}  // namespace
}  // namespace korvanthel
