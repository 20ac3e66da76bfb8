// SPDX-License-Identifier: LGPL-2.1-or-later
#include "block_arena.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace korvanthel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer watches only the heap: there the blocks come from it, so that a read past a
// record is caught.
void* map_block(std::size_t size) { return ::operator new(size, std::nothrow); }
void unmap_block(void* block, std::size_t) { ::operator delete(block); }
#else
void* map_block(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}
void unmap_block(void* block, std::size_t size) { ::munmap(block, size); }
#endif

// Large enough that the blocks of 100,000 users are a few dozen system calls, small enough that
// a short list does not map much it never uses.
constexpr std::size_t kBlockSize = std::size_t{1} << 18;

}  // namespace

BlockArena::BlockArena(BlockArena&& other) noexcept : blocks_(std::move(other.blocks_)) {
  other.blocks_.clear();
}

BlockArena& BlockArena::operator=(BlockArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
  }
  return *this;
}

char* BlockArena::allocate(std::size_t size) {
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (last.data != nullptr && last.size - last.used >= size) {
      char* start = last.data + last.used;
      last.used += size;
      return start;
    }
  }
  // A record larger than a block gets a block of its own size.
  const std::size_t page = 4096;
  const std::size_t wanted = size <= kBlockSize ? kBlockSize : (size + page - 1) / page * page;
  if (wanted < size) throw std::bad_alloc();
  blocks_.reserve(blocks_.size() + 1);  // so that a failure below leaves nothing mapped
  void* mapped = map_block(wanted);
  if (mapped == nullptr) throw std::bad_alloc();
  blocks_.push_back({static_cast<char*>(mapped), wanted, size});
  return static_cast<char*>(mapped);
}

void BlockArena::release_block(std::size_t index) {
  Block& block = blocks_[index];
  if (block.data != nullptr) unmap_block(block.data, block.size);
  block = Block{};
}

void BlockArena::release() {
  for (std::size_t i = 0; i < blocks_.size(); ++i) release_block(i);
  blocks_.clear();
}

}  // namespace korvanthel
