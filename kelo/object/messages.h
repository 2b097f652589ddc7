// The message catalogue: the templates of every engine error, keyed by the
// error code.  Each template begins with its own code and a colon; its
// placeholders are "%(name)s" (one is "%(n)d", and "%%" is a percent sign),
// filled by %-formatting from the message's named values.
#pragma once

#include <cstdint>

namespace kelo {

struct MessageTemplate {
  const char* code;  // for example "KRE1024"
  const char* text;  // UTF-8, zero-terminated, static
};

// Compile errors (KCE) first, then runtime errors (KRE), each in code order.
constexpr uint32_t MESSAGE_TEMPLATE_COUNT = 63;
extern const MessageTemplate k_message_templates[MESSAGE_TEMPLATE_COUNT];

// The template of an error code, or null when the catalogue has none (such
// a code renders as itself).
const char* message_template(const char* code);

// Fills the engine's text map with the catalogue: each code interned, each
// template a constant-character string that points at the static text
// above.  The embedder's set-up runs it right after engine start-up.
void bind_error_messages();

}  // namespace kelo
