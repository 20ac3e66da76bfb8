// The mapper reads its settings once for a whole list; it must still give exactly what
// map_directory_to_local gives for every name.
#include "mapping/local_name_mapper.h"

#include <gtest/gtest.h>

#include "mapping/mapping.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::make_dirs;
using testing::TempDir;

// Compares LocalNameMapper::map with map_directory_to_local for every pairing of five
// configurations, ten names and two directory layouts, one with a filled mapping cache and one
// without. The cache is written first, in a scope of its own, so that handle is gone before the
// comparisons start. The function under comparison gets the configuration and paths anew on each
// call, while one mapper serves all names of a configuration.
struct ConfigRow {
  const char* name;
  IniDocument document;
};

TEST(LocalNameMapper, AgreesWithMapDirectoryToLocal) {
  TempDir root;
  const SystemPaths paths = SystemPaths::under(root.path());
  make_dirs(root / "var/cache/nss-korvanthel");
  {
    auto cache = open_cache_db(paths.mapping_cache_db, kMappingCreateTable, true, 0);
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE(store_mapping(*cache, "bob@example.com", "bobby").ok());
  }
  TempDir empty_root;
  const SystemPaths paths_without_cache = SystemPaths::under(empty_root.path());

  const ConfigRow configs[] = {
      {"first domain in mixed case", {{"global", {{"domains", "Example.COM, other.org"}}}}},
      {"domain from a section", {{"example.com", {}}}},
      {"cn_name_mapping off", {{"global", {{"domains", "example.com"}, {"cn_name_mapping", "false"}}}}},
      {"no domain at all", {}},
      {"script configured", {{"global", {{"domains", "example.com"}, {"name_mapping_script", "/bin/false"}}}}},
  };
  const char* names[] = {"alice@example.com", "Alice@EXAMPLE.com", "alice@other.org", "a@b@example.com",
                         "alice", "alice@", "", "@example.com", "bob@example.com", "Bob@example.com"};

  // Spot checks, so that agreement cannot come from both sides returning every name unchanged.
  EXPECT_EQ(LocalNameMapper(Config(configs[0].document), paths).map("Alice@EXAMPLE.com"), "Alice");
  // configs[4] is the row with a script. The answer bobby can come only from the stored mapping,
  // since cutting off the domain would give bob.
  EXPECT_EQ(LocalNameMapper(Config(configs[4].document), paths).map("bob@example.com"), "bobby");

  for (const auto* layout : {&paths, &paths_without_cache}) {
    for (const ConfigRow& row : configs) {
      const Config config(row.document);
      // Built outside the name loop on purpose: anything the mapper keeps from one call to the
      // next must not change its later answers.
      LocalNameMapper mapper(config, *layout);
      for (const char* name : names) {
        SCOPED_TRACE(std::string(row.name) + " / " + name +
                     (layout == &paths ? " / with mapping cache" : " / without mapping cache"));
        EXPECT_EQ(mapper.map(name), map_directory_to_local(config, name, *layout));
      }
    }
  }
}

}  // namespace
}  // namespace korvanthel
