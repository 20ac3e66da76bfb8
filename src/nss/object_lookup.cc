// SPDX-License-Identifier: LGPL-2.1-or-later
#include "object_lookup.h"

#include <link.h>
#include <unistd.h>

#include <cstdint>

// The unwinder would need the object's data base too where the C library's answer has one (32-bit
// x86), which dl_iterate_phdr does not give.
#if DLFO_STRUCT_HAS_EH_DBASE
#error "find_object does not give dlfo_eh_dbase, which the unwinder needs on this machine"
#endif

namespace korvanthel {
namespace {

struct Search {
  ElfW(Addr) address;
  ElfW(Addr) page_size;
  dl_find_object* result;
};

// The bounds are the C library's own: from the page of the first loaded segment to the end of the
// last one, gaps between segments included.
int visit_object(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  ElfW(Addr) start = UINTPTR_MAX;
  ElfW(Addr) end = 0;
  ElfW(Addr) eh_frame = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      const ElfW(Addr) page = begin & ~(search->page_size - 1);
      if (page < start) start = page;
      if (begin + segment.p_memsz > end) end = begin + segment.p_memsz;
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      eh_frame = begin;
    }
  }
  if (search->address < start || search->address >= end) return 0;
  *search->result = dl_find_object{};
  search->result->dlfo_map_start = reinterpret_cast<void*>(start);
  search->result->dlfo_map_end = reinterpret_cast<void*>(end);
  search->result->dlfo_eh_frame = reinterpret_cast<void*>(eh_frame);
  return 1;
}

}  // namespace

int find_object(void* address, dl_find_object* result) noexcept {
  Search search{reinterpret_cast<ElfW(Addr)>(address),
                static_cast<ElfW(Addr)>(::sysconf(_SC_PAGESIZE)), result};
  return ::dl_iterate_phdr(visit_object, &search) != 0 ? 0 : -1;
}

}  // namespace korvanthel

// What the unwinder's calls to _dl_find_object reach in the module (--wrap).
extern "C" int __wrap__dl_find_object(void* address, dl_find_object* result) {
  return korvanthel::find_object(address, result);
}
