/*
 * Decodes a compact text made of schema lines and one value into a JSON-like tree. DecodeCompact
 * first collects lines such as "class P: x,y", then hands the text after the last of them to
 * LiteralParser, which turns P(1,[2]) into an object with x = 1 and y = [2]. The parser is
 * recursive descent with one token of lookahead: next() reads a token, and value() consumes it and
 * leaves the following one ready. An error sets a flag that stays set, and the decode succeeds
 * only if the flag is clear and the whole body was used.
 */
#include "guides/compact.h"

#include <unicode/uchar.h>

#include <charconv>
#include <map>
#include <vector>

#include "base/text.h"

namespace mq::guides {
namespace {

enum class Tok { kEnd, kIdent, kNumber, kText, kChar };

struct Token {
  // The default kind is the end token, so a freshly reset token already means "no more input".
  Tok kind = Tok::kEnd;
  std::string text;  // identifier, resolved text literal, or the number's spelling
  char32_t ch = 0;   // a kChar token's code point
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokenizer and the value parser of one decode. Every error sets `failed` for good.
class LiteralParser {
 public:
  // Loads the first token, as value() expects one to be ready. The parser keeps a view of the body
  // and a reference to the schemas, so both must outlive it.
  LiteralParser(std::string_view body,
                const std::map<std::string, std::vector<std::string>>& schemas)
      : s_(body), schemas_(schemas) {
    next();
  }

  bool failed() const { return failed_; }
  // Meaningful only together with failed(): a text literal that breaks off also leaves an end
  // token behind.
  bool atEnd() const { return t_.kind == Tok::kEnd; }

  // Parses the value that starts at the current token. Reading the token after it may fail even
  // though a value is returned, so callers must test failed_ before using the result.
  Loose value(int depth) {
    if (failed_) return nullptr;
    // The depth bounds the recursion and the node count bounds the total over the whole body, so
    // neither deep nesting nor long flat lists can grow without limit.
    if (depth > kMaxDepth || ++nodes_ > kMaxValues) return fail();
    switch (t_.kind) {
      case Tok::kChar:
        // The tokenizer never makes the sign part of a number, so negation is done here. It takes
        // one value of any form but keeps only numbers: --3 gives 3, and -null fails. Each sign
        // uses up one level of depth and one node.
        if (t_.ch == '-') {
          next();
          Loose v = value(depth + 1);
          if (failed_ || !v.is_number()) return fail();
          return -v.get<double>();
        }
        if (t_.ch == '[') return list(depth);
        return fail();
      case Tok::kText: {
        // The text has to be moved out before next() replaces the token.
        Loose v = std::move(t_.text);
        next();
        return v;
      }
      case Tok::kNumber: {
        double d = 0;
        const char* b = t_.text.data();
        const char* e = b + t_.text.size();
        auto [end, ec] = std::from_chars(b, e, d, std::chars_format::general);
        // The whole spelling must convert; a number outside the range of a double, such as 1e999,
        // fails the decode.
        if (ec != std::errc() || end != e) return fail();
        next();
        return d;
      }
      case Tok::kIdent:
        return identifier(depth);
      case Tok::kEnd:
        return fail();
    }
    return fail();
  }

 private:
  // The null returned here looks the same as a decoded null; only failed_ tells them apart.
  Loose fail() {
    failed_ = true;
    return nullptr;
  }

  bool isChar(char32_t c) const { return t_.kind == Tok::kChar && t_.ch == c; }

  void expect(char32_t c) {
    if (isChar(c)) {
      next();
    } else {
      failed_ = true;
    }
  }

  Loose list(int depth) {
    next();  // "["
    Loose out = Loose::array();
    // A comma may precede the closing bracket, so [1,] has one element. [1 2] fails for lack of a
    // comma, and [,] fails because a value is expected first. An unclosed list ends when value()
    // meets the end token.
    while (!failed_ && !isChar(']')) {
      out.push_back(value(depth + 1));
      if (failed_) return nullptr;
      if (isChar(',')) {
        next();
      } else if (!isChar(']')) {
        return fail();
      }
    }
    expect(']');
    return failed_ ? Loose(nullptr) : out;
  }

  Loose identifier(int depth) {
    // A copy, because next() overwrites the token while the name is still needed.
    const std::string name = t_.text;
    // The comma operator steps past the word before the result is built. These words are tested
    // before the schemas, so a class of the same name is never used.
    if (name == "null" || name == "None") return next(), Loose(nullptr);
    if (name == "true" || name == "True") return next(), Loose(true);
    if (name == "false" || name == "False") return next(), Loose(false);
    auto schema = schemas_.find(name);
    if (schema == schemas_.end()) return fail();
    next();
    expect('(');
    Loose out = Loose::object();
    const std::vector<std::string>& fields = schema->second;
    // Values are matched to field names by position and their number must be exact: with fields
    // x,y, P(1) fails at the missing comma and P(1,2,3) at the closing parenthesis.
    for (size_t i = 0; i < fields.size() && !failed_; ++i) {
      if (i > 0) expect(',');
      Loose v = value(depth + 1);
      if (failed_) break;
      out[fields[i]] = std::move(v);
    }
    expect(')');
    return failed_ ? Loose(nullptr) : out;
  }

  // Tokenizer -----------------------------------------------------------------------------

  void next() {
    t_ = Token{};
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return;
    const char c = s_[pos_];
    if (c == '"') return text();
    // A dot starts a number only when a digit follows, so .5 is a number while a lone dot becomes
    // a character token.
    if (isDigit(c) || (c == '.' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) return number();
    const DecodedRune r = DecodeRune(s_, pos_);
    if (r.valid && (r.rune == '_' || u_isalpha(UChar32(r.rune)))) return ident();
    // Broken UTF-8 becomes a replacement character token, which no rule of the parser accepts, so
    // outside a text literal it fails the decode.
    pos_ += r.size;
    t_.kind = Tok::kChar;
    t_.ch = r.valid ? r.rune : kReplacementChar;
  }

  // The first character was checked by next(), so at least one is consumed. Digits may follow it,
  // and letters are Unicode letters, not just ASCII.
  void ident() {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const DecodedRune r = DecodeRune(s_, pos_);
      if (!r.valid ||
          !(r.rune == '_' || u_isalpha(UChar32(r.rune)) || u_isdigit(UChar32(r.rune)))) {
        break;
      }
      pos_ += r.size;
    }
    t_.kind = Tok::kIdent;
    t_.text = std::string(s_.substr(start, pos_ - start));
  }

  // Only marks off the spelling; value() converts it. Digits after the dot are optional, but an
  // exponent needs at least one, so 1e+ fails.
  void number() {
    const size_t start = pos_;
    while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      const size_t digits = pos_;
      while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
      if (pos_ == digits) failed_ = true;  // an exponent without digits
    }
    t_.kind = Tok::kNumber;
    t_.text = std::string(s_.substr(start, pos_ - start));
  }

  // Reads `n` digits of `base` at pos_ into `out`.
  bool digits(int n, int base, uint32_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size()) return false;
      const int d = hexValue(s_[pos_]);
      if (d < 0 || d >= base) return false;
      out = out * uint32_t(base) + uint32_t(d);
      ++pos_;
    }
    return true;
  }

  void text() {
    ++pos_;  // the opening quote
    // Bytes are gathered first and checked as UTF-8 only after the closing quote, so \xC3\xA9
    // joins into the single character U+00E9.
    std::string raw;
    for (;;) {
      // A raw line break or the end of the body inside the quotes is an error; a line break in a
      // text must be written as \n.
      if (pos_ >= s_.size() || s_[pos_] == '\n') return (void)(failed_ = true);
      const char c = s_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        raw.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return (void)(failed_ = true);
      const char e = s_[pos_++];
      uint32_t v = 0;
      switch (e) {
        case 'a':
          raw.push_back('\a');
          break;
        case 'b':
          raw.push_back('\b');
          break;
        case 'f':
          raw.push_back('\f');
          break;
        case 'n':
          raw.push_back('\n');
          break;
        case 'r':
          raw.push_back('\r');
          break;
        case 't':
          raw.push_back('\t');
          break;
        case 'v':
          raw.push_back('\v');
          break;
        case '\\':
          raw.push_back('\\');
          break;
        case '"':
          raw.push_back('"');
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
          // Steps back so that the digit already read counts as the first of three: \101 is byte
          // 65, while \400 is 256 and does not fit a byte.
          --pos_;
          if (!digits(3, 8, v) || v > 255) return (void)(failed_ = true);
          raw.push_back(char(v));
          break;
        case 'x':
          if (!digits(2, 16, v)) return (void)(failed_ = true);
          raw.push_back(char(v));
          break;
        case 'u':
        case 'U':
          // Surrogates are refused even in pairs, so a character above U+FFFF needs the
          // eight-digit form, as in \U0001F600.
          if (!digits(e == 'u' ? 4 : 8, 16, v) || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
            return (void)(failed_ = true);
          }
          AppendUtf8(raw, char32_t(v));
          break;
        default:
          return (void)(failed_ = true);
      }
    }
    t_.kind = Tok::kText;
    // Byte escapes and raw bytes may leave broken UTF-8; such bytes read as U+FFFD.
    t_.text = ToValidUtf8(raw);
  }

  std::string_view s_;
  // Offset of the first byte after the current token.
  size_t pos_ = 0;
  Token t_;
  const std::map<std::string, std::vector<std::string>>& schemas_;
  bool failed_ = false;
  size_t nodes_ = 0;
};

}  // namespace

Result<Loose> DecodeCompact(std::string_view text) {
  if (text.size() > kMaxCompactInput) return NewError(std::string(kErrCompactTooLarge));
  std::map<std::string, std::vector<std::string>> schemas;
  // The body starts after the last schema line; lines before it that are not schema lines
  // are ignored.
  size_t bodyStart = 0;
  // Every line is examined, so a later line starting with "class " also counts as a schema line
  // and moves the start of the body behind it.
  for (size_t lineStart = 0; lineStart <= text.size();) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with("class ")) {
      const std::string_view rest = line.substr(6);
      const size_t colon = rest.find(':');
      if (colon == std::string_view::npos) return NewError(std::string(kErrCompactMalformed));
      std::vector<std::string> fields;
      const std::string_view list = TrimSpace(rest.substr(colon + 1));
      // Splits at commas; the last piece has no comma after it and runs to the end of the list.
      for (size_t b = 0;;) {
        const size_t comma = list.find(',', b);
        // Field names become object keys: broken UTF-8 in them reads as U+FFFD.
        fields.push_back(ToValidUtf8(
            TrimSpace(list.substr(b, comma == std::string_view::npos ? comma : comma - b))));
        if (comma == std::string_view::npos) break;
        b = comma + 1;
      }
      // A class declared twice keeps the later field list.
      schemas[std::string(TrimSpace(rest.substr(0, colon)))] = std::move(fields);
      bodyStart = lineEnd + 1;
    }
    lineStart = lineEnd + 1;
  }
  // A schema line that ends the text without a line break puts bodyStart one past the end, where
  // substr would throw. The empty body used instead fails as malformed.
  const std::string_view body =
      bodyStart >= text.size() ? std::string_view() : text.substr(bodyStart);
  LiteralParser parser(body, schemas);
  Loose v = parser.value(0);
  // The end test rejects anything left after the first complete value, such as the 2 in "1 2".
  if (parser.failed() || !parser.atEnd()) return NewError(std::string(kErrCompactMalformed));
  return v;
}

}  // namespace mq::guides
