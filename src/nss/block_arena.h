// SPDX-License-Identifier: LGPL-2.1-or-later
// Append-only memory for the many small records of one enumeration.
#pragma once

#include <cstddef>
#include <vector>

namespace korvanthel {

// Bytes handed out back to back from large blocks, one allocation per block instead of one or
// more per record. The blocks are mapped from the system directly, so each one released goes
// back at once instead of staying in the heap of the process that enumerated. Nothing handed out
// ever moves; a request never straddles two blocks.
class BlockArena {
 public:
  BlockArena() = default;
  ~BlockArena() { release(); }
  BlockArena(BlockArena&& other) noexcept;
  BlockArena& operator=(BlockArena&& other) noexcept;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // size bytes, contiguous and uninitialised; throws std::bad_alloc when the system has none.
  char* allocate(std::size_t size);
  // Takes back the last count bytes of the latest allocation, which its caller did not need.
  void give_back(std::size_t count) { blocks_.back().used -= count; }

  // The blocks in the order they were filled, and how many bytes of each were handed out.
  std::size_t block_count() const { return blocks_.size(); }
  const char* block_data(std::size_t index) const { return blocks_[index].data; }
  std::size_t block_used(std::size_t index) const { return blocks_[index].used; }

  // Gives one block back to the system; what was handed out from it is gone.
  void release_block(std::size_t index);
  void release();

 private:
  struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t used = 0;
  };

  std::vector<Block> blocks_;
};

}  // namespace korvanthel
