// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/read_file.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <string>

#include "base/errno_text.h"
#include "support/fifo.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::Fifo;

TEST(ReadWholeFile, ReadsEveryByteWhateverTheSize) {
  testing::TempDir dir;
  for (std::size_t size : {0, 1, 16383, 16384, 16385, 100000}) {
    SCOPED_TRACE(size);
    const std::string contents(size, 'x');
    const FileContents file = read_whole_file(dir.write("file", contents));
    EXPECT_EQ(file.error, 0);
    EXPECT_EQ(file.bytes, contents);
  }
}

TEST(ReadWholeFile, FailuresCarryTheirErrno) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::string path;
    int error;
  } rows[] = {
      {"missing: the open fails", dir / "missing", ENOENT},
      {"a directory: the first read fails", dir.path(), EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FileContents file = read_whole_file(row.path);
    EXPECT_EQ(file.error, row.error);
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(file.bytes, "");
  }
}

// Over the limit nothing is kept, and an endless or sparse file is not read whole: a device that
// never ends (/dev/zero), a sparse file with a huge size, and a file one byte over.
TEST(ReadWholeFile, AFileOverTheLimitFailsWithoutBeingReadWhole) {
  testing::TempDir dir;
  const std::string sparse = dir / "sparse";
  {
    UniqueFd fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
  }
  const struct {
    const char* name;
    std::string path;
    std::size_t limit;
    int error;
    std::size_t size;
  } rows[] = {
      {"an endless device", "/dev/zero", 1 << 20, EFBIG, 0},
      {"a sparse terabyte", sparse, 1 << 20, EFBIG, 0},
      {"one byte over", dir.write("over", std::string(101, 'x')), 100, EFBIG, 0},
      {"exactly the limit", dir.write("exact", std::string(100, 'x')), 100, 0, 100},
      {"a larger file at a limit past a read's room", dir.write("large", std::string(70000, 'x')),
       70000, 0, 70000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const FileContents file = read_whole_file(row.path, row.limit);
    EXPECT_EQ(file.error, row.error);
    EXPECT_EQ(file.bytes.size(), row.size);
  }
}

// A FIFO never makes the reader wait: with no writer it reads as empty; with a writer that has not
// finished, the bytes already sent are kept (more than the first read takes) and the read that
// would block is the failure.
TEST(ReadWholeFile, AFifoIsReadWithoutWaiting) {
  testing::TempDir dir;
  testing::EndIfStuck guard(20);
  {
    Fifo fifo(dir / "idle", Fifo::Writer::None);
    const FileContents file = read_whole_file(fifo.path());
    EXPECT_EQ(file.error, 0);
    EXPECT_EQ(file.bytes, "");
  }
  {
    const std::string sent(60000, 'y');
    Fifo fifo(dir / "busy", Fifo::Writer::Holding, sent);
    const FileContents file = read_whole_file(fifo.path());
    EXPECT_EQ(file.error, EAGAIN);
    EXPECT_EQ(file.bytes, sent);
  }
}

TEST(ErrnoText, TheCLibrarysWording) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  EXPECT_EQ(errno_text(EAGAIN), "Resource temporarily unavailable");
  EXPECT_EQ(errno_text(123456), "Unknown error 123456");
}

}  // namespace
}  // namespace korvanthel
