// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/etc_files.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <type_traits>

#include "base/byte_scan.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "passwd_quick_check.h"
#include "short_id.h"

namespace korvanthel {
namespace {

// One record as the reader hands it out. The views stay valid until the next record is read.
struct Record {
  std::vector<std::string_view> fields;
  std::string_view raw;        // the bytes from the record's first byte up to its end
  bool plain = true;           // no field was quoted, so raw is exactly the fields joined by ':'
  bool has_non_ascii = false;  // of a plain record: some byte of raw is not ASCII
};

bool is_terminator(char c) { return c == '\r' || c == '\n'; }
bool ends_unquoted_field(char c) { return c == ':' || is_terminator(c); }

// Reads ':'-separated records with double-quote quoting. Every byte is looked at a bounded number
// of times, so a whole file costs time linear in its size. Unquoted fields are views into the
// input; only quoted ones, which lose their quotes, are copied.
class RecordReader {
 public:
  explicit RecordReader(std::string_view input) : input_(input) {}

  // False at the end of the input.
  bool next(Record& record) {
    while (pos_ < input_.size() && is_terminator(input_[pos_])) ++pos_;
    if (pos_ == input_.size()) return false;
    record.fields.clear();
    if constexpr (std::endian::native == std::endian::little) {
      if (read_plain(record)) return true;
      record.fields.clear();
    }
    read_general(record);
    return true;
  }

 private:
  // The common record without any double quote, several bytes at a time: a byte-wise loop pays
  // a mispredicted branch at the end of every short field. False, with pos_ unchanged, for a
  // record with a quote anywhere or one that ends within the input's last word; the general
  // reader then reads it.
  bool read_plain(Record& record) {
    const std::size_t start = pos_;
    std::size_t field_start = start;
    std::uint64_t non_ascii = 0;
    std::size_t at = start;
    // Splits at the colons set in colons (bit i: byte at + i) and, when ends holds a bit, ends the
    // record at the first of them. True when the record ended.
    auto take = [&](std::uint64_t colons, std::uint64_t ends) {
      for (; colons != 0; colons &= colons - 1) {
        std::size_t colon = at + static_cast<std::size_t>(std::countr_zero(colons));
        record.fields.push_back(input_.substr(field_start, colon - field_start));
        field_start = colon + 1;
      }
      if (ends == 0) return false;
      pos_ = at + static_cast<std::size_t>(std::countr_zero(ends));
      record.fields.push_back(input_.substr(field_start, pos_ - field_start));
      record.raw = input_.substr(start, pos_ - start);
      record.plain = true;
      record.has_non_ascii = non_ascii != 0;
      return true;
    };
    // The whole chunks from at on: true when the record ended in one, false when it holds a
    // quote, nothing when the input has no whole chunk left.
    auto chunks = [&](auto kind) -> std::optional<bool> {
      using Chunk = typename decltype(kind)::type;
      for (; input_.size() - at >= Chunk::kSize; at += Chunk::kSize) {
        const Chunk chunk(input_.data() + at);
        const std::uint64_t ends = (chunk.equal('\n') | chunk.equal('\r')).bits();
        const std::uint64_t before_end = ends == 0 ? ~std::uint64_t{0} : (ends & -ends) - 1;
        if ((chunk.equal('"').bits() & before_end) != 0) return false;
        non_ascii |= chunk.non_ascii().bits() & before_end;
        if (take(chunk.equal(':').bits() & before_end, ends)) return true;
      }
      return std::nullopt;
    };
    if constexpr (!std::is_same_v<byte_scan::Widest, byte_scan::Word>) {
      if (std::optional<bool> ended = chunks(std::type_identity<byte_scan::Widest>{}))
        return *ended;
    }
    return chunks(std::type_identity<byte_scan::Word>{}).value_or(false);
  }

  void read_general(Record& record) {
    const std::size_t start = pos_;
    record.plain = true;
    record.has_non_ascii = false;
    quoted_used_ = 0;
    while (true) {
      record.fields.push_back(read_field(record));
      if (pos_ < input_.size() && input_[pos_] == ':') {
        ++pos_;
        continue;
      }
      break;  // a terminator or the end of the input; terminators are skipped next time
    }
    record.raw = input_.substr(start, pos_ - start);
  }

  std::string_view read_field(Record& record) {
    if (pos_ < input_.size() && input_[pos_] == '"') {
      record.plain = false;
      return read_quoted_field();
    }
    const std::size_t start = pos_;
    for (; pos_ < input_.size() && !ends_unquoted_field(input_[pos_]); ++pos_) {
      if (static_cast<unsigned char>(input_[pos_]) >= 0x80) record.has_non_ascii = true;
    }
    return input_.substr(start, pos_ - start);
  }

  // Up to the closing quote, where a doubled quote stands for one and an unclosed quote runs to
  // the end; then any unquoted bytes up to the field's end.
  std::string_view read_quoted_field() {
    if (quoted_used_ == quoted_.size()) quoted_.emplace_back();  // a deque: views stay valid
    std::string& value = quoted_[quoted_used_++];
    value.clear();
    ++pos_;
    while (pos_ < input_.size()) {
      std::size_t quote = input_.find('"', pos_);
      if (quote == std::string_view::npos) quote = input_.size();
      value.append(input_.substr(pos_, quote - pos_));
      pos_ = std::min(quote + 1, input_.size());
      if (pos_ < input_.size() && input_[pos_] == '"') {
        value.push_back('"');
        ++pos_;
        continue;
      }
      break;
    }
    const std::size_t rest = pos_;
    while (pos_ < input_.size() && !ends_unquoted_field(input_[pos_])) ++pos_;
    value.append(input_.substr(rest, pos_ - rest));
    return value;
  }

  std::string_view input_;
  std::size_t pos_ = 0;
  std::deque<std::string> quoted_;  // values of the current record's quoted fields
  std::size_t quoted_used_ = 0;
};

// Every field of the record is valid UTF-8. A plain record is the fields joined by an ASCII
// byte, so it is checked once as a whole, and not at all when all of it is ASCII.
bool is_valid_utf8(const Record& record) {
  if (record.plain) return !record.has_non_ascii || utf8::is_valid(record.raw);
  for (std::string_view field : record.fields) {
    if (!utf8::is_valid(field)) return false;
  }
  return true;
}

// The value of c as a digit in Base, or Base itself when it is none.
template <unsigned Base>
unsigned digit_value(char c) {
  unsigned decimal = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
  if (decimal < 10) return decimal;
  unsigned letter = (static_cast<unsigned>(static_cast<unsigned char>(c)) | 0x20) - 'a';
  if (Base == 16 && letter < 6) return letter + 10;
  return Base;
}

enum class IdError { kNone, kInvalid, kTooLarge };

// Base is a constant so that the multiplication, on which every digit waits, is cheap.
template <unsigned Base>
IdError parse_digits(std::string_view digits, std::uint32_t& id) {
  if (digits.empty()) return IdError::kInvalid;
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit = digit_value<Base>(c);
    if (digit == Base) return IdError::kInvalid;
    value = value * Base + digit;
    if (value > 0xFFFFFFFFull) return IdError::kTooLarge;
  }
  id = static_cast<std::uint32_t>(value);
  return IdError::kNone;
}

// Decimal, or hexadecimal after "0x"; either with one optional leading "+".
Status<> parse_id(std::string_view text, std::uint32_t& id) {
  std::string_view digits = text;
  const bool hex = digits.substr(0, 2) == "0x";
  if (hex) digits.remove_prefix(2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  IdError error = hex ? parse_digits<16>(digits, id) : parse_digits<10>(digits, id);
  if (error == IdError::kNone) return Ok{};
  const char* what = error == IdError::kInvalid ? "invalid number" : "number too large";
  return fail(std::string(what) + " \"" + std::string(text) + "\"");
}

// Runs the reader over the whole input, checking the rules every record type shares, and hands
// each record to take (which keeps what it needs or returns an error).
template <class Take>
Status<> read_records(std::string_view contents, std::size_t positions, Take take) {
  RecordReader reader(contents);
  Record record;
  std::size_t expected = 0;
  for (std::size_t line = 1; reader.next(record); ++line) {
    auto where = [line] { return "record " + std::to_string(line) + ": "; };
    const std::size_t count = record.fields.size();
    if (line == 1) expected = count;
    if (count != expected) {
      return fail(where() + "found " + std::to_string(count) + " fields, expected " +
                  std::to_string(expected));
    }
    if (!is_valid_utf8(record)) return fail(where() + "invalid UTF-8");
    if (count < positions) {
      return fail(where() + "found " + std::to_string(count) + " fields, needs " +
                  std::to_string(positions));
    }
    Status<> taken = take(record.fields);
    if (!taken) return fail(where() + taken.error());
  }
  return Ok{};
}

using Fields = std::vector<std::string_view>;
constexpr std::size_t kUserPositions = 7;
constexpr std::size_t kGroupPositions = 4;

// The checks of the numeric fields, in the order the full parsers make them.
Status<> check_user_ids(const Fields& fields, std::uint32_t& uid, std::uint32_t& gid) {
  if (auto short_uid = read_short_id(fields[2])) {
    if (auto short_gid = read_short_id(fields[3])) {
      uid = *short_uid;
      gid = *short_gid;
      return Ok{};
    }
  }
  if (auto parsed = parse_id(fields[2], uid); !parsed) return fail("uid: " + parsed.error());
  if (auto parsed = parse_id(fields[3], gid); !parsed) return fail("gid: " + parsed.error());
  return Ok{};
}

Status<> check_group_id(const Fields& fields, std::uint32_t& gid) {
  if (auto parsed = parse_id(fields[2], gid); !parsed) return fail("gid: " + parsed.error());
  return Ok{};
}

std::vector<std::string> split_members(std::string_view text) {
  std::vector<std::string> members;
  while (true) {
    std::size_t comma = text.find(',');
    members.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return members;
    text.remove_prefix(comma + 1);
  }
}

template <class Item>
Result<std::vector<Item>> records_or_error(Status<> status, std::vector<Item>&& records) {
  if (!status) return fail(std::move(status).error());
  return std::move(records);
}

}  // namespace

Result<std::vector<EtcUser>> parse_passwd_file(std::string_view contents) {
  std::vector<EtcUser> users;
  Status<> status = read_records(contents, kUserPositions, [&](const Fields& fields) {
    EtcUser user;
    if (auto ids = check_user_ids(fields, user.uid, user.gid); !ids) return ids;
    user.name = fields[0];
    user.password = fields[1];
    user.gecos = fields[4];
    user.homedir = fields[5];
    user.shell = fields[6];
    users.push_back(std::move(user));
    return Status<>(Ok{});
  });
  return records_or_error(std::move(status), std::move(users));
}

Result<std::vector<EtcGroup>> parse_group_file(std::string_view contents) {
  std::vector<EtcGroup> groups;
  Status<> status = read_records(contents, kGroupPositions, [&](const Fields& fields) {
    EtcGroup group;
    if (auto id = check_group_id(fields, group.gid); !id) return id;
    group.name = fields[0];
    group.password = fields[1];
    group.members = split_members(fields[3]);
    groups.push_back(std::move(group));
    return Status<>(Ok{});
  });
  return records_or_error(std::move(status), std::move(groups));
}

Result<std::vector<std::string>> parse_passwd_names(std::string_view contents) {
  std::vector<std::string> names;
  Status<> status = read_records(contents, kUserPositions, [&](const Fields& fields) {
    std::uint32_t uid, gid;
    if (auto ids = check_user_ids(fields, uid, gid); !ids) return ids;
    names.emplace_back(fields[0]);
    return Status<>(Ok{});
  });
  return records_or_error(std::move(status), std::move(names));
}

bool passwd_file_lists(std::string_view contents, std::string_view name) {
  if (std::optional<bool> listed = plain_passwd_file_lists(contents, name)) return *listed;
  bool listed = false;
  Status<> status = read_records(contents, kUserPositions, [&](const Fields& fields) {
    std::uint32_t uid, gid;
    if (auto ids = check_user_ids(fields, uid, gid); !ids) return ids;
    listed = listed || fields[0] == name;
    return Status<>(Ok{});
  });
  return status && listed;
}

Result<std::vector<std::string>> parse_group_names(std::string_view contents) {
  std::vector<std::string> names;
  Status<> status = read_records(contents, kGroupPositions, [&](const Fields& fields) {
    std::uint32_t gid;
    if (auto id = check_group_id(fields, gid); !id) return id;
    names.emplace_back(fields[0]);
    return Status<>(Ok{});
  });
  return records_or_error(std::move(status), std::move(names));
}

// Unlike the configuration and the user map, a file that fails part-way keeps what was read.
std::string read_account_file(const std::string& path) { return read_whole_file(path).bytes; }

}  // namespace korvanthel
