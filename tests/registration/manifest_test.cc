// SPDX-License-Identifier: LGPL-2.1-or-later
// The manifest text, the reader that tells this host's manifest from any other file, and the
// manifests the build writes.
#include "registration/manifest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvanthel::registration {
namespace {

TEST(ManifestTest, ChromiumAndFirefoxText) {
  EXPECT_EQ(
      render_manifest(Family::Chromium, "/usr/bin/brelvane",
                      {"dgadefdmhbnmkahcoekgjpmaapnbklpp", "gopokdjbmafjekedalhgmbglajdpjajl"}),
      R"({
  "name": "org.korvanthel.brelvane",
  "description": "Directory single sign-on for the browser through the identity broker",
  "path": "/usr/bin/brelvane",
  "type": "stdio",
  "allowed_origins": [
    "chrome-extension://dgadefdmhbnmkahcoekgjpmaapnbklpp/",
    "chrome-extension://gopokdjbmafjekedalhgmbglajdpjajl/"
  ]
}
)");
  EXPECT_EQ(render_manifest(Family::Firefox, "/opt/a \"b\"/brelvane", {"sso@example.org"}),
            R"({
  "name": "org.korvanthel.brelvane",
  "description": "Directory single sign-on for the browser through the identity broker",
  "path": "/opt/a \"b\"/brelvane",
  "type": "stdio",
  "allowed_extensions": [
    "sso@example.org"
  ]
}
)");
}

TEST(ManifestTest, ReadsBackWhatItWrites) {
  for (Family family : {Family::Chromium, Family::Firefox}) {
    std::vector<std::string> ids =
        family == Family::Chromium ? std::vector<std::string>{"dgadefdmhbnmkahcoekgjpmaapnbklpp"}
                                   : std::vector<std::string>{"a@x.org", "b@x.org"};
    auto manifest = read_manifest(render_manifest(family, "/usr/bin/brelvane", ids));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->host_path, "/usr/bin/brelvane");
    EXPECT_EQ(manifest->allowed, ids);
  }
}

TEST(ManifestTest, AnythingElseIsNotThisHostsManifest) {
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"", "not JSON (EOF while parsing a value at line 1 column 0)"},
      {"{\"name\": \"org.korvanthel.brelvane\"",
       "not JSON (EOF while parsing an object at line 1 column 34)"},
      {"[\"org.korvanthel.brelvane\"]", "not a JSON object"},
      {R"({"name": "org.example.other", "path": "/usr/bin/other"})",
       "the manifest of another host"},
      {R"({"name": ["org.korvanthel.brelvane"]})", "the manifest of another host"},
      {R"({"path": "/usr/bin/brelvane"})", "the manifest of another host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto manifest = read_manifest(row.text);
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error(), row.error);
  }
  // Only the name makes it this host's: an odd shape is still its own to replace.
  EXPECT_TRUE(read_manifest(R"({"name": "org.korvanthel.brelvane", "path": 7})").ok());
}

// The build writes the installed manifests with CMake; they must be exactly what
// brelvane-register writes, or an upgrade would see "changed" files and users two formats.
TEST(ManifestTest, BuildWritesTheSameText) {
  const std::string dir = KORVANTHEL_BUILD_DIR "/tests/registration/sample-manifests";
  EXPECT_EQ(
      testing::read_file(dir + "/chromium.json"),
      render_manifest(Family::Chromium, "/usr/bin/brelvane",
                      {"dgadefdmhbnmkahcoekgjpmaapnbklpp", "gopokdjbmafjekedalhgmbglajdpjajl"}));
  EXPECT_EQ(testing::read_file(dir + "/firefox.json"),
            render_manifest(Family::Firefox, "/usr/bin/brelvane",
                            {"sso@example.org", "{12345678-90ab-cdef-abcd-1234567890ab}"}));
}

}  // namespace
}  // namespace korvanthel::registration
