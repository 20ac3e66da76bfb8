// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_capture.h"

namespace korvanthel {
namespace {

using testing::CapturedEvent;
using testing::LogCapture;

// Builds a Config straight from text, without files or drop-ins. The function returns a value, so
// it cannot use ASSERT. A parse error is recorded as a failure and the caller goes on with an
// empty document.
Config config_of(std::string_view text) {
  Result<IniDocument> document = parse_ini(text);
  EXPECT_TRUE(document.ok()) << document.error();
  return Config(document.ok() ? *document : IniDocument{});
}

// Checks that exactly one event was logged, with the config target and error level. The size is
// asserted first because events[0] is read next, and that ASSERT leaves only this helper, not the
// calling test.
void expect_one_config_error(const LogCapture& capture, const std::string& message) {
  std::vector<CapturedEvent> events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Error);
  EXPECT_EQ(events[0].target, log::kTargetConfig);
  EXPECT_EQ(events[0].message, message);
}

TEST(Settings, DefaultsWhenAbsent) {
  // The last text names the keys without a delimiter, which leaves them without a value. That must
  // count as absent, so the defaults apply.
  static const char* const kTexts[] = {
      "",
      "[other]\nsocket_path = /x\n",
      "socket_path = /x\nconnection_timeout = 5\n",  // section default, not global
      "[global]\nsocket_path\nuser_map_file\nconnection_timeout\nname_mapping_script\ncn_name_"
      "mapping\n",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    // The capture starts before the getters run, so the check at the end of the loop proves that
    // falling back for an absent key logs nothing.
    LogCapture capture;
    Config config = config_of(text);
    EXPECT_EQ(get_socket_path(config), "/var/run/korvantheld/socket");
    EXPECT_EQ(get_user_map_file(config), "/etc/korvanthel/user-map");
    EXPECT_EQ(get_connection_timeout(config), 30u);
    EXPECT_EQ(get_daemon_timeout(config), 60u);
    EXPECT_EQ(get_name_mapping_script(config), std::nullopt);
    EXPECT_TRUE(get_cn_name_mapping(config));
    EXPECT_TRUE(capture.events().empty());
  }
}

TEST(Settings, TextSettingsTakeAnyValueIncludingEmpty) {
  // "Socket_Path =" has an empty value, not a missing one, so the getters must return "" instead
  // of the default. The upper-case names also show that sections and keys are folded while
  // parsing.
  Config config =
      config_of("[GLOBAL]\nSocket_Path =\nuser_map_file = /srv/Map File\nname_mapping_script =\n");
  EXPECT_EQ(get_socket_path(config), "");
  EXPECT_EQ(get_user_map_file(config), "/srv/Map File");
  EXPECT_EQ(get_name_mapping_script(config), "");
}

TEST(Settings, ConnectionTimeoutParsesUnsignedDecimalOrLogsAndDefaults) {
  struct TimeoutCase {
    const char* written;
    std::uint64_t timeout;
    std::uint64_t daemon_timeout;
    bool logged;
  };
  // The daemon timeout is twice the connection timeout and stops at the 64-bit maximum.
  // 9223372036854775807 doubles to 18446744073709551614, but one more would overflow and gives
  // 18446744073709551615 instead. A leading "+" is accepted, while "-" is refused even before 0.
  // Text that is refused gives 30, and the daemon timeout then follows from that as 60.
  static const TimeoutCase kCases[] = {
      {"10", 10, 20, false},
      {"+45", 45, 90, false},
      {"0", 0, 0, false},
      {"007", 7, 14, false},
      {"9223372036854775807", 9223372036854775807u, 18446744073709551614u, false},
      {"9223372036854775808", 9223372036854775808u, 18446744073709551615u, false},
      {"18446744073709551615", 18446744073709551615u, 18446744073709551615u, false},
      {"18446744073709551616", 30, 60, true},
      {"99999999999999999999999", 30, 60, true},
      {"45s", 30, 60, true},
      {"-5", 30, 60, true},
      {"-0", 30, 60, true},
      {"+", 30, 60, true},
      {"-", 30, 60, true},
      {"++1", 30, 60, true},
      {"", 30, 60, true},
      {"1 2", 30, 60, true},
      {"\xD9\xA3", 30, 60, true},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
  };
  for (const TimeoutCase& row : kCases) {
    SCOPED_TRACE(row.written);
    // The empty row still writes the "=", so the key has an empty value. Unlike a key without a
    // value, that is a parse failure and must be logged.
    Config config = config_of(std::string("[global]\nconnection_timeout = ") + row.written + "\n");
    LogCapture capture;
    EXPECT_EQ(get_connection_timeout(config), row.timeout);
    if (row.logged) {
      // The log is checked before get_daemon_timeout is called, so anything that call might log
      // cannot disturb the count of one.
      expect_one_config_error(
          capture, std::string("Failed parsing connection_timeout from config: ") + row.written);
    } else {
      EXPECT_TRUE(capture.events().empty());
    }
    EXPECT_EQ(get_daemon_timeout(config), row.daemon_timeout);
  }
}

TEST(Settings, BooleanWordsAreTrueFalseOneAndZeroOnly) {
  struct BoolCase {
    std::optional<std::string> written;
    bool default_value;
    bool expected;
    bool logged;
  };
  // For accepted words the default is the opposite of the expected result, so a pass cannot come
  // from the fallback. For refused words the two are equal, and the logged event shows the
  // refusal. "no" with default true stays true, for example.
  static const BoolCase kCases[] = {
      {std::nullopt, true, true, false},
      {std::nullopt, false, false, false},
      {"TRUE", false, true, false},
      {"True", false, true, false},
      {"1", false, true, false},
      {"False", true, false, false},
      {"0", true, false, false},
      {"Yes", true, true, true},
      {"no", true, true, true},
      {"off", false, false, true},
      {"", true, true, true},
      {"01", false, false, true},
      {"T\xC4\xB0RUE", false, false, true},  // İ folds to i + U+0307, not to i
  };
  for (const BoolCase& row : kCases) {
    SCOPED_TRACE(row.written.value_or("(absent)"));
    LogCapture capture;
    EXPECT_EQ(parse_bool_setting(row.written, row.default_value), row.expected);
    if (row.logged) {
      // Dereferencing is valid here because the rows with std::nullopt all expect no log event.
      expect_one_config_error(capture,
                              "Failed parsing boolean setting from config: " + *row.written);
    } else {
      EXPECT_TRUE(capture.events().empty());
    }
  }
}

TEST(Settings, CnNameMappingReadsGlobal) {
  // One capture spans both calls. The valid 0 must log nothing, or the final check would find two
  // events instead of the one for "Yes".
  LogCapture capture;
  EXPECT_FALSE(get_cn_name_mapping(config_of("[global]\ncn_name_mapping = 0\n")));
  EXPECT_TRUE(get_cn_name_mapping(config_of("[global]\ncn_name_mapping = Yes\n")));
  expect_one_config_error(capture, "Failed parsing boolean setting from config: Yes");
}

TEST(Settings, ConfiguredDomainsListDomainsThenDomainThenSections) {
  struct DomainCase {
    const char* name;
    const char* text;
    std::vector<std::string> leading;   // in this order, at the front
    // The order of names taken from sections is not part of the contract, so they are compared
    // after sorting and each row must list them in sorted order.
    std::vector<std::string> sections;  // after them, in any order
  };
  // Five commas in the second list give six pieces, and the one holding just a no-break space is
  // trimmed to an empty name that is kept. Sections already named by a key are left out by exact
  // comparison. The parser folds "[Example.com]" to "example.com", which differs from the
  // "Example.com" kept in the value, so both are listed.
  static const DomainCase kCases[] = {
      {"nothing", "", {}, {}},
      {"domains, domain and sections",
       "[global]\ndomains = a.example, b.example\ndomain = c.example\n[a.example]\n[d.example]\n",
       {"a.example", "b.example", "c.example"},
       {"d.example"}},
      {"pieces trimmed of unicode white space, empty pieces kept",
       "[global]\ndomains = ,x.example,\xC2\xA0 ,, y.example ,\n",
       {"", "x.example", "", "", "y.example", ""},
       {}},
      {"empty value gives one empty name", "[global]\ndomains =\n", {""}, {}},
      {"valueless key gives nothing", "[global]\ndomains\ndomain\n", {}, {}},
      {"no de-duplication between domains and domain",
       "[global]\ndomains = a.example,a.example\ndomain = a.example\n",
       {"a.example", "a.example", "a.example"},
       {}},
      {"case kept and compared exactly",
       "[global]\ndomains = Example.com\n[Example.com]\n",
       {"Example.com"},
       {"example.com"}},
      {"global and offline_breakglass are not domains; default is",
       "k = v\n[offline_breakglass]\n[global]\n[other.example]\n",
       {},
       {"default", "other.example"}},
      {"no global section: the section names only",
       "[z.example]\nk=v\n[a.example]\n",
       {},
       {"a.example", "z.example"}},
  };
  for (const DomainCase& row : kCases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> domains = get_configured_domains(config_of(row.text));
    // The ranges below are cut at leading.size(), so the total has to match first or the iterators
    // could run past the end.
    ASSERT_EQ(domains.size(), row.leading.size() + row.sections.size());
    std::vector<std::string> front(domains.begin(), domains.begin() + row.leading.size());
    EXPECT_EQ(front, row.leading);
    std::vector<std::string> rest(domains.begin() + row.leading.size(), domains.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, row.sections);
  }
}

// A host that lists its domains as sections may have very many: each is listed once, after the
// names of the two keys, and a section named there too is not listed again.
TEST(Settings, HundredsOfThousandsOfSectionsAreEachListedOnce) {
  // The size makes a search through the whole list for every section costly enough to notice.
  constexpr int kSections = 300000;
  std::string text = "[global]\ndomains = d7.example, first.example\nconnection_timeout = 3\n";
  for (int i = 0; i < kSections; ++i) text += "[d" + std::to_string(i) + ".example]\n";
  const Config config = config_of(text);

  std::vector<std::string> domains = get_configured_domains(config);
  // The two names from the key come first. d7.example is also a section and is not repeated, so
  // 299999 sections follow, 300001 names in all.
  ASSERT_EQ(domains.size(), std::size_t{kSections} + 1);
  EXPECT_EQ(domains[0], "d7.example");
  EXPECT_EQ(domains[1], "first.example");
  // The first two names have a fixed order and stay out of the sort. The checks below need the
  // rest sorted: adjacent_find sees only neighbouring duplicates, and binary_search requires
  // sorted input.
  std::sort(domains.begin() + 2, domains.end());
  EXPECT_EQ(std::adjacent_find(domains.begin() + 2, domains.end()), domains.end());
  EXPECT_FALSE(std::binary_search(domains.begin() + 2, domains.end(), "d7.example"));
  EXPECT_TRUE(std::binary_search(domains.begin() + 2, domains.end(), "d299999.example"));
  // The [global] section must still be found among all the others, and its timeout of 3 doubles to
  // 6.
  EXPECT_EQ(get_daemon_timeout(config), 6u);
}

}  // namespace
}  // namespace korvanthel
