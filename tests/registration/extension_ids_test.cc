// SPDX-License-Identifier: LGPL-2.1-or-later
// Which ids each browser family accepts, and how a list of them is sorted.
#include "registration/extension_ids.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvanthel::registration {
namespace {

// Checks the rules for extension ids at three levels: the family of a single id, the sorting of a
// mixed list into one list per family, and the splitting of a comma-separated string into ids. An
// id that fits neither family gives no family when asked about alone, and makes the sorting of a
// whole list fail.
TEST(ExtensionIdsTest, FamilyOfEachId) {
  struct Row {
    const char* id;
    std::optional<Family> family;
  } rows[] = {
      {"dgadefdmhbnmkahcoekgjpmaapnbklpp", Family::Chromium},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", Family::Chromium},
      {"pppppppppppppppppppppppppppppppp", Family::Chromium},
      {"dgadefdmhbnmkahcoekgjpmaapnbklp", std::nullopt},    // 31 letters
      {"dgadefdmhbnmkahcoekgjpmaapnbklppa", std::nullopt},  // 33
      {"dgadefdmhbnmkahcoekgjpmaapnbklpq", std::nullopt},   // q is past p
      {"DGADEFDMHBNMKAHCOEKGJPMAAPNBKLPP", std::nullopt},   // Chromium ids are lower case
      {"sso@example.org", Family::Firefox},
      {"Sso-Helper_2.x@Example.Org", Family::Firefox},
      {"@example.org", Family::Firefox},  // the name part may be empty
      {"{12345678-90ab-cdef-ABCD-1234567890ab}", Family::Firefox},
      {"sso@", std::nullopt},
      {"sso", std::nullopt},
      {"a@b@c", std::nullopt},
      {"sso @example.org", std::nullopt},
      {"sso@example.org/", std::nullopt},
      {"12345678-90ab-cdef-abcd-1234567890ab", std::nullopt},    // no braces
      {"{12345678-90ab-cdef-abcd-1234567890a}", std::nullopt},   // one digit short
      {"{12345678-90ab-cdef-abcd-1234567890ag}", std::nullopt},  // not hexadecimal
      {"{12345678090ab-cdef-abcd-1234567890ab}", std::nullopt},  // hyphen misplaced
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(extension_id_family(row.id), row.family);
  }
}

TEST(ExtensionIdsTest, SortsByFamilyKeepsOrderDropsRepeats) {
  auto ids =
      sort_extension_ids({"b@x.org", "dgadefdmhbnmkahcoekgjpmaapnbklpp", "a@x.org", "b@x.org",
                          "gopokdjbmafjekedalhgmbglajdpjajl", "dgadefdmhbnmkahcoekgjpmaapnbklpp"});
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(ids->chromium, (std::vector<std::string>{"dgadefdmhbnmkahcoekgjpmaapnbklpp",
                                                     "gopokdjbmafjekedalhgmbglajdpjajl"}));
  EXPECT_EQ(ids->firefox, (std::vector<std::string>{"b@x.org", "a@x.org"}));
}

TEST(ExtensionIdsTest, MalformedIdIsNamedQuoted) {
  // One bad id refuses the whole list, although its neighbours are well formed. The line feed
  // inside it must appear escaped in the message, so that the error stays on one line.
  auto ids = sort_extension_ids({"a@x.org", "bad\nid", "c@x.org"});
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error(),
            "malformed extension id \"bad\\nid\": a Chromium id is 32 letters a to p, a Firefox "
            "add-on id is like name@example.org or a UUID in braces");
}

TEST(ExtensionIdsTest, BuildListSplitsOnCommas) {
  // An empty string means no ids, not one empty id.
  EXPECT_EQ(split_id_list(""), std::vector<std::string>{});
  // The doubled and the trailing comma each leave an empty piece, which is dropped.
  EXPECT_EQ(split_id_list("a@x,,b@x,"), (std::vector<std::string>{"a@x", "b@x"}));
}

}  // namespace
}  // namespace korvanthel::registration
