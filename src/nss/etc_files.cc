/*
 * Reads account files whole into memory and parses their colon-separated text into user or group
 * records. Both public parsers share one template: a reader splits the text into fields, the
 * template checks field counts and encoding, and a converter builds one record from the fields.
 * The first error ends the parse and is returned with the record's number in place of a partial
 * list. A file that can't be opened reads as empty text, which parses to an empty list.
 */
#include "nss/etc_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

#include "common/unicode.h"
#include "common/unique_fd.h"

namespace korvanthel {
namespace {

using Fields = std::vector<std::string>;

bool is_terminator(char c) { return c == '\r' || c == '\n'; }

// Reads ':'-separated records with double-quote quoting. Every byte is looked at a bounded number
// of times, so a whole file costs time linear in its size.
class RecordReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit RecordReader(std::string_view input) : input_(input) {}

  // False at the end of the input.
  bool next(Fields& fields) {
    while (pos_ < input_.size() && is_terminator(input_[pos_])) ++pos_;
    if (pos_ == input_.size()) return false;
    fields.clear();
    while (true) {
      fields.push_back(read_field());
      if (pos_ < input_.size() && input_[pos_] == ':') {
        // Another field follows every colon, even at the end of a record: "a:b:" gives three
        // fields, the last one empty.
        ++pos_;
        continue;
      }
      return true;  // a terminator or the end of the input; terminators are skipped next time
    }
  }

 private:
  std::string read_field() {
    std::string value;
    if (pos_ < input_.size() && input_[pos_] == '"') {
      ++pos_;
      read_quoted(value);
    }
    // Text after a closing quote, up to the next colon or terminator, joins the same field:
    // "a""b"c is read as a"bc. A quote that isn't the field's first character is ordinary text.
    std::size_t start = pos_;
    while (pos_ < input_.size() && input_[pos_] != ':' && !is_terminator(input_[pos_])) ++pos_;
    value.append(input_.substr(start, pos_ - start));
    return value;
  }

  // Up to the closing quote; a doubled quote stands for one. An unclosed quote runs to the end.
  void read_quoted(std::string& value) {
    while (pos_ < input_.size()) {
      std::size_t quote = input_.find('"', pos_);
      if (quote == std::string_view::npos) {
        value.append(input_.substr(pos_));
        pos_ = input_.size();
        return;
      }
      value.append(input_.substr(pos_, quote - pos_));
      pos_ = quote + 1;
      if (pos_ < input_.size() && input_[pos_] == '"') {
        value.push_back('"');
        ++pos_;
        continue;
      }
      return;
    }
  }

  std::string_view input_;
  std::size_t pos_ = 0;
};

// Decimal, or hexadecimal after "0x"; either with one optional leading "+".
Result<std::uint32_t> parse_id(const std::string& text) {
  std::string_view digits = text;
  unsigned base = 10;
  // The prefix is tested before the sign, so "0x+1F" gives 31, while "+0x1F" is read as decimal
  // and fails at the x.
  if (digits.substr(0, 2) == "0x") {
    base = 16;
    digits.remove_prefix(2);
  }
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid number \"" + text + "\"");
  std::uint64_t value = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return fail("invalid number \"" + text + "\"");
    }
    value = value * base + digit;
    // Checked after every digit, so value fits 32 bits before the next step and the 64-bit product
    // can't overflow: 4294967296 is refused at its last digit, when 429496729 * 10 + 6 passes the
    // limit.
    if (value > 0xFFFFFFFFull) return fail("number too large \"" + text + "\"");
  }
  return static_cast<std::uint32_t>(value);
}

// Runs the reader over the whole input, checking the rules every record type shares, and hands
// each record to convert (which appends it or returns an error).
template <class Record, class Convert>
Result<std::vector<Record>> parse_records(std::string_view contents, std::size_t positions,
                                          Convert convert) {
  std::vector<Record> records;
  RecordReader reader(contents);
  Fields fields;
  std::size_t expected = 0;
  // Counts records, not text lines: blank lines are skipped, and a quoted field may span several
  // lines.
  for (std::size_t line = 1; reader.next(fields); ++line) {
    auto where = [line] { return "record " + std::to_string(line) + ": "; };
    if (line == 1) expected = fields.size();
    if (fields.size() != expected) {
      return fail(where() + "found " + std::to_string(fields.size()) + " fields, expected " +
                  std::to_string(expected));
    }
    for (const std::string& field : fields) {
      if (!unicode::is_valid_utf8(field)) return fail(where() + "invalid UTF-8");
    }
    // Only the first record can fail here, since later ones have already matched its count. The
    // converters index fields below positions without a check of their own; extra fields are
    // accepted and ignored.
    if (fields.size() < positions) {
      return fail(where() + "found " + std::to_string(fields.size()) + " fields, needs " +
                  std::to_string(positions));
    }
    // The converter may move strings out of fields, because next clears them before refilling.
    Result<Record> record = convert(fields);
    if (!record) return fail(where() + record.error());
    records.push_back(std::move(record).value());
  }
  return records;
}

Result<EtcUser> to_user(Fields& fields) {
  Result<std::uint32_t> uid = parse_id(fields[2]);
  if (!uid) return fail("uid: " + uid.error());
  Result<std::uint32_t> gid = parse_id(fields[3]);
  if (!gid) return fail("gid: " + gid.error());
  return EtcUser{std::move(fields[0]), std::move(fields[1]), *uid, *gid,
                 std::move(fields[4]), std::move(fields[5]), std::move(fields[6])};
}

// Empty pieces are kept: "a,,b" gives three names, the middle one empty, and empty text gives one
// empty name.
std::vector<std::string> split_members(std::string_view text) {
  std::vector<std::string> members;
  while (true) {
    std::size_t comma = text.find(',');
    members.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return members;
    text.remove_prefix(comma + 1);
  }
}

Result<EtcGroup> to_group(Fields& fields) {
  Result<std::uint32_t> gid = parse_id(fields[2]);
  if (!gid) return fail("gid: " + gid.error());
  return EtcGroup{std::move(fields[0]), std::move(fields[1]), *gid, split_members(fields[3])};
}

}  // namespace

Result<std::vector<EtcUser>> parse_passwd_file(std::string_view contents) {
  return parse_records<EtcUser>(contents, 7, to_user);
}

Result<std::vector<EtcGroup>> parse_group_file(std::string_view contents) {
  return parse_records<EtcGroup>(contents, 4, to_group);
}

std::string read_account_file(const std::string& path) {
  std::string contents;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return contents;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file; a read error other than EINTR also ends here, returning what
    // was read so far.
    if (n <= 0) return contents;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace korvanthel
