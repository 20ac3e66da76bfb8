// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/trace_printer.h"

#include "base/control_escape.h"
#include "base/log.h"
#include "base/trace.h"
#include "base/unicode.h"

namespace korvanthel::check {
namespace {

// Merges trace messages, log events and direct calls into one stream of "topic: text" lines. A
// TracePrinter registers itself as trace observer and log sink when built; the two callbacks get
// it back through the context pointer and pass their text to line.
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

// The callbacks hold a raw pointer to this object, so both must be unhooked before it goes away.
TracePrinter::~TracePrinter() {
  log::set_sink(nullptr);
  trace::set_observer(nullptr);
}

void TracePrinter::line(std::string_view topic, std::string_view text) {
  out_ << topic << ": " << printable(text) << '\n' << std::flush;
}

}  // namespace korvanthel::check
