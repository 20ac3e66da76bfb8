// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sso/error.h"

namespace korvanthel::sso {

// Prefixes the description according to kind, except for broker errors; a value outside the
// enumerators falls through to the bare description.
std::string SsoError::render() const {
  switch (kind) {
    case Kind::Io: return "I/O error: " + description;
    case Kind::Encoding: return "UTF-8 error: " + description;
    case Kind::Json: return "JSON error: " + description;
    case Kind::Broker: return description;  // already names its kind
  }
  return description;
}

}  // namespace korvanthel::sso
