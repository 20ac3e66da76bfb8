// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/trace_printer.h"

#include "base/control_escape.h"
#include "base/log.h"
#include "base/trace.h"
#include "base/unicode.h"

namespace korvanthel::check {
namespace {

// Turns trace notes and log events into escaped lines on one stream, and judges from the daemon
// lines whether the daemon answered properly. The constructor registers two callbacks with the
// printer as their context, and both end in line(). That passes daemon text to watch_daemon, which
// remembers the answer the last request calls for and compares it with the one that comes.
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
  std::string out;
  control_escape::append(unicode::decode_lossy(text), control_escape::Style::Line, out);
  return out;
}

TracePrinter::TracePrinter(std::ostream& out) : out_(out) {
  trace::set_observer(&on_trace, this);
  log::set_sink(&on_log, this);
}

TracePrinter::~TracePrinter() {
  // Both registrations hold a pointer to this object and must end with it.
  log::set_sink(nullptr);
  trace::set_observer(nullptr);
}

void TracePrinter::line(std::string_view topic, std::string_view text) {
  // Looks at the text as it came, before escaping can change it.
  if (topic == "daemon") watch_daemon(text);
  out_ << topic << ": " << printable(text) << '\n' << std::flush;
}

// Reads the lookup's own daemon lines ("request {...}", "answer NssAccount ...", "cannot
// connect to ...", "exchange failed, ...").
void TracePrinter::watch_daemon(std::string_view text) {
  if (text.starts_with("cannot connect to ") || text.starts_with("exchange failed, ")) {
    // Never reset: one failed exchange marks the whole lookup, even if a later one succeeds.
    daemon_failed_ = true;
  } else if (text.starts_with("request ")) {
    // {"NssAccountByName":"..."} or "NssAccounts": the variant is the first quoted word, and its
    // answer the same word without the key it is asked by.
    std::size_t open = text.find('"');
    std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    // A request without a quoted word leaves this empty, and its answer is then not judged.
    expected_answer_.clear();
    if (close != std::string_view::npos) {
      std::string_view name = text.substr(open + 1, close - open - 1);
      if (std::size_t by = name.find("By"); by != std::string_view::npos) name = name.substr(0, by);
      expected_answer_ = name;
    }
  } else if (text.starts_with("answer ")) {
    std::string_view variant = text.substr(7);
    variant = variant.substr(0, variant.find(' '));
    // After a request for NssAccountByName only the variant NssAccount passes; any other sets the
    // flag.
    if (!expected_answer_.empty() && variant != expected_answer_) daemon_failed_ = true;
  }
}

}  // namespace korvanthel::check
