// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane end to end: the real program as a child process, a private dbus-daemon and the
// stand-in broker.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sso/constants.h"
#include "sso/harness.h"

namespace korvanthel::sso {
namespace {

using testing::built_program;
using testing::TempDir;
using testing::sso::Child;
using testing::sso::EnvChanges;
using testing::sso::frame;
using testing::sso::kBrelvane;
using testing::sso::read_frame;
using testing::sso::SessionBus;
using testing::sso::StandinBroker;

const char* const kAnswers = R"({
  "getAccounts": {"accounts": [{"username": "alice@example.com", "id": "1"},
                               {"username": "bob@example.com", "id": "2"}]},
  "getLinuxBrokerVersion": {"linuxBrokerVersion": "2.0.1"},
  "acquirePrtSsoCookie": {"cookieName": "x-ms-RefreshTokenCredential", "cookieContent": "c"},
  "acquireTokenSilently": {"brokerTokenResponse": {"accessToken": "t", "expiresOn": 1700000000}}
})";

// Compared as text and not as parsed JSON, so member order and the absence of spaces count.
const std::string kOnline = R"({"command":"brokerStateChanged","message":"online"})";
// Native mode writes these two lines to standard error before anything else. They end with a line
// break, so a test can append the failure line it expects.
const std::string kStartLines =
    "Running as native messaging instance.\nFor interactive mode, start with --interactive\n";
// Closing standard input between two frames also ends the loop through a failure line. Tests that
// stop the host in the ordinary way expect this text together with exit status 0.
const std::string kEndOfInput =
    "run_as_native_messaging failed: I/O error: failed to fill whole buffer\n";

// Every test gets its own bus; those that need a broker start one.
class BrelvaneTest : public ::testing::Test {
 protected:
  std::unique_ptr<StandinBroker> start_broker(std::vector<std::string> args = {}) {
    return std::make_unique<StandinBroker>(bus_, *json::parse(kAnswers), std::move(args));
  }
  std::unique_ptr<Child> start(std::vector<std::string> args, EnvChanges env = {}) {
    // The command can be more than one word, so all its words go in front of the test's arguments.
    std::vector<std::string> command = built_program(kBrelvane);
    args.insert(args.begin(), command.begin(), command.end());
    EnvChanges all = bus_.env();
    // Applied after the bus's own entries, so a test's value wins for a name that both set. That
    // lets no_bus() take effect although the fixture's bus is running.
    for (auto& [name, value] : env) all[name] = value;
    return std::make_unique<Child>(args, all);
  }
  // A native messaging host that has announced itself.
  std::unique_ptr<Child> start_online() {
    auto host = start({});
    // Takes the announcement out of the pipe, so the next frame a test reads is the answer to its
    // own request. It also shows that the program is up before a test writes to it or closes a
    // stream.
    EXPECT_EQ(read_frame(*host), kOnline);
    return host;
  }
  // Both changes are needed: without an address, a D-Bus client may still look for a socket named
  // "bus" in the runtime directory, and the empty directory has none.
  EnvChanges no_bus() {
    return {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", empty_dir_.path()}};
  }

  // Declared before any test body runs, so the bus exists for each broker and program started on
  // it.
  SessionBus bus_;
  TempDir empty_dir_;
};

TEST_F(BrelvaneTest, AnnouncesThenAnswersTheFourCommands) {
  auto broker = start_broker();
  auto host = start({});
  // The exact bytes of the first frame.
  EXPECT_EQ(host->read_stdout(4 + kOnline.size()), frame(kOnline));

  // The order of the rows matters, because the checks after the loop pick the recorded calls by
  // index: 0 for getAccounts up to 3 for acquireTokenSilently. The rows also show that an unknown
  // member is ignored, that "command" need not come first, and that getVersion goes to the broker
  // under another name.
  struct Row {
    const char* request;
    const char* answer;
    const char* method;
  } rows[] = {
      {R"({"command":"getAccounts"})",
       R"({"command":"getAccounts","message":{"accounts":[{"username":"alice@example.com","id":"1"},{"username":"bob@example.com","id":"2"}]}})",
       "getAccounts"},
      {R"({"command":"getVersion","extra":1})",
       R"({"command":"getVersion","message":{"linuxBrokerVersion":"2.0.1"}})",
       "getLinuxBrokerVersion"},
      {R"({"command":"acquirePrtSsoCookie","account":{"id":"1"},"ssoUrl":"https://sso.example/"})",
       R"({"command":"acquirePrtSsoCookie","message":{"cookieName":"x-ms-RefreshTokenCredential","cookieContent":"c"}})",
       "acquirePrtSsoCookie"},
      {R"({"account":{"id":"2"},"command":"acquireTokenSilently","scopes":["s1"]})",
       R"({"command":"acquireTokenSilently","message":{"brokerTokenResponse":{"accessToken":"t","expiresOn":1700000000}}})",
       "acquireTokenSilently"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    host->write_stdin(frame(row.request));
    EXPECT_EQ(read_frame(*host), std::string(row.answer));
    // Looked up only after the answer has been read, when the broker must already have recorded
    // the call.
    EXPECT_EQ(broker->calls().back()["method"], json::Value(row.method));
  }
  host->close_stdin();
  // The loop sends nothing for the end of input, so no bytes may be left after the four answers.
  EXPECT_EQ(host->read_stdout_to_end(), "");
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->stderr_text(), kStartLines + kEndOfInput);

  auto calls = broker->calls();
  // Fatal on failure, because the lines below index the four calls.
  ASSERT_EQ(calls.size(), 4u);
  // One run of the program uses a single correlation id for all its calls.
  const json::Value id = calls[0]["correlationId"];
  for (const json::Value& call : calls) {
    EXPECT_EQ(call["protocolVersion"], json::Value("0.0"));
    EXPECT_EQ(call["correlationId"], id);
  }
  // The request travels as a string that holds JSON. For getAccounts its redirectUri is the same
  // text as the correlation id, so the expected value is built from the recorded id.
  EXPECT_EQ(calls[0]["request"],
            json::Value(std::string("{\"clientId\":\"") + CLIENT_ID + "\",\"redirectUri\":\"" +
                        std::string(id.as_string()) + "\"}"));
  // The request is JSON text inside a JSON string, so its members can be reached only after a
  // second parse.
  auto cookie = json::parse(calls[2]["request"].as_string());
  ASSERT_TRUE(cookie);
  // The caller's account object is passed on unchanged, here with nothing but an id.
  EXPECT_EQ(json::write_compact((*cookie)["account"]), R"({"id":"1"})");
  EXPECT_EQ((*cookie)["ssoUrl"], json::Value("https://sso.example/"));
  // The caller's URL replaces only the outer ssoUrl; the one inside authParameters keeps the
  // default.
  EXPECT_EQ((*cookie)["authParameters"]["ssoUrl"], json::Value(DEFAULT_SSO_URL));
  auto token = json::parse(calls[3]["request"].as_string());
  ASSERT_TRUE(token);
  // Scopes from the caller replace the default scope and are not added to it.
  EXPECT_EQ(json::write_compact((*token)["authParameters"]["requestedScopes"]), R"(["s1"])");
}

// Requests the loop answers itself or reads leniently; the loop goes on after each.
TEST_F(BrelvaneTest, RequestEdgeCases) {
  auto broker = start_broker();
  // The compact text of an array with one string, to match what write_compact returns.
  const std::string default_scopes = std::string("[\"") + DEFAULT_SCOPE + "\"]";
  struct Row {
    const char* name;
    std::string request;
    std::string answer;       // empty: the broker's answer to the command
    std::string stderr_line;  // empty: none
    // Also decides the expected number of calls: an empty path means that the request must not
    // reach the broker.
    std::string inspect;      // a member path of the recorded broker request, or empty
    std::string expected;     // its compact text
  } rows[] = {
      {"unknown command", R"({"command":"logout"})",
       R"({"command":"logout","message":{"error":"Invalid request"}})",
       R"(Invalid request 'String("logout")')", "", ""},
      {"request is an array", R"(["getAccounts"])",
       R"({"command":null,"message":{"error":"Invalid request"}})", "Invalid request 'Null'", "",
       ""},
      {"no command", R"({"account":1})",
       R"({"command":null,"message":{"error":"Invalid request"}})", "Invalid request 'Null'", "",
       ""},
      {"command not a string", R"({"command":5})",
       R"({"command":5,"message":{"error":"Invalid request"}})", "Invalid request 'Number(5)'", "",
       ""},
      {"command with a quote", R"({"command":"a\"b"})",
       R"({"command":"a\"b","message":{"error":"Invalid request"}})",
       R"(Invalid request 'String("a\"b")')", "", ""},
      {"command with terminal controls", R"({"command":"\u001b[2J\u009b1m\u007f\u00a0"})",
       "{\"command\":\"\\u001b[2J\xc2\x9b"
       "1m\x7f\xc2\xa0\",\"message\":{\"error\":\"Invalid "
       "request\"}}",
       "Invalid request 'String(\"\\u{1b}[2J\\u{9b}1m\\u{7f}\xc2\xa0\")'", "", ""},
      {"scopes with non-strings", R"({"command":"acquireTokenSilently","scopes":[1,"a",null,"b"]})",
       "", "", "requestedScopes", R"(["a","b"])"},
      {"scopes with no strings", R"({"command":"acquireTokenSilently","scopes":[1]})", "", "",
       "requestedScopes", "[]"},
      {"scopes not an array", R"({"command":"acquireTokenSilently","scopes":"a"})", "", "",
       "requestedScopes", default_scopes},
      {"cookie ignores scopes", R"({"command":"acquirePrtSsoCookie","scopes":["a"]})", "", "",
       "requestedScopes", default_scopes},
      {"ssoUrl not a string", R"({"command":"acquirePrtSsoCookie","ssoUrl":7})", "", "", "ssoUrl",
       std::string("\"") + DEFAULT_SSO_URL + "\""},
      {"ssoUrl empty", R"({"command":"acquirePrtSsoCookie","ssoUrl":""})", "", "", "ssoUrl",
       R"("")"},
      {"no account", R"({"command":"acquireTokenSilently"})", "", "", "account", "null"},
  };
  // One program serves all the rows, so each row also proves that the loop survived the one
  // before.
  auto host = start_online();
  // Grows in row order and is compared once, after the program has ended.
  std::string expected_stderr = kStartLines;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t calls_before = broker->calls().size();
    host->write_stdin(frame(row.request));
    auto answer = read_frame(*host);
    ASSERT_TRUE(answer);
    if (!row.answer.empty()) {
      EXPECT_EQ(*answer, row.answer);
    }
    if (!row.stderr_line.empty()) expected_stderr += row.stderr_line + "\n";
    auto calls = broker->calls();
    // A request that the loop rejects adds no call; one that it reads leniently adds exactly one.
    EXPECT_EQ(calls.size(), calls_before + (row.inspect.empty() ? 0 : 1));
    // The second condition keeps a missing call, already reported above, from making the lines
    // below inspect an older request.
    if (row.inspect.empty() || calls.size() == calls_before) continue;
    auto request = json::parse(calls.back()["request"].as_string());
    ASSERT_TRUE(request);
    // requestedScopes sits inside authParameters, while the other paths name top-level members.
    const json::Value& member = row.inspect == "requestedScopes"
                                    ? (*request)["authParameters"]["requestedScopes"]
                                    : (*request)[row.inspect];
    EXPECT_EQ(json::write_compact(member), row.expected);
    // rfind from position 0 can match only at the start, so this is a prefix test. Rows that reach
    // the broker leave the answer empty, and for them only the shape is checked: the command
    // first, then an object as the message.
    EXPECT_EQ(answer->rfind(R"({"command":)", 0), 0u);
    EXPECT_NE(answer->find(R"(,"message":{)"), std::string::npos);
  }
  host->close_stdin();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->stderr_text(), expected_stderr + kEndOfInput);
}

// Frames that end the conversation: no answer, one failure line, exit status 0.
TEST_F(BrelvaneTest, UnreadableFramesEndTheLoop) {
  // Present only to show, at the end of the test, that none of these frames leads to a call.
  auto broker = start_broker();
  struct Row {
    const char* name;
    // A frame is a four-byte length and the payload. The short row keeps 10 bytes of a 17-byte
    // frame, so 6 of the 13 promised payload bytes arrive. The huge row claims 4294967295 bytes
    // and sends 10, which has to end as the same short read.
    std::string bytes;
    // Positions can be counted in the payload. The text before the bad byte is 12 bytes long, so
    // the byte has index 12, counted from 0. Columns count from 1: the JSON object takes 25, the
    // space is column 26 and the x is column 27. With nested arrays, the 128th opening bracket is
    // the one refused.
    std::string failure;
  } rows[] = {
      {"empty payload", frame(""), "JSON error: EOF while parsing a value at line 1 column 0"},
      {"short payload", frame("{\"command\":1}").substr(0, 10),
       "I/O error: failed to fill whole buffer"},
      {"bad UTF-8", frame("{\"command\":\"\xc3\x28\"}"),
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 12"},
      {"trailing characters", frame(R"({"command":"getAccounts"} x)"),
       "JSON error: trailing characters at line 1 column 27"},
      {"128 nested arrays", frame(std::string(128, '[') + std::string(128, ']')),
       "JSON error: recursion limit exceeded at line 1 column 128"},
      {"huge claimed length", std::string("\xff\xff\xff\xff", 4) + "0123456789",
       "I/O error: failed to fill whole buffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each frame ends the program, so every row needs a new one.
    auto host = start_online();
    host->write_stdin(row.bytes);
    // Without the end of input, the rows with too few bytes would leave the program waiting for
    // the rest.
    host->close_stdin();
    EXPECT_EQ(host->read_stdout_to_end(), "");
    EXPECT_EQ(host->wait(), 0);
    // The whole text is compared, so the frame's own failure must be the last line, with no second
    // one for the end of input.
    EXPECT_EQ(host->stderr_text(),
              kStartLines + "run_as_native_messaging failed: " + row.failure + "\n");
  }
  EXPECT_TRUE(broker->calls().empty());
}

// Running out of memory while reading a frame ends the loop with one failure line and status 0,
// like any other failure of the mode. The address space is capped below what the frame's value
// needs; sanitizer runtimes reserve far more address space than any such cap.
TEST_F(BrelvaneTest, RunningOutOfMemoryEndsTheLoopWithAFailureLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space cap cannot be combined with AddressSanitizer";
#endif
  // Started outside the shell below, so the address-space cap does not apply to it.
  auto broker = start_broker();
  // Passed to Child directly, because start() would put the program's words in front and leave no
  // place for the shell.
  EnvChanges env = bus_.env();
  // Under the emulator the cap holds qemu as well, which reserves 128 MiB for translated code:
  // with 400000 KiB the frame is still read whole and its value still cannot be built.
  const std::string cap_kib = testing::emulated() ? "400000" : "150000";
  // The limit set in the shell carries over to the program, and exec replaces the shell, so the
  // child's streams and exit status are the program's own. The last "sh" becomes $0, which leaves
  // the words appended below as "$@".
  std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v " + cap_kib + " && exec \"$@\"",
                                      "sh"};
  for (const std::string& part : built_program(kBrelvane)) command.push_back(part);
  auto host = std::make_unique<Child>(command, env);
  // Shows that the program can start under the cap, so the later failure comes from the large
  // frame.
  ASSERT_EQ(read_frame(*host), kOnline);
  std::string values = "[";
  // Gives a payload of 40,000,003 bytes: the opening bracket, 20,000,000 times "0," and the
  // closing "0]". That is about 38 MiB of text, but each two-byte element becomes a JSON value of
  // its own, and those values do not fit under the cap.
  for (int i = 0; i < 20'000'000; ++i) values += "0,";
  values += "0]";
  host->write_stdin(frame(values));
  host->close_stdin();
  EXPECT_EQ(host->read_stdout_to_end(), "");
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->stderr_text(), kStartLines + "run_as_native_messaging failed: out of memory\n");
  EXPECT_TRUE(broker->calls().empty());
}

// A failing broker call ends the program without an answer to that request.
TEST_F(BrelvaneTest, BrokerFailuresEndTheLoop) {
  struct Row {
    const char* name;
    std::vector<std::string> broker_args;  // first element "none": no broker at all
    // Only the start is compared, as the rest of the message may come from the bus. The row with
    // control characters ends in a line break, so there the prefix covers the entire line.
    std::string failure_prefix;
  } rows[] = {
      {"no broker on the bus",
       {"none"},
       "D-Bus method error: org.freedesktop.DBus.Error.ServiceUnknown"},
      {"broker gone between two requests",
       {"--exit-after", "1"},
       "D-Bus method error: org.freedesktop.DBus.Error."},
      {"D-Bus error reply",
       {"--fault", "dbus-error", "--fault-on", "getLinuxBrokerVersion"},
       "D-Bus method error: com.microsoft.identity.broker1.Error.StandIn: stand-in broker refuses "
       "getLinuxBrokerVersion"},
      {"D-Bus error text with a line break and terminal controls",
       {"--fault", "dbus-error", "--fault-on", "getLinuxBrokerVersion", "--error-message",
        "two\nlines \x1b[1m\xc2\x9b"
        "2J \\ end"},
       "D-Bus method error: com.microsoft.identity.broker1.Error.StandIn: two\\nlines "
       "\\u{1b}[1m\\u{9b}2J \\\\ end\n"},
      {"reply not JSON",
       {"--fault", "raw", "--raw", "<", "--fault-on", "getLinuxBrokerVersion"},
       "broker JSON failure: expected value at line 1 column 1"},
      {"reply not a string",
       {"--fault", "not-string", "--fault-on", "getLinuxBrokerVersion"},
       "D-Bus reply type error: the reply to getLinuxBrokerVersion is not one string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<StandinBroker> broker;
    // Relies on every row having at least one element.
    bool has_broker = row.broker_args.front() != "none";
    if (has_broker) broker = start_broker(row.broker_args);
    auto host = start_online();  // announced even without a broker
    if (has_broker) {
      // A good exchange first shows that the failure comes from the second request and not from
      // the set-up.
      host->write_stdin(frame(R"({"command":"getAccounts"})"));
      EXPECT_TRUE(read_frame(*host));
      if (row.broker_args.front() == "--exit-after") {
        // The broker must be gone before the next request is sent, or it might still answer it.
        EXPECT_EQ(broker->wait(), 0);
      }
    }
    // Standard input stays open after this, so the program has to end because of the broker's
    // failure and not because its input ended.
    host->write_stdin(frame(R"({"command":"getVersion"})"));
    EXPECT_EQ(host->read_stdout_to_end(), "");
    EXPECT_EQ(host->wait(), 0);
    std::string expected = kStartLines + "run_as_native_messaging failed: " + row.failure_prefix;
    std::string text = host->stderr_text();
    EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
    // Two start lines and one failure line make three. A line break from the broker's text that
    // was not escaped would make it four.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "one failure line";
  }
}

// The reader goes away after the announcement, so the first write that can fail is the answer to
// getAccounts. The broker is needed for the program to get as far as writing that answer.
TEST_F(BrelvaneTest, ReaderClosedStandardOutput) {
  auto broker = start_broker();
  auto host = start_online();
  host->close_stdout();
  host->write_stdin(frame(R"({"command":"getAccounts"})"));
  host->close_stdin();
  EXPECT_EQ(host->wait(), 0);  // not killed by SIGPIPE
  // The failed write ends the loop itself, so the line for the end of input does not follow.
  EXPECT_EQ(host->stderr_text(),
            kStartLines + "run_as_native_messaging failed: I/O error: Broken pipe (os error 32)\n");
}

// Native mode prints its start lines before it connects but sends no announcement when the
// connection fails. Interactive mode prints nothing except the failure.
TEST_F(BrelvaneTest, NoSessionBus) {
  struct Row {
    std::vector<std::string> args;
    std::string prefix;
  } rows[] = {
      {{}, kStartLines + "run_as_native_messaging failed: D-Bus connection error: cannot connect"},
      {{"-i", "getAccounts"}, "run_interactive failed: D-Bus connection error: cannot connect"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    auto host = start(row.args, no_bus());
    EXPECT_EQ(host->read_stdout_to_end(), "");
    EXPECT_EQ(host->wait(), 0);
    std::string text = host->stderr_text();
    EXPECT_EQ(text.substr(0, row.prefix.size()), row.prefix) << text;
    // The last line of each prefix is the failure line, not yet ended, hence the one added. Native
    // mode expects 2 + 1 = 3 line breaks and interactive mode 0 + 1 = 1.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(row.prefix.begin(), row.prefix.end(), '\n') + 1);
  }
}

// Grouped flags such as -ia, or --interactive=true, do not select interactive mode, and a
// subcommand alone does not either: the program then runs as a native messaging host and ignores
// the arguments. Help and version are honoured without -i, even among a browser's arguments.
TEST_F(BrelvaneTest, ModeChoice) {
  auto broker = start_broker();
  // Taken from the program itself, so the rows below check that -h and the help subcommand print
  // the same text. The next line guards against comparing two empty outputs.
  std::string help = start({"--help"})->read_stdout_to_end();
  ASSERT_NE(help.find("Entra ID SSO via Korvanthel Identity Broker"), std::string::npos);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // When true, the row expects the announcement and the ordinary end of input, and its remaining
    // fields are not used.
    bool native;
    std::string out;  // interactive: standard output
    int status;
    std::string err_part;  // interactive: part of standard error
  } rows[] = {
      {"subcommand without -i", {"getAccounts"}, true, "", 0, ""},
      {"grouped short flags", {"-ia", "1", "getAccounts"}, true, "", 0, ""},
      {"interactive with a value", {"--interactive=true", "getAccounts"}, true, "", 0, ""},
      {"browser arguments", {"chrome-extension://abcdef/", "--parent-window=0"}, true, "", 0, ""},
      {"--version", {"--version"}, false, "sso 5.0.0\n", 0, ""},
      {"-V among browser arguments", {"chrome-extension://x/", "-V"}, false, "sso 5.0.0\n", 0, ""},
      {"-h", {"-h"}, false, help, 0, ""},
      {"help subcommand", {"-i", "help"}, false, help, 0, ""},
      {"bad account", {"-i", "--account", "x", "getAccounts"}, false, "", 2, "--account"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t calls_before = broker->calls().size();
    auto host = start(row.args);
    if (row.native) {
      EXPECT_EQ(read_frame(*host), kOnline);
      // A native host would otherwise wait for the next frame, and wait() would not return.
      host->close_stdin();
      EXPECT_EQ(host->wait(), 0);
      EXPECT_EQ(host->stderr_text(), kStartLines + kEndOfInput);
      continue;
    }
    EXPECT_EQ(host->read_stdout_to_end(), row.out);
    EXPECT_EQ(host->wait(), row.status);
    if (row.err_part.empty()) {
      EXPECT_EQ(host->stderr_text(), "");
    } else {
      EXPECT_NE(host->stderr_text().find(row.err_part), std::string::npos) << host->stderr_text();
    }
    EXPECT_EQ(broker->calls().size(), calls_before)
        << "help, version and usage errors call nothing";
  }
}

TEST_F(BrelvaneTest, InteractiveSubcommands) {
  auto broker = start_broker();
  // The expected output of the row without a subcommand.
  std::string help = start({"--help"})->read_stdout_to_end();
  // The second account in the broker's list, so the one that index 1 selects.
  const std::string bob = R"({"username":"bob@example.com","id":"2"})";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    // Empty means that the text is not compared; such rows are about the requests.
    std::string out;
    // The account list is fetched first in each row, even for getVersion. The getAccounts
    // subcommand prints that first reply and makes no second call.
    std::vector<std::string> methods;
    // The text "null" is a real expectation and differs from empty: index 5 is past a list of two,
    // and the request is still sent, with a null account.
    std::string account;  // compact "account" of the last request, or empty
    std::string sso_url;  // outer "ssoUrl" of the last request, or empty
  } rows[] = {
      {"getAccounts",
       {"-i", "getAccounts"},
       "{\n  \"accounts\": [\n    {\n      \"username\": \"alice@example.com\",\n      \"id\": "
       "\"1\"\n    },\n    {\n      \"username\": \"bob@example.com\",\n      \"id\": \"2\"\n    "
       "}\n  ]\n}\n",
       {"getAccounts"},
       "",
       ""},
      {"getVersion",
       {"--interactive", "getVersion"},
       "{\n  \"linuxBrokerVersion\": \"2.0.1\"\n}\n",
       {"getAccounts", "getLinuxBrokerVersion"},
       "",
       ""},
      {"token for the second account",
       {"-i", "-a", "1", "acquireTokenSilently"},
       "{\n  \"brokerTokenResponse\": {\n    \"accessToken\": \"t\",\n    \"expiresOn\": "
       "1700000000\n  }\n}\n",
       {"getAccounts", "acquireTokenSilently"},
       bob,
       ""},
      {"account index past the list",
       {"-i", "-a", "5", "acquireTokenSilently"},
       "",
       {"getAccounts", "acquireTokenSilently"},
       "null",
       ""},
      {"cookie with the default URL",
       {"-i", "acquirePrtSsoCookie"},
       "",
       {"getAccounts", "acquirePrtSsoCookie"},
       R"({"username":"alice@example.com","id":"1"})",
       std::string("\"") + DEFAULT_SSO_URL + "\""},
      {"cookie with --ssoUrl",
       {"-i", "--ssoUrl", "https://sso.example/p", "-a", "1", "acquirePrtSsoCookie"},
       "",
       {"getAccounts", "acquirePrtSsoCookie"},
       bob,
       R"("https://sso.example/p")"},
      {"no subcommand prints the help", {"-i"}, help, {"getAccounts"}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one broker, so only calls recorded after this point belong to the current
    // row.
    std::size_t calls_before = broker->calls().size();
    auto host = start(row.args);
    std::string out = host->read_stdout_to_end();
    if (!row.out.empty()) {
      EXPECT_EQ(out, row.out);
    }
    // Holds for JSON replies and for the help alike.
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(host->stderr_text(), "");
    auto calls = broker->calls();
    std::vector<std::string> methods;
    for (std::size_t i = calls_before; i < calls.size(); ++i)
      methods.emplace_back(calls[i]["method"].as_string());
    // Compares order as well as content, so an extra, missing or swapped call fails.
    EXPECT_EQ(methods, row.methods);
    auto request = json::parse(calls.back()["request"].as_string());
    ASSERT_TRUE(request);
    if (!row.account.empty()) {
      // The chosen account goes into the request twice, at the top level and inside
      // authParameters, and both copies must agree.
      EXPECT_EQ(json::write_compact((*request)["account"]), row.account);
      EXPECT_EQ(json::write_compact((*request)["authParameters"]["account"]), row.account);
    }
    if (!row.sso_url.empty()) {
      // Compact JSON text keeps its quotes, which is why the expected URLs in the table are quoted
      // too.
      EXPECT_EQ(json::write_compact((*request)["ssoUrl"]), row.sso_url);
    }
  }
}

// The accounts are fetched before the subcommand is looked at, so without a broker even a plain -i
// ends with a failure and prints no help.
TEST_F(BrelvaneTest, InteractiveFailures) {
  struct Row {
    const char* name;
    std::vector<std::string> broker_args;  // "none": no broker
    std::vector<std::string> args;
    std::string failure_prefix;
  } rows[] = {
      {"no broker, no subcommand: no help",
       {"none"},
       {"-i"},
       "run_interactive failed: D-Bus method error: org.freedesktop.DBus.Error.ServiceUnknown"},
      {"operation fails",
       {"--fault", "dbus-error", "--fault-on", "getLinuxBrokerVersion"},
       {"-i", "getVersion"},
       "run_interactive failed: D-Bus method error: com.microsoft.identity.broker1.Error.StandIn"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stays null for the row without a broker; otherwise it must live until the program has ended.
    std::unique_ptr<StandinBroker> broker;
    if (row.broker_args.front() != "none") broker = start_broker(row.broker_args);
    auto host = start(row.args);
    EXPECT_EQ(host->read_stdout_to_end(), "");
    EXPECT_EQ(host->wait(), 0);
    std::string text = host->stderr_text();
    EXPECT_EQ(text.substr(0, row.failure_prefix.size()), row.failure_prefix) << text;
    // Interactive mode has no start lines, so the failure is the only line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  }
}

// The client's own default method time-out (here made 200 ms) must not cut a slow broker short.
TEST_F(BrelvaneTest, WaitsForASlowBroker) {
  // The delay of 700 ms is well past the 200 ms set below, so a call that used the client's
  // default would fail before the reply came.
  auto broker = start_broker({"--delay-ms", "700"});
  auto host = start({"-i", "getAccounts"}, {{"SYSTEMD_BUS_TIMEOUT", "200ms"}});
  // Looking for one account is enough here, because the exact output of getAccounts is compared in
  // InteractiveSubcommands.
  EXPECT_NE(host->read_stdout_to_end().find("alice@example.com"), std::string::npos);
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->stderr_text(), "");
}

}  // namespace
}  // namespace korvanthel::sso
