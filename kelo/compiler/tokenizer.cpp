// The lexer: one token per scan, read from the source executor's
// characters by their first byte.
#include "kelo/compiler/tokenizer.h"

#include <cmath>
#include <cstring>

#include "kelo/lib/platform.h"
#include "kelo/lib/stream.h"
#include "kelo/object/engine.h"
#include "kelo/object/intern.h"
#include "kelo/object/map.h"
#include "kelo/object/registration.h"
#include "kelo/object/string.h"
#include "kelo/object/text.h"

namespace kelo {

// Turns source characters into packed tokens on demand. peek calls scan_token only when everything
// written has been read; scan_token skips whitespace and comments, picks a reader by the first
// byte, and the reader ends in one of the push functions, which store into the ring. Characters
// are consumed from the source executor, and errors are added there while scanning goes on. Long
// identifiers and quoted texts share the text stream, so each use clears it first.
const ClassOps Tokenizer::ops = executor_kind_ops<Tokenizer>(&reg::Executor);

namespace {

bool is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Callers mostly pass bytes sign-extended through int8_t, so a byte from 0x80 up arrives negative:
// 0xE4 comes as -28 and is cast back before ch_len is asked. The range 128 to 255 covers callers
// that pass the byte unsigned.
bool is_multibyte_lead(int32_t c) {
  return c > 255 || (c < 0 && engine().ch_code->ch_len(static_cast<uint8_t>(c)) > 1) ||
         (c >= 128 && c <= 255 && engine().ch_code->ch_len(static_cast<uint8_t>(c)) > 1);
}

// The bytes of a character value (a String of one to eight bytes).
void write_character(MemoryStream* out, const Any& ch) {
  if (is_string(ch)) out->write(string_chars(ch), string_length(ch));
}

void write_byte(MemoryStream* out, char b) { out->write(&b, 1); }

}  // namespace

bool is_ident_start(int32_t c) { return is_letter(c) || is_multibyte_lead(c); }
// Digits and '_' can continue a name but not start one, so "_x" gives an operator token for '_'
// and then the identifier x.
bool is_ident_char(int32_t c) { return is_ident_start(c) || is_digit(c) || c == '_'; }

const char* keyword_text(int32_t number) {
  return number >= 1 && number <= KEYWORD_COUNT ? k_predefined_names[number - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Construction and release
// ---------------------------------------------------------------------------

Tokenizer::Tokenizer(const Any& source_executor) : Executor(&ops, empty_string()) {
  keywords = Map::new_map();
  Map* map = as_map(keywords);
  // Keyword numbers are also the string ids 1 to 37, which lets scan_identifier get the number by
  // one lookup of the interned name.
  for (int32_t i = 1; i <= KEYWORD_COUNT; ++i) map->insert(string_from_id(i), make_int(i));
  text = new_memory_stream();
  source = source_executor;
  // A plain pointer kept for speed of access; source holds the counted value behind it, so the two
  // must be set and cleared together.
  src_ = to_executor(source);
}

Any new_tokenizer(const Any& source_executor) { return new_object<Tokenizer>(source_executor); }

void Tokenizer::dispose() {
  // Cleared before the value it points into. The scanning entry points test src_ for null, so a
  // scan after this gives the end token.
  src_ = nullptr;
  source.clear();
  for (Any& slot : ring) slot.clear();
  text.clear();
  keywords.clear();
  Executor::dispose();
}

// Covers the same values that dispose clears. A new Any member must be added to both; src_ is left
// out because source already stands for that object.
void Tokenizer::visit(int32_t delta) {
  Executor::visit(delta);
  visit_value(keywords, delta);
  visit_value(text, delta);
  for (const Any& slot : ring) visit_value(slot, delta);
  visit_value(source, delta);
}

Executor* Tokenizer::source_executor() const { return src_; }

// ---------------------------------------------------------------------------
// The ring
// ---------------------------------------------------------------------------

Any& Tokenizer::peek() {
  // Every scan writes at least one slot, so the loop ends.
  while (read_count >= write_count) scan_token();
  // The counts only grow here and are masked to a slot, which needs a ring size that is a power of
  // two: count 9 falls on slot 1.
  return ring[read_count & (TOKEN_RING_SIZE - 1)];
}

// Overwrites what was stored eight writes earlier. Unread tokens are not lost through peek, since
// it scans only once read_count has caught up.
void Tokenizer::store(const Any& v) {
  ring[write_count & (TOKEN_RING_SIZE - 1)] = v;
  ++write_count;
}

// Must run after the token's last character is consumed, because byte 0 of the source is then the
// one that follows it. In "a -b" the '-' gets the space-before flag but not space-after, which the
// parser can use to tell the two sides apart.
void Tokenizer::push_token(uint32_t kind, uint32_t payload) {
  uint32_t flags = whitespace ? TOKEN_SPACE_BEFORE : 0;
  if (src_ && is_space(static_cast<int8_t>(src_->peek_byte(0)))) flags |= TOKEN_SPACE_AFTER;
  store(make_token(kind, flags, payload));
}

void Tokenizer::push_operator_token(uint32_t packed) { push_token(TOKEN_OPERATOR, packed); }
void Tokenizer::push_int_token(int32_t v) { push_token(TOKEN_INT, static_cast<uint32_t>(v)); }
void Tokenizer::push_float_token(float v) {
  uint32_t raw;
  // Keeps the bit pattern instead of converting the value, so 1.0f travels as 0x3F800000.
  std::memcpy(&raw, &v, 4);
  push_token(TOKEN_FLOAT, raw);
}
void Tokenizer::push_identifier_token(const Any& name) {
  // The marker must go first: it carries the kind and whitespace flags, and the name in the next
  // slot is a plain value without them. Once the marker is consumed, peek returns the name without
  // scanning.
  push_token(TOKEN_IDENTIFIER, 0);
  store(name);
}
void Tokenizer::push_keyword_token(int32_t number) {
  push_token(TOKEN_KEYWORD, static_cast<uint32_t>(number));
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

void Tokenizer::error(const char* code) {
  if (src_) src_->add_error(text_from_key(code));
}

void Tokenizer::error_radix(int32_t radix) {
  if (src_) src_->add_error(format_text(true, "KCE1015", {{"n", make_int(radix)}}));
}

// ---------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------

void Tokenizer::scan_token() {
  // Reset for each scan, so the flag speaks only of what was skipped directly before this token.
  whitespace = 0;
  if (!src_) {
    push_operator_token(0);
    return;
  }
  for (;;) {
    // The sign extension keeps bytes from 0x80 up away from the cases below; they reach the
    // default and is_ident_start.
    int32_t c = static_cast<int8_t>(src_->peek_byte(0));
    switch (c) {
      case 0:
        // A NUL before the real end ends the tokens as the end does, but it
        // is a fault of the source: it is reported once and left unread, so
        // every later scan gives the end token again.
        if (!src_->eos() && !nul_reported_) {
          nul_reported_ = true;
          error("KCE1001");
        }
        push_operator_token(0);
        return;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        skip_whitespace();
        whitespace = 1;
        // Goes round the outer loop, not out of the scan: whitespace and comments store nothing,
        // and the flag stays set for the token that follows.
        continue;
      case '/':
        src_->advance();
        // Each eat consumes on a match, so "/=" and both comment openers are tried before a lone
        // '/' is pushed.
        if (src_->eat('=')) {
          push_operator_token(pack_operator("/="));
          return;
        }
        if (src_->eat('/')) {
          skip_line_comment();
          continue;
        }
        if (src_->eat('*')) {
          skip_block_comment();
          continue;
        }
        push_operator_token('/');
        return;
      case '#':
        src_->advance();
        // Skipped as a line comment wherever it stands, not just on the first line.
        if (src_->eat('!')) {
          skip_line_comment();
          continue;
        }
        push_operator_token('#');
        return;
      case '\'': {
        src_->advance();
        // A quoted name skips the keyword lookup, so 'if' is an identifier named if and not KW_IF.
        Any name = intern_value(read_quoted('\'', '\''));
        push_identifier_token(name);
        return;
      }
      case '.':
        // Tested before the operator table, so that .5 is a number.
        if (is_digit(static_cast<int8_t>(src_->peek_byte(1)))) {
          read_number();
          return;
        }
        src_->advance();
        scan_operator(c);
        return;
      case '!': case '%': case '&': case '*': case '+': case '-': case ':':
      case '<': case '=': case '>': case '^': case '|': case '~':
        src_->advance();
        scan_operator(c);
        return;
      default:
        break;
    }
    if (is_ident_start(c)) {
      scan_identifier();
    } else if (is_digit(c)) {
      read_number();
    } else {
      src_->advance();
      // Brackets, commas and the like become operator tokens holding their own byte. A '"' does
      // too: its text is left unread for a later read_quoted.
      push_operator_token(static_cast<uint32_t>(c));
    }
    return;
  }
}

void Tokenizer::skip_whitespace() {
  for (;;) {
    uint8_t c = src_->peek_byte(0);
    if (c == '\r') {
      src_->advance();
      src_->eat('\n');
    } else if (c == ' ' || c == '\t' || c == '\n') {
      src_->advance();
    } else {
      return;
    }
  }
}

// The comment's end counts as whitespace; the end of input (or a NUL) does
// not, and the scan goes on to give the end token.
void Tokenizer::skip_line_comment() {
  for (;;) {
    uint8_t c = src_->peek_byte(0);
    if (c == 0) return;
    src_->advance();
    if (c == '\n') break;
    if (c == '\r') {
      src_->eat('\n');
      break;
    }
  }
  whitespace = 1;
}

void Tokenizer::skip_block_comment() {
  for (;;) {
    uint8_t c = src_->peek_byte(0);
    if (c == 0) {
      // Reported without consuming the end, so scan_token goes round once more and gives the end
      // token.
      error("KCE1021");
      return;
    }
    src_->advance();
    if (c == '*' && src_->eat('/')) break;
  }
  whitespace = 1;
}

void Tokenizer::scan_identifier() {
  // A name is gathered in a local buffer; one longer than that goes on in
  // the text stream.
  char local[64];
  uint32_t n = 0;
  MemoryStream* out = nullptr;
  // The first character needs no test, as scan_token has checked it. Characters are read whole, so
  // the loop condition sees a character's first byte and not its later ones. Inside this loop,
  // continue goes to that condition.
  do {
    Any ch = src_->read();
    if (!is_string(ch)) continue;
    const char* chars = string_chars(ch);
    uint32_t length = string_length(ch);
    // The test is on whole characters: with 63 bytes gathered, a two-byte character makes 65, so
    // the 63 bytes move to the stream and the character follows. Once out is set, everything goes
    // there, which keeps the order.
    if (!out && n + length <= sizeof local) {
      std::memcpy(local + n, chars, length);
      n += length;
      continue;
    }
    if (!out) {
      out = static_cast<MemoryStream*>(to_stream(text));
      out->clear();
      out->write(local, n);
    }
    out->write(chars, length);
  } while (is_ident_char(static_cast<int8_t>(src_->peek_byte(0))));
  const char* bytes = out ? reinterpret_cast<const char*>(out->buffer()) : local;
  if (out) n = out->byte_size;
  Any name = make_interned_string(bytes, n, string_hash(bytes, n), false);
  // Only keyword names are stored with an Int, so the type of the entry found tells a keyword from
  // an ordinary identifier.
  const Any* number = as_map(keywords)->op_at(name);
  if (number->is_int())
    push_keyword_token(number->i);
  else
    push_identifier_token(name);
}

// The first character c is consumed; the longest operator wins, the tests
// running in the order of the table of operators.
void Tokenizer::scan_operator(uint8_t c) {
  Executor* s = src_;
  switch (c) {
    case '!':
      if (s->eat('=')) {
        push_operator_token(s->eat('=') ? pack_operator("!==") : pack_operator("!="));
        return;
      }
      // The third byte must not continue a name: "!is x" gives "!is", but "!isEmpty" gives '!' and
      // the identifier isEmpty. All three bytes are looked at before any is consumed, so a failed
      // match leaves them unread.
      if (s->peek_byte(0) == 'i' && (s->peek_byte(1) == 's' || s->peek_byte(1) == 'n') &&
          !is_ident_char(static_cast<int8_t>(s->peek_byte(2)))) {
        s->advance();
        // Read between the two advances, while the second letter is at byte 0.
        bool is = s->peek_byte(0) == 's';
        s->advance();
        push_operator_token(is ? pack_operator("!is") : pack_operator("!in"));
        return;
      }
      push_operator_token('!');
      return;
    case '%':
    case '*':
    case '^':
    case '~':
      // 0x3D is '=', placed as the second character, which gives the same word as pack_operator:
      // "*=" is 0x3D2A.
      push_operator_token(s->eat('=') ? (0x3D00u | c) : c);
      return;
    case '&':
    case '|':
      // The doubled form repeats c in the second byte, so "&&" is 0x2626. No longer form is tried:
      // "&&=" comes out as "&&" and then '='.
      if (s->eat('='))
        push_operator_token(0x3D00u | c);
      else if (s->eat(static_cast<char>(c)))
        push_operator_token(static_cast<uint32_t>(c) << 8 | c);
      else
        push_operator_token(c);
      return;
    case '+':
    case '-':
      if (s->eat(static_cast<char>(c)))
        push_operator_token(static_cast<uint32_t>(c) << 8 | c);
      else if (s->eat('='))
        push_operator_token(0x3D00u | c);
      else
        push_operator_token(c);
      return;
    case '.':
      if (s->eat('.')) {
        if (s->eat('.'))
          push_operator_token(pack_operator("..."));
        else if (s->eat('<'))
          push_operator_token(pack_operator("..<"));
        else
          push_operator_token(pack_operator(".."));
      } else if (s->eat('?')) {
        push_operator_token(pack_operator(".?"));
      } else {
        push_operator_token('.');
      }
      return;
    case ':':
      if (s->eat(':'))
        push_operator_token(s->eat('?') ? pack_operator("::?") : pack_operator("::"));
      else
        push_operator_token(':');
      return;
    case '<':
      if (s->eat('<')) {
        push_operator_token(s->eat('=') ? pack_operator("<<=") : pack_operator("<<"));
      } else if (s->eat('=')) {
        push_operator_token(pack_operator("<="));
      } else if (s->eat('.')) {
        // eat does not give characters back, so after "<." there is no return to '<'. A missing
        // second dot is reported and the range operator is pushed all the same, which keeps the
        // token stream going.
        if (!s->eat('.')) error("KCE1001");
        push_operator_token(s->eat('<') ? pack_operator("<..<") : pack_operator("<.."));
      } else {
        push_operator_token('<');
      }
      return;
    case '=':
      if (s->eat('='))
        push_operator_token(s->eat('=') ? pack_operator("===") : pack_operator("=="));
      else
        push_operator_token('=');
      return;
    case '>':
      if (s->eat('>')) {
        if (s->eat('>'))
          push_operator_token(s->eat('=') ? pack_operator(">>>=") : pack_operator(">>>"));
        else
          push_operator_token(s->eat('=') ? pack_operator(">>=") : pack_operator(">>"));
      } else if (s->eat('=')) {
        push_operator_token(pack_operator(">="));
      } else {
        push_operator_token('>');
      }
      return;
    default:
      push_operator_token(c);
      return;
  }
}

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

void Tokenizer::read_number() {
  if (src_->peek_byte(0) == '0') {
    // The zero may be consumed before the radix is known because it adds nothing to the value. For
    // plain "0" the code below finds no digits left and still gives 0; "0.5" goes on at the dot.
    src_->advance();
    uint8_t p = src_->peek_byte(0);
    int32_t radix = p == 'x' || p == 'X' ? 16 : p == 'o' ? 8 : p == 'b' || p == 'B' ? 2 : 0;
    if (radix) {
      src_->advance();
      push_int_token(read_integer(radix));
      return;
    }
  }
  if (is_integer_literal()) {
    push_int_token(read_integer(10));
    return;
  }
  float value = read_decimal_part();
  if (src_->eat('.')) {
    float scale = 1.0f;
    float fraction = 0.0f;
    for (;;) {
      uint8_t c = src_->peek_byte(0);
      if (c == '_') {
        src_->advance();
        continue;
      }
      if (!is_digit(c)) break;
      src_->advance();
      // Each digit weighs a tenth of the one before: for "1.25" the fraction is 2 * 0.1 and then 5
      // * 0.01 more, about 0.25, to which the whole part 1 is added.
      scale = scale / 10.0f;
      fraction = fraction + static_cast<float>(c - '0') * scale;
    }
    value = fraction + value;
  }
  uint8_t e = src_->peek_byte(0);
  if (e == 'e' || e == 'E') {
    src_->advance();
    bool negative = false;
    if (src_->eat('-'))
      negative = true;
    else
      src_->eat('+');
    // Scanning goes on after the report: "1.5e" at the end of input reads exponent 0, so the power
    // is 1 and the token is 1.5.
    if (!is_digit(src_->peek_byte(0))) error("KCE1014");
    // The float suffix may follow the exponent's digits (1.0e5f).
    int32_t exponent = read_integer(10, true);
    // Negated as unsigned, because the digits may have wrapped to the lowest int32_t, whose signed
    // negation would overflow.
    if (negative) exponent = static_cast<int32_t>(0u - static_cast<uint32_t>(exponent));
    float power = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    value = power * value;
  }
  if (!src_->eat('f')) src_->eat('F');
  // At most one suffix letter is taken. In "1.5fx" the x is reported but stays unread, so the
  // Float is followed by an identifier.
  if (is_ident_char(static_cast<int8_t>(src_->peek_byte(0)))) error("KCE1010");
  push_float_token(value);
}

// Looks ahead over digits and '_': a float has an 'f' or 'F' there, or a
// '.' followed by a digit.
bool Tokenizer::is_integer_literal() {
  uint32_t k = 0;
  for (;;) {
    uint8_t c = src_->peek_byte(k);
    if (!is_digit(c) && c != '_') break;
    ++k;
  }
  // The dot in "3..5" is not followed by a digit, so 3 is an integer and ".." stays an operator.
  uint8_t c = src_->peek_byte(k);
  if (c == 'f' || c == 'F') return false;
  return !(c == '.' && is_digit(src_->peek_byte(k + 1)));
}

int32_t Tokenizer::read_integer(int32_t radix, bool before_float_suffix) {
  // Unsigned, so a literal too large for 32 bits wraps instead of overflowing a signed type;
  // 0xFFFFFFFF becomes -1.
  uint32_t value = 0;
  for (;;) {
    int32_t c = static_cast<int8_t>(src_->peek_byte(0));
    if (c == '_') {
      src_->advance();
      continue;
    }
    int32_t digit;
    if (is_digit(c))
      digit = c - '0';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      break;
    // A digit outside the radix stays unread and is reported below: "0b12" gives 1 with an error,
    // and the 2 is scanned as the next token.
    if (digit >= radix) break;
    src_->advance();
    value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
  }
  int32_t c = static_cast<int8_t>(src_->peek_byte(0));
  // In radix 10 an 'f' always ends the digits, and only an exponent may be followed by one;
  // read_number then consumes it as the suffix.
  if (before_float_suffix && (c == 'f' || c == 'F')) return static_cast<int32_t>(value);
  if (is_letter(c) || is_multibyte_lead(c) || is_digit(c) || c == '_') error_radix(radix);
  return static_cast<int32_t>(value);
}

float Tokenizer::read_decimal_part() {
  float v = 0.0f;
  for (;;) {
    uint8_t c = src_->peek_byte(0);
    if (c == '_') {
      src_->advance();
      continue;
    }
    if (!is_digit(c)) return v;
    src_->advance();
    v = v * 10.0f + static_cast<float>(c - '0');
  }
}

// ---------------------------------------------------------------------------
// Quoted texts
// ---------------------------------------------------------------------------

Any Tokenizer::read_quoted(char open, char close) {
  MemoryStream* out = static_cast<MemoryStream*>(to_stream(text));
  out->clear();
  if (!src_) return empty_string();
  // Counts the opener already consumed. With '(' and ')', the input a(b)c) goes to depth 2, back
  // to 1 and then to 0, and the text is a(b)c.
  int32_t depth = 1;
  for (;;) {
    // The end of input, or a NUL, ends the text; neither is consumed, so
    // the scan that follows meets it too.
    char c = static_cast<char>(src_->peek_byte(0));
    if (c == 0) {
      error("KCE1011");
      break;
    }
    Any ch = src_->read();
    // Tested before open: when both delimiters are the same character, the next one must close the
    // text and not nest.
    if (c == close) {
      if (--depth == 0) break;
      write_character(out, ch);
    } else if (c == open) {
      ++depth;
      write_character(out, ch);
    } else if (c == '\\') {
      char p = static_cast<char>(src_->peek_byte(0));
      if (p == 0) {
        error("KCE1011");
        break;
      }
      // The character after a backslash is consumed here, so an escaped delimiter neither closes
      // the text nor changes the depth.
      Any escaped = src_->read();
      switch (p) {
        case 'n':
        case '\n': write_byte(out, '\n'); break;
        case 'r': write_byte(out, '\r'); break;
        case 't': write_byte(out, '\t'); break;
        case 'f': write_byte(out, '\x0C'); break;
        case 'b': write_byte(out, '\x08'); break;
        case '"': write_byte(out, '"'); break;
        case '\\': write_byte(out, '\\'); break;
        case '\r':
          src_->eat('\n');
          out->write("\r\n", 2);
          break;
        default:
          // An unknown escape keeps its backslash: \d stays two characters, and so does an escaped
          // single quote.
          write_byte(out, '\\');
          write_character(out, escaped);
          break;
      }
    } else if (c == '\r') {
      // A lone carriage return and a CR LF pair both become CR LF in the text; a bare line feed
      // passes unchanged.
      src_->eat('\n');
      out->write("\r\n", 2);
    } else {
      write_character(out, ch);
    }
  }
  if (out->byte_size == 0) return empty_string();
  return make_string(reinterpret_cast<const char*>(out->buffer()), out->byte_size);
}

}  // namespace kelo
