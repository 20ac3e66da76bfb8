#include "check/trace_printer.h"

#include <cstdio>

#include "base/log.h"
#include "base/unicode.h"
#include "nss/trace.h"

namespace korvanthel::check {
namespace {

std::string hex_escape(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", value);
  return text;
}

void on_trace(std::string_view topic, const std::string& text, void* context) {
  static_cast<TracePrinter*>(context)->line(topic, text);
}

void on_log(const log::Event& event, void* context) {
  std::string text = std::string(log::level_name(event.level)) + " " + std::string(event.target);
  if (!event.message.empty()) text += ": " + event.message;
  for (const auto& [name, value] : event.fields) text += " " + name + "=" + value;
  static_cast<TracePrinter*>(context)->line("log", text);
}

}  // namespace

std::string printable(std::string_view text) {
  const std::string valid = unicode::decode_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += hex_escape(byte);
    } else if (byte == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F: C1 controls, which some terminals obey.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(valid[++i]));
      out += code;
    } else {
      out += valid[i];
    }
  }
  return out;
}

TracePrinter::TracePrinter(std::ostream& out) : out_(out) {
  trace::set_observer(&on_trace, this);
  log::set_sink(&on_log, this);
}

TracePrinter::~TracePrinter() {
  log::set_sink(nullptr);
  trace::set_observer(nullptr);
}

void TracePrinter::line(std::string_view topic, std::string_view text) {
  out_ << topic << ": " << printable(text) << '\n' << std::flush;
}

}  // namespace korvanthel::check
