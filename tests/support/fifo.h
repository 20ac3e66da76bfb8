// SPDX-License-Identifier: LGPL-2.1-or-later
// A FIFO in place of a file, for the readers that must never wait on one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace korvanthel::testing {

class Fifo {
 public:
  enum class Writer { None, Holding };

  // With Writer::Holding a writer keeps the FIFO open after sending `sent` (at most a pipe's
  // capacity): a reader finds those bytes and then no end, only a read that would block.
  Fifo(std::string path, Writer writer, std::string_view sent = {}) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    if (writer == Writer::None) return;
    // O_RDWR opens a FIFO at once, with no reader yet, and keeps what is written in it.
    writer_.reset(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(writer_.valid());
    EXPECT_EQ(::write(writer_.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  }
  ~Fifo() { ::unlink(path_.c_str()); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd writer_;
};

// Ends the test program (SIGALRM) if the scope lasts longer than `seconds`: a reader that waits on
// a FIFO would otherwise hold the whole suite until its time limit.
class EndIfStuck {
 public:
  explicit EndIfStuck(unsigned seconds) { ::alarm(seconds); }
  ~EndIfStuck() { ::alarm(0); }
  EndIfStuck(const EndIfStuck&) = delete;
  EndIfStuck& operator=(const EndIfStuck&) = delete;
};

}  // namespace korvanthel::testing
