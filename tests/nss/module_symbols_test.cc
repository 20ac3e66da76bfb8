// SPDX-License-Identifier: LGPL-2.1-or-later
// The built module exports exactly the fifteen functions the C library looks up, and nothing
// else: read from the dynamic symbol table of the file itself.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// KORVANTHEL_BUILD_DIR has to be a string literal from the build, since it is joined to the path
// at compile time. The module is read as a file and never loaded.
constexpr const char* kModule = KORVANTHEL_BUILD_DIR "/src/nss/libnss_korvanthel.so.2";

struct DynamicSymbol {
  std::string name;
  unsigned type;
  unsigned binding;
  unsigned visibility;
};

// Opens the file at its end so that tellg gives the size, then goes back to read it. A file that
// can't be opened gives an empty image, which the test reports with the path.
std::vector<char> read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<char> image(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  return image;
}

// Copies the value out instead of casting a pointer, because an offset in the file need not be
// aligned for T.
template <class T>
T at(const std::vector<char>& image, std::size_t offset) {
  T value;
  // The first comparison keeps the subtraction from wrapping around, and subtracting avoids an
  // offset + sizeof(T) that could overflow. With 100 bytes and offset 90, the 10 bytes left are
  // too few for a 64-byte header.
  if (offset > image.size() || image.size() - offset < sizeof(T)) {
    throw std::runtime_error("truncated ELF file");
  }
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// The defined symbols of .dynsym.
std::vector<DynamicSymbol> defined_dynamic_symbols(const std::vector<char>& image) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    throw std::runtime_error("not a 64-bit ELF file");
  }
  auto section = [&](std::size_t index) {
    return at<Elf64_Shdr>(image, header.e_shoff + index * header.e_shentsize);
  };
  std::vector<DynamicSymbol> symbols;
  for (std::size_t s = 0; s < header.e_shnum; ++s) {
    const Elf64_Shdr table = section(s);
    if (table.sh_type != SHT_DYNSYM) continue;
    // For a symbol table sh_link is the index of the string table that holds its names; st_name is
    // an offset into that table.
    const Elf64_Shdr strings = section(table.sh_link);
    // Entry 0 of an ELF symbol table is reserved and names nothing.
    for (std::size_t i = 1; i < table.sh_size / sizeof(Elf64_Sym); ++i) {
      const auto symbol = at<Elf64_Sym>(image, table.sh_offset + i * sizeof(Elf64_Sym));
      // Undefined entries are what the module imports from other libraries, not what it exports.
      if (symbol.st_shndx == SHN_UNDEF) continue;
      std::size_t name_at = strings.sh_offset + symbol.st_name;
      // The name is read straight from the image rather than through at(), so it needs its own
      // check. It also keeps the length given to strnlen from wrapping around.
      if (name_at >= image.size()) throw std::runtime_error("symbol name outside the file");
      symbols.push_back({std::string(image.data() + name_at,
                                     strnlen(image.data() + name_at, image.size() - name_at)),
                         ELF64_ST_TYPE(symbol.st_info), ELF64_ST_BIND(symbol.st_info),
                         ELF64_ST_VISIBILITY(symbol.st_other)});
    }
  }
  return symbols;
}

// The libraries the file names as needed (DT_NEEDED), which the C library loads with it.
std::vector<std::string> needed_libraries(const std::vector<char>& image) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  std::vector<std::string> needed;
  for (std::size_t s = 0; s < header.e_shnum; ++s) {
    const auto table = at<Elf64_Shdr>(image, header.e_shoff + s * header.e_shentsize);
    if (table.sh_type != SHT_DYNAMIC) continue;
    const auto strings = at<Elf64_Shdr>(image, header.e_shoff + table.sh_link * header.e_shentsize);
    for (std::size_t i = 0; i < table.sh_size / sizeof(Elf64_Dyn); ++i) {
      const auto entry = at<Elf64_Dyn>(image, table.sh_offset + i * sizeof(Elf64_Dyn));
      if (entry.d_tag != DT_NEEDED) continue;
      std::size_t name_at = strings.sh_offset + entry.d_un.d_val;
      if (name_at >= image.size()) throw std::runtime_error("library name outside the file");
      needed.emplace_back(image.data() + name_at,
                          strnlen(image.data() + name_at, image.size() - name_at));
    }
  }
  return needed;
}

TEST(ModuleSymbols, ExportsExactlyTheFifteenEntryPoints) {
  const std::set<std::string> expected = {
      "_nss_korvanthel_getpwnam_r", "_nss_korvanthel_getpwuid_r", "_nss_korvanthel_setpwent",
      "_nss_korvanthel_getpwent_r", "_nss_korvanthel_endpwent",   "_nss_korvanthel_getgrnam_r",
      "_nss_korvanthel_getgrgid_r", "_nss_korvanthel_setgrent",   "_nss_korvanthel_getgrent_r",
      "_nss_korvanthel_endgrent",   "_nss_korvanthel_getspnam_r", "_nss_korvanthel_setspent",
      "_nss_korvanthel_getspent_r", "_nss_korvanthel_endspent",   "_nss_korvanthel_initgroups_dyn",
  };
  const std::vector<char> image = read_whole(kModule);
  ASSERT_FALSE(image.empty()) << kModule;

  std::set<std::string> exported;
  for (const DynamicSymbol& symbol : defined_dynamic_symbols(image)) {
    // A local symbol binds nothing outside the file. The arm64 linker leaves the sections' own
    // symbols (.init, .data) in the table.
    if (symbol.binding == STB_LOCAL) continue;
    SCOPED_TRACE(symbol.name);
    EXPECT_EQ(symbol.type, static_cast<unsigned>(STT_FUNC));
    EXPECT_EQ(symbol.binding, static_cast<unsigned>(STB_GLOBAL));
    EXPECT_EQ(symbol.visibility, static_cast<unsigned>(STV_DEFAULT));
    exported.insert(symbol.name);
  }
  // Comparing whole sets catches both a missing entry point and an extra export.
  EXPECT_EQ(exported, expected);
}

// SQLite (and libm behind it) is opened by the cache when it is first used, not loaded with the
// module into every process that resolves a user.
TEST(ModuleSymbols, DoesNotNeedSqlite) {
  const std::vector<char> image = read_whole(kModule);
  ASSERT_FALSE(image.empty()) << kModule;
  const std::vector<std::string> needed = needed_libraries(image);
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
  for (const std::string& library : needed)
    EXPECT_EQ(library.rfind("libsqlite3", 0), std::string::npos) << library;
}

}  // namespace
