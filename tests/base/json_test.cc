// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/outcome_text.h"
#include "support/pieces.h"

namespace korvanthel::json {
namespace {

// The outcome of reading a text, comparable across ways of feeding it.
struct Outcome {
  // Decides which fields count: value is filled when this is true, error and error_class when it
  // is false. The others keep their defaults, so they cannot make two outcomes differ.
  bool ok = false;
  Value value;
  std::string error;  // message with position
  ErrorClass error_class = ErrorClass::Other;

  // Compares all fields, so a split text must reproduce the error's position and class as well as
  // the mere fact that it failed.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Takes the result by value so that the parsed tree can be moved out instead of copied.
Outcome outcome_of(Result<Value, ParseError> result) {
  Outcome out;
  out.ok = result.ok();
  if (result.ok()) {
    out.value = std::move(result).value();
  } else {
    out.error = result.error().to_string();
    out.error_class = result.error().error_class;
  }
  return out;
}

// A failed reader must stay failed, whatever it is fed after.
Outcome read_in_pieces(const pieces::Pieces& pieces) {
  Parser parser;
  const auto fed = pieces::feed_all(parser, pieces, Parser::State::NeedMore);
  EXPECT_FALSE(fed.left_failed);
  // finish() is called even when feeding has already failed, so faults found in mid-text and
  // faults found at the end of input are collected the same way.
  return outcome_of(parser.finish());
}

// A text that unexpectedly parses comes back as "ok: " and its compact form. The failed comparison
// then shows what was read, and no error is taken from a successful result.
std::string error_of(std::string_view text) {
  auto result = parse(text);
  if (result.ok()) return "ok: " + write_compact(result.value());
  return result.error().to_string();
}

// A plain integer is expected as uint64 if non-negative and int64 if negative, and falls back to
// double beyond those ranges. So 18446744073709551615 (2^64 - 1) stays exact, while the next
// integer becomes a double. A fraction or exponent gives a double even for a whole value: 1e2 is
// 100.0. Underflow is no error: 1e-400 reads as 0.0, whereas 1e999 in JsonErrors is refused.
TEST(JsonNumbers, KeepIntegersExactAndTheRestAsDoubles) {
  struct Row {
    const char* text;
    Number expected;
  };
  const Row rows[] = {
      {"0", Number{std::uint64_t{0}}},
      {"18446744073709551615", Number{std::numeric_limits<std::uint64_t>::max()}},
      {"18446744073709551616", Number{18446744073709551616.0}},
      {"-1", Number{std::int64_t{-1}}},
      {"-9223372036854775808", Number{std::numeric_limits<std::int64_t>::min()}},
      {"-9223372036854775809", Number{-9223372036854775809.0}},
      {"1.5", Number{1.5}},
      {"1e2", Number{100.0}},
      {"-2.5E-3", Number{-0.0025}},
      {"0.1e+1", Number{1.0}},
      {"1e-400", Number{0.0}},
      {"1.7976931348623157e308", Number{1.7976931348623157e308}},
      {"4.9e-324", Number{4.9e-324}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto result = parse(row.text);
    // ASSERT leaves the test here on a failed read, before the lines below dereference a result
    // that holds no value.
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    ASSERT_TRUE(result->is_number());
    EXPECT_EQ(result->as_number(), row.expected);
  }
  // Negative zero is a double, so it keeps its sign.
  auto zero = parse("-0");
  ASSERT_TRUE(zero.ok());
  ASSERT_TRUE(zero->as_number().is_float());
  // The sign bit is tested directly because -0.0 == 0.0 holds, so an equality check would not
  // notice a lost sign.
  EXPECT_TRUE(std::signbit(zero->as_number().as_double()));
}

TEST(JsonErrors, MessagesAndPositions) {
  struct Row {
    const char* text;
    const char* error;
    ErrorClass error_class;
  };
  // Incomplete marks texts that more input could still turn into valid JSON, such as "1e+" or
  // "nul". Other marks faults that no continuation can repair, such as "01".
  constexpr auto I = ErrorClass::Incomplete;
  constexpr auto O = ErrorClass::Other;
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0", I},
      {"  \n ", "EOF while parsing a value at line 2 column 1", I},
      {"\"abc", "EOF while parsing a string at line 1 column 4", I},
      {"\"a\\u12", "EOF while parsing a string at line 1 column 6", I},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7", I},
      {"[1, 2", "EOF while parsing a list at line 1 column 5", I},
      {"[", "EOF while parsing a list at line 1 column 1", I},
      {"[1,", "EOF while parsing a value at line 1 column 3", I},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4", I},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5", I},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", I},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7", I},
      {"tru", "EOF while parsing a value at line 1 column 3", I},
      {"-", "EOF while parsing a value at line 1 column 1", I},
      {"1.", "EOF while parsing a value at line 1 column 2", I},
      {"1e+", "EOF while parsing a value at line 1 column 3", I},
      {"[1.]", "invalid number at line 1 column 4", O},
      {"trux", "expected ident at line 1 column 4", O},
      {"nul", "EOF while parsing a value at line 1 column 3", I},
      {"}", "expected value at line 1 column 1", O},
      {"[,1]", "expected value at line 1 column 2", O},
      {"+1", "expected value at line 1 column 1", O},
      {".5", "expected value at line 1 column 1", O},
      {"01", "invalid number at line 1 column 2", O},
      {"-x", "invalid number at line 1 column 2", O},
      {"1ex", "invalid number at line 1 column 3", O},
      {"1e999", "number out of range at line 1 column 5", O},
      {"[-1e400]", "number out of range at line 1 column 7", O},
      {"{\"a\" 1}", "expected `:` at line 1 column 6", O},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", O},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", O},
      {"{1:2}", "key must be a string at line 1 column 2", O},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8", O},
      {"[1,]", "trailing comma at line 1 column 4", O},
      {"{\"a\":1,}", "trailing comma at line 1 column 8", O},
      {"{} x", "trailing characters at line 1 column 4", O},
      {"1 2", "trailing characters at line 1 column 3", O},
      {"\"\\x\"", "invalid escape at line 1 column 3", O},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7", O},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", O},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", O},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8", O},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9", O},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", O},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", O},
      {"[\n  1,\n  x]", "expected value at line 3 column 3", O},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3", O},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4", O},          // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5", O},      // surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6", O},  // > U+10FFFF
      {"\"\xC3\\n\"", "invalid unicode code point at line 1 column 5", O},
      {"\xC3\xA9", "expected value at line 1 column 1", O},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto result = parse(row.text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), row.error);
    EXPECT_EQ(result.error().error_class, row.error_class);
  }
}

TEST(JsonStrings, EscapesAndRawUtf8Decode) {
  struct Row {
    const char* text;
    std::string expected;
  };
  // The surrogate pair must join into one character: 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00
  // - 0xDC00) = 0x1F600, which is F0 9F 98 80 in UTF-8. The last row shows that a raw 0x7F is
  // accepted, unlike the control characters below 0x20.
  const Row rows[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F/\"", "\xC3\xA9\xF0\x9F\x98\x80\x7F/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto result = parse(row.text);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result->as_string(), row.expected);
  }
}

TEST(JsonDepth, At127OpenContainersTheNextOneFails) {
  std::string ok;
  // Arrays open at even i and objects at odd i, which shows that both kinds count towards one
  // shared limit. The indexes 0 to 126 give 127 open containers.
  for (int i = 0; i < 127; ++i) ok += i % 2 == 0 ? "[" : "{\"k\":";
  std::string closing;
  // Closes in reverse order. It starts at i = 126, the innermost container and an array, so each
  // bracket meets its own kind.
  for (int i = 126; i >= 0; --i) closing += i % 2 == 0 ? "]" : "}";
  EXPECT_TRUE(parse(ok + "1" + closing).ok());

  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  // The column is the same as for 128 brackets: the reader gives up at the first container over
  // the limit, however many follow.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonObjects, KeepTextOrderAndReplaceDuplicatesInPlace) {
  auto replaced = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(replaced.ok());
  // The repeated key keeps its first position but takes its last value, so b still comes before a
  // and now holds 3.
  EXPECT_EQ(write_compact(*replaced), R"({"b":3,"a":2})");

  // Keep stores repeated members side by side, so the same text gives three members here instead
  // of two.
  Parser keeping(kMaxDepth, DuplicateKeys::Keep);
  keeping.feed(R"({"b":1,"a":2,"b":3})");
  auto kept = keeping.finish();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->as_object().size(), 3u);

  // Past the size where the reader indexes keys, replacement still works.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats one key from the middle and the most recent one. Replacing k39 with null must
  // overwrite its value and not remove the member, so the size checked below stays 40.
  big += "\"k3\":\"again\",\"k39\":null}";
  auto read = parse(big);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->as_object().size(), 40u);
  EXPECT_EQ((*read)["k3"], Value("again"));
  // Looks at the fourth slot directly, since a lookup by key would also succeed if the replaced
  // member had moved to the end.
  EXPECT_EQ(read->as_object().begin()[3].first, "k3");
  EXPECT_TRUE((*read)["k39"].is_null());
  EXPECT_EQ((*read)["k38"], Value(38));
}

TEST(JsonValue, LenientLookupsGiveNull) {
  auto value = parse(R"({"a":[1,{"b":true}]})");
  ASSERT_TRUE(value.ok());
  // Through a const reference a lookup cannot add the key it fails to find. The rows below cover a
  // missing key, an index past the end, a key used on an array and an index used on an object, and
  // each must give null so that lookups can be chained without checks.
  const Value& v = *value;
  EXPECT_EQ(v["a"][1]["b"], Value(true));
  EXPECT_TRUE(v["missing"].is_null());
  EXPECT_TRUE(v["a"][7].is_null());
  EXPECT_TRUE(v["a"]["b"].is_null());
  EXPECT_TRUE(v[0].is_null());
  EXPECT_EQ(Value(5), Value(std::uint64_t{5}));  // non-negative ints are stored unsigned
}

// Values are one word: each kind and each size at the edges of what is stored inline must keep its
// value, its exact number form and deep copies.
TEST(JsonValue, EveryFormKeepsItsValue) {
  // This is 2^47 - 1, the top of a signed 48-bit range. Its counterpart -kInlineMax - 1 is the
  // lowest value that fits 48 bits, and -kInlineMax - 2 is the first that does not. The unsigned
  // rows do the same around 2^48.
  const std::int64_t kInlineMax = (std::int64_t{1} << 47) - 1;
  const Number numbers[] = {
      Number{std::uint64_t{0}},
      Number{std::uint64_t{(std::uint64_t{1} << 48) - 1}},
      Number{std::uint64_t{1} << 48},
      Number{std::numeric_limits<std::uint64_t>::max()},
      Number{std::int64_t{-1}},
      Number{-kInlineMax - 1},
      Number{-kInlineMax - 2},
      Number{std::numeric_limits<std::int64_t>::min()},
      Number{std::int64_t{5}},  // a signed form of a non-negative value stays signed
      Number{0.1},
      Number{-0.0},
      Number{std::numeric_limits<double>::infinity()},
      Number{-std::numeric_limits<double>::max()},
  };
  for (const Number& number : numbers) {
    SCOPED_TRACE(number.as_double());
    const Value value(number);
    ASSERT_TRUE(value.is_number());
    EXPECT_EQ(value.as_number(), number);
    // Checks which alternative holds the number, not just its value. The signed 5 must come back
    // as int64 and must not turn into the unsigned form that Value(5) gets.
    EXPECT_EQ(value.as_number().repr.index(), number.repr.index());
    const Value copy = value;
    EXPECT_EQ(copy, value);
  }
  // A NaN stays a NaN whatever its sign and payload, and equals nothing, as a double does.
  const Value nan(-std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nan.is_number());
  EXPECT_TRUE(std::isnan(nan.as_number().as_double()));
  EXPECT_FALSE(nan == nan);

  for (std::size_t size = 0; size <= 9; ++size) {
    // The literal has nine bytes and begins with a NUL, so a value must remember its length and
    // cannot look for a terminator. Size 2 cuts between \xC3 and \xA9, which shows that Value
    // keeps the bytes it is given even when they are not valid UTF-8.
    const std::string text = std::string("\0\xC3\xA9xyzwvu", size);
    const Value value(text);
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.as_string(), text);
    Value moved = Value(value);
    EXPECT_EQ(moved.as_string(), text);
    // Moves a copy onwards and compares it with the original, which must still hold its text after
    // its copy was moved from.
    EXPECT_EQ(Value(std::move(moved)), value);
  }

  // Arrays keep one element in themselves and more on the heap: every size across that edge must
  // survive copies, moves, growth and shrinking.
  for (std::size_t size = 0; size <= 6; ++size) {
    SCOPED_TRACE(size);
    Array built;
    // Lengths run from 6 to 11, so no two elements are equal and a lost, repeated or swapped
    // element shows up in the comparisons.
    for (std::size_t i = 0; i < size; ++i) built.push_back(Value(std::string(i + 6, 'x')));
    Array copied(built);
    Array moved(std::move(copied));
    Array assigned;
    // Gives the target an element first, so that the assignment must discard old contents, also
    // when the source is empty.
    assigned.push_back(1);
    assigned = moved;
    // Shrinking comes after the assignment: it must change neither the contents of moved nor the
    // separate copy in assigned.
    moved.shrink_to_fit();
    EXPECT_EQ(moved, built);
    EXPECT_EQ(assigned, built);
    EXPECT_EQ(moved.size(), size);
    // moved gives up its elements here, so its size and contents had to be checked before this
    // line.
    Value tree(std::move(moved));
    EXPECT_EQ(tree.as_array(), built);
    EXPECT_EQ(parse(write_compact(tree)).value(), tree);
    // Reuses an array that held 0 to 6 strings. Only the new element may remain: the inner
    // brackets of [[true]] are that element and the outer ones are built itself.
    built.clear();
    built.push_back(Value(Array{true}));
    EXPECT_EQ(write_compact(Value(built)), "[[true]]");
  }

  EXPECT_TRUE(Value(Array{}).is_array());
  EXPECT_TRUE(Value(Object{}).is_object());
  EXPECT_EQ(Value(Array{}), parse("[]").value());
  EXPECT_NE(Value(Array{}), Value(Object{}));
  Value grown = Value(Array{});
  grown.as_array().push_back("a");
  // The copy is then changed at two depths, by a new element and by a member inside that element.
  // grown must still write as ["a"], which fails if the two share storage.
  Value copy = grown;
  copy.as_array().push_back(Value(Object{}));
  copy.as_array()[1].as_object().insert("k", Array{1, 2});
  EXPECT_EQ(write_compact(grown), R"(["a"])");
  EXPECT_EQ(write_compact(copy), R"(["a",{"k":[1,2]}])");
  // Asking a value for another kind throws, as it always has.
  EXPECT_THROW((void)Value(1).as_string(), std::bad_variant_access);
  EXPECT_THROW((void)Value("abcdefgh").as_number(), std::bad_variant_access);
  EXPECT_THROW((void)Value().as_array(), std::bad_variant_access);
  EXPECT_THROW((void)Value(Array{}).as_object(), std::bad_variant_access);
  EXPECT_THROW((void)Value(0.5).as_bool(), std::bad_variant_access);
  EXPECT_EQ(Value(true), Value(true));
  EXPECT_NE(Value(true), Value(false));
  EXPECT_NE(Value(), Value(false));
  // Equality takes the stored form into account: 1.0 is held as a double and 1 as an integer, so
  // the values differ although the numbers are equal.
  EXPECT_NE(Value(1.0), Value(1));
}

// Any split of a text, however fine, must read exactly like the whole text.
TEST(JsonPieces, EverySplitReadsLikeTheWholeText) {
  // These texts let a split fall inside escapes, a surrogate pair, multi-byte characters, literals
  // and numbers. Incomplete and faulty texts are included because an error's message, position and
  // class must not depend on the pieces either.
  const std::string texts[] = {
      R"({"name":"al\"ice\u00e9\ud83d\ude00","uid":1234,"f":-12.5e-3,"l":[true,false,null,[],{}]})",
      " [ 0 , -0 , 18446744073709551616 , 1E+2 ] ",
      "\"\xE2\x82\xAC\xF0\x9F\x98\x80\"",
      "123",
      "-",
      "1.",
      "[1,2",
      "{\"a\":tru}",
      "\"\\ud800\\u0041\"",
      "\"\xE2\x82\"",
      "{\"a\":1} x",
      "[1e999]",
  };
  pieces::RandomSplits random(20240611, 4);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The whole-text read serves as the reference, so this test proves that splits agree with it,
    // not that the outcome itself is right. The tables in the tests above cover that.
    const Outcome whole = outcome_of(parse(text));
    pieces::for_each_split(text, random, 50, [&](const pieces::Pieces& split) {
      EXPECT_EQ(read_in_pieces(split), whole);
    });
  }
}

// Outcomes recorded from the byte-at-a-time reader this one replaced: for the fuzz seeds, and for
// texts that put multi-byte sequences, escapes, faults and numbers at every offset of the blocks
// the reader scans at once, plus long strings and the integer limits. Read whole, byte by byte and
// in random pieces, every text must end as recorded.
TEST(JsonPieces, EverySplitEndsAsTheFormerReaderDid) {
  pieces::RandomSplits random(17, 3);
  const int cases = testing::for_each_recorded(
      KORVANTHEL_SOURCE_DIR "/tests/base/data/json_reader_outcomes.txt",
      [&](const std::string& name, const std::string& text, const std::string& expected) {
        SCOPED_TRACE(name);
        pieces::for_each_split(text, random, 3, [&](const pieces::Pieces& split) {
          Parser parser;
          pieces::feed_all(parser, split, Parser::State::NeedMore);
          EXPECT_EQ(testing::json_outcome_text(parser.finish()), expected);
        });
      });
  // Without this check, a run that visited no recorded text would pass, because the expectations
  // inside the callbacks would never execute.
  EXPECT_GT(cases, 200);
}

TEST(JsonPieces, StatesFollowTheText) {
  Parser parser;
  EXPECT_EQ(parser.feed("  {\"a\""), Parser::State::NeedMore);
  // Complete is not final. Further whitespace leaves it as it is, but any other byte turns it into
  // Failed, and a failed parser stays so whatever follows. A caller that stops at Complete has
  // therefore not checked the rest of its input.
  EXPECT_EQ(parser.feed(":[1]}"), Parser::State::Complete);
  EXPECT_EQ(parser.feed(" \n"), Parser::State::Complete);
  EXPECT_EQ(parser.feed("x"), Parser::State::Failed);
  EXPECT_EQ(parser.error().message, "trailing characters");
  EXPECT_EQ(parser.feed("]]]"), Parser::State::Failed);

  Parser number;
  EXPECT_EQ(number.feed("12"), Parser::State::NeedMore);  // more digits may follow
  // A number has no closing character, so it is finish() that marks the end of input and turns the
  // pending digits into the value 12.
  auto value = number.finish();
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, Value(12));
}

// Takes the elements of arrays whose key begins with "take", and records what it was offered.
struct Recorder final : ElementSink {
  // Refused keys are recorded too. This separates an array that was offered and declined, as in
  // {"keep":[1,2]}, from one that was never offered, as in {"x":{"take":[1]}}.
  std::vector<std::string> offered;
  std::vector<std::string> elements;  // compact text

  bool take_elements_of(std::string_view key) override {
    offered.emplace_back(key);
    // substr shortens its count to the text available, so a key of fewer than four bytes, even an
    // empty one, simply does not match.
    return key.substr(0, 4) == "take";
  }
  void element(Value element) override { elements.push_back(write_compact(element)); }
};

struct SinkOutcome {
  std::vector<std::string> offered;
  std::vector<std::string> elements;
  std::string result;  // the tree in compact text, or the error

  friend bool operator==(const SinkOutcome&, const SinkOutcome&) = default;
  // GoogleTest finds this function by argument-dependent lookup and uses it to show both outcomes
  // as readable text when a comparison fails.
  friend void PrintTo(const SinkOutcome& o, std::ostream* out) {
    *out << "offered " << ::testing::PrintToString(o.offered) << ", elements "
         << ::testing::PrintToString(o.elements) << ", result " << o.result;
  }
};

SinkOutcome read_with_sink(const pieces::Pieces& pieces,
                           DuplicateKeys duplicates = DuplicateKeys::Replace) {
  // Declared before the parser, which is handed only its address: locals are destroyed in reverse
  // order, so the sink outlives the parser.
  Recorder recorder;
  Parser parser(kMaxDepth, duplicates);
  parser.set_element_sink(&recorder);
  EXPECT_FALSE(pieces::feed_all(parser, pieces, Parser::State::NeedMore).left_failed);
  // The recorder is read only after finish(), which can still deliver an element. In {"take":[1,2
  // the 2 might have more digits until the input ends, yet it is expected among the elements,
  // ahead of the error for the unclosed list.
  auto result = parser.finish();
  return {recorder.offered, recorder.elements,
          result.ok() ? write_compact(*result) : result.error().to_string()};
}

// Each row lists the keys offered, the elements handed over and the final tree or error. Elements
// that the sink takes are absent from the tree, which keeps an empty array in their place, while a
// declined array stays whole. Elements that contain arrays or objects arrive as one finished
// value: [2,[]] is handed over once and its inner parts are not offered separately.
TEST(JsonElementSink, TakesOnlyTheFirstTopLevelMembersArrayWhateverTheSplit) {
  using V = std::vector<std::string>;
  const struct Row {
    std::string text;
    SinkOutcome expected;
  } rows[] = {
      {R"( {"take" : [1, [2,[]], {"a":[3]}, "s"] } )",
       {{"take"}, {"1", "[2,[]]", R"({"a":[3]})", R"("s")"}, R"({"take":[]})"}},
      {R"({"take":[]})", {{"take"}, {}, R"({"take":[]})"}},
      {R"({"keep":[1,2]})", {{"keep"}, {}, R"({"keep":[1,2]})"}},
      // Only the first member's array, only at the top level, only an array.
      {R"({"a":1,"take":[1]})", {{}, {}, R"({"a":1,"take":[1]})"}},
      {R"({"take":[1],"take2":[2]})", {{"take"}, {"1"}, R"({"take":[],"take2":[2]})"}},
      {R"({"x":{"take":[1]}})", {{}, {}, R"({"x":{"take":[1]}})"}},
      {R"([{"take":[1]}])", {{}, {}, R"([{"take":[1]}])"}},
      {R"({"take":{"take":[1]}})", {{}, {}, R"({"take":{"take":[1]}})"}},
      // Errors are those of the whole text; elements complete before them have been handed over.
      {R"({"take":[1,{"a":2}]} x)",
       {{"take"}, {"1", R"({"a":2})"}, "trailing characters at line 1 column 22"}},
      {R"({"take":[1,{"a":2}] x)",
       {{"take"}, {"1", R"({"a":2})"}, "expected `,` or `}` at line 1 column 21"}},
      {R"({"take":[1,2)", {{"take"}, {"1", "2"}, "EOF while parsing a list at line 1 column 12"}},
      {R"({"take":[1,{"a")", {{"take"}, {"1"}, "EOF while parsing an object at line 1 column 15"}},
      {R"({"take":[1,])", {{"take"}, {"1"}, "trailing comma at line 1 column 12"}},
  };
  pieces::RandomSplits random(11, 4);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    pieces::for_each_split(row.text, random, 20, [&](const pieces::Pieces& split) {
      EXPECT_EQ(read_with_sink(split), row.expected);
    });
  }
  // With duplicates kept, a second member under the same key is not offered either.
  EXPECT_EQ(read_with_sink({R"({"take":[1],"take":[2]})"}, DuplicateKeys::Keep),
            (SinkOutcome{V{"take"}, V{"1"}, R"({"take":[],"take":[2]})"}));
}

TEST(JsonHostile, HugeInputsEndCleanly) {
  // As an integer this exceeds uint64 and then also the range of a double, hence the error. The
  // same digits after "0." only add precision to a small number, so that text must parse.
  const std::string digits(1'000'000, '7');
  EXPECT_EQ(error_of(digits), "number out of range at line 1 column 1000000");
  auto fraction = parse("0." + digits + "e-5");
  ASSERT_TRUE(fraction.ok());

  std::string escapes = "\"";
  for (int i = 0; i < 200'000; ++i) escapes += "\\u00e9\\n";
  escapes += "\"";
  auto decoded = parse(escapes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->as_string().size(), 600'000u);

  std::string many = "{";
  for (int i = 0; i < 100'000; ++i) many += "\"" + std::to_string(i) + "\":0,";
  // Overwrites the comma left by the last round, which would otherwise be a trailing comma and
  // make the text invalid.
  many.back() = '}';
  auto object = parse(many);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object->as_object().size(), 100'000u);

  std::string nested;
  // Each round opens an array and an object and closes neither, so the nesting limit is passed
  // within the first 64 rounds.
  for (int i = 0; i < 100'000; ++i) nested += "[{\"a\":";
  EXPECT_FALSE(parse(nested).ok());
}

TEST(JsonWriters, CompactEscapesExactly) {
  struct Row {
    std::string text;
    const char* expected;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\n\xC3\xA9", "\"line\\n\xC3\xA9\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(write_compact(Value(row.text)), row.expected);
  }
  Object object;
  object.insert("command", "brokerStateChanged");
  object.insert("message", "online");
  // Mixes both integer forms on purpose: 18446744073709551615 must be written in full, neither
  // rounded as a double nor wrapped to a negative number.
  object.insert("n", Array{Value(-3), Value(std::uint64_t{18446744073709551615u}), Value(nullptr),
                           Value(true)});
  EXPECT_EQ(
      write_compact(Value(object)),
      R"({"command":"brokerStateChanged","message":"online","n":[-3,18446744073709551615,null,true]})");
}

TEST(JsonWriters, DoublesReadBackAsTheSameDouble) {
  const double values[] = {0.1, 1.0, -0.0, 1e300, 5e-324, 123456789.125, -2.5e-7, 1e21};
  for (double d : values) {
    SCOPED_TRACE(d);
    const std::string text = write_compact(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    // The written text must show that it is a double. If 1.0 were written as 1, it would read back
    // as an integer and fail here.
    ASSERT_TRUE(back->as_number().is_float()) << text;
    EXPECT_EQ(std::get<double>(back->as_number().repr), d);
    // The comparison above treats -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(back->as_number().as_double()), std::signbit(d));
  }
  EXPECT_EQ(write_compact(Value(0.1)), "0.1");
  EXPECT_EQ(write_compact(Value(2.0)), "2.0");
  // JSON has no form for NaN or infinity, so both are written as null and, unlike the finite
  // values above, do not read back as numbers.
  EXPECT_EQ(write_compact(Value(Array{Value(std::nan("")), Value(-INFINITY)})), "[null,null]");
}

TEST(JsonWriters, PrettyAndDebugForms) {
  auto value = parse(R"({"a":[1,"x\"y",{}],"b":{"c":null,"d":[]},"e":1.5,"f":"t\tn\n\u001b"})");
  ASSERT_TRUE(value.ok());
  // Nested levels are indented by two spaces, but an empty array or object stays on one line as []
  // or {}.
  EXPECT_EQ(write_pretty(*value),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\\\"y\",\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": null,\n"
            "    \"d\": []\n"
            "  },\n"
            "  \"e\": 1.5,\n"
            "  \"f\": \"t\\tn\\n\\u001b\"\n"
            "}");
  EXPECT_EQ(
      debug_render(*value),
      R"(Object {"a": Array [Number(1), String("x\"y"), Object {}], )"
      R"("b": Object {"c": Null, "d": Array []}, "e": Number(1.5), "f": String("t\tn\n\u{1b}")})");
  EXPECT_EQ(debug_render(Value(false)), "Bool(false)");
  EXPECT_EQ(debug_render(Value(-8)), "Number(-8)");
  // Doubles in plain decimal digits, never with an exponent.
  EXPECT_EQ(debug_render(Value(Array{Value(1e21), Value(-2.5e-6), Value(3.0)})),
            "Array [Number(1000000000000000000000), Number(-0.0000025), Number(3)]");
  EXPECT_EQ(write_pretty(Value(Array{})), "[]");
}

// The byte count covers the part that was still a possible sequence: \xE2\x82 before x gives 2,
// but \xE0\x80 gives 1 because \x80 cannot follow \xE0. "Incomplete" is kept for input that ends
// while the sequence could still be finished.
TEST(Utf8Validation, DescribesTheFirstBadSequence) {
  struct Row {
    std::string bytes;
    std::string expected;  // empty: valid
  };
  const Row rows[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 3"},
      {"\xE2", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    const auto error = validate_utf8(row.bytes);
    EXPECT_EQ(error ? error->to_string() : "", row.expected);
    // Holds the two checkers to the same verdict: is_valid must return true exactly for the rows
    // where validate_utf8 reports no error.
    EXPECT_EQ(utf8::is_valid(row.bytes), row.expected.empty());
  }
}

}  // namespace
}  // namespace korvanthel::json
