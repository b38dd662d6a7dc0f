// The Go scanner: tokens, automatic semicolons and lexical errors.
#include "project/search/go/go_scanner.h"

#include <utf8proc.h>

#include <array>
#include <charconv>

#include "base/unicode.h"

namespace varnu::project {

namespace {

// Turns Go source bytes into tokens on demand: next() skips blanks and comments, dispatches on the
// current character, and returns a token with its byte span and line. The cursor is off_, ch_ and
// w_; load() fills it from the offset, and advance() moves it and keeps line_ and lineStart_ in
// step. insertSemi_ carries over from one token to the next whether a line end or the end of input
// must become a semicolon. Errors do not stop the scan: helpers report them to error(), which
// keeps the one at the lowest offset, and a token still comes back.
constexpr char32_t kBom = 0xFEFF;

// The end marker -1 takes the ASCII branch and fails there, so utf8proc is not asked about it and
// identifier loops stop at the end of input.
bool isLetter(int32_t ch) {
  if (ch < 0x80) return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
  switch (utf8proc_category(ch)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

// Accepts Unicode decimal digits, which Go allows inside identifiers; number literals go through
// isDecimal and take ASCII digits only.
bool isDigit(int32_t ch) {
  if (ch < 0x80) return ch >= '0' && ch <= '9';
  return utf8proc_category(ch) == UTF8PROC_CATEGORY_ND;
}

bool isDecimal(int32_t ch) { return ch >= '0' && ch <= '9'; }
// Sets bit 0x20, so 'X' (0x58) becomes 'x' (0x78). ASCII digits already have that bit and -1 stays
// -1, but other characters may change, so the result is only good for comparing with letters.
int32_t lower(int32_t ch) { return ('a' - 'A') | ch; }
bool isHex(int32_t ch) { return isDecimal(ch) || (lower(ch) >= 'a' && lower(ch) <= 'f'); }

int digitVal(int32_t ch) {
  if (isDecimal(ch)) return ch - '0';
  if (lower(ch) >= 'a' && lower(ch) <= 'f') return lower(ch) - 'a' + 10;
  // Not below any base in use, so the d >= base test in scanEscape rejects non-digits and the end
  // of input alike.
  return 16;
}

const char* literalName(char prefix) {
  switch (prefix) {
    case 'x': return "hexadecimal literal";
    case 'o': case '0': return "octal literal";
    case 'b': return "binary literal";
    default: return "decimal literal";
  }
}

// The index of the first misplaced '_' in a number literal, or -1.
int64_t invalidSeparator(std::string_view x) {
  // x1 holds the lower-cased base letter. d holds the class of the last character: '0' for a
  // digit, '_' for a separator, '.' for anything else.
  int32_t x1 = ' ';
  int32_t d = '.';
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = lower(static_cast<unsigned char>(x[1]));
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      // The base prefix counts as a digit, so 0x_1F passes, while 0x1__F returns 4 because its
      // second underscore follows another one.
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    int32_t p = d;
    d = static_cast<unsigned char>(x[i]);
    if (d == '_') {
      if (p != '0') return static_cast<int64_t>(i);
    } else if (isDecimal(d) || (x1 == 'x' && isHex(d))) {
      d = '0';
    } else {
      // An underscore before a non-digit is blamed on the underscore: in 1_.5 the dot at index 2
      // gives 1.
      if (p == '_') return static_cast<int64_t>(i) - 1;
      d = '.';
    }
  }
  if (d == '_') return static_cast<int64_t>(x.size()) - 1;
  return -1;
}

std::string describeRune(int32_t ch) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
  std::string s = buf;
  if (ch >= 0 && base::isPrint(static_cast<char32_t>(ch))) {
    s += " '";
    base::appendUtf8(s, static_cast<char32_t>(ch));
    s += "'";
  }
  return s;
}

struct Keyword {
  std::string_view word;
  GoTok tok;
};

// scanIdentifier walks this table in order and compares whole words, so the order of entries does
// not affect the result.
constexpr std::array<Keyword, 25> kKeywords{{
    {"break", GoTok::kBreak},       {"case", GoTok::kCase},
    {"chan", GoTok::kChan},         {"const", GoTok::kConst},
    {"continue", GoTok::kContinue}, {"default", GoTok::kDefault},
    {"defer", GoTok::kDefer},       {"else", GoTok::kElse},
    {"fallthrough", GoTok::kFallthrough}, {"for", GoTok::kFor},
    {"func", GoTok::kFunc},         {"go", GoTok::kGo},
    {"goto", GoTok::kGoto},         {"if", GoTok::kIf},
    {"import", GoTok::kImport},     {"interface", GoTok::kInterface},
    {"map", GoTok::kMap},           {"package", GoTok::kPackage},
    {"range", GoTok::kRange},       {"return", GoTok::kReturn},
    {"select", GoTok::kSelect},     {"struct", GoTok::kStruct},
    {"switch", GoTok::kSwitch},     {"type", GoTok::kType},
    {"var", GoTok::kVar},
}};

}  // namespace

std::string_view goTokName(GoTok t) {
  // Indexed by the numeric value of the token, so the order here must match the declaration order
  // of GoTok; a token added in only one place shifts the names after it.
  static constexpr std::string_view kNames[] = {
      "ILLEGAL", "EOF", "IDENT", "INT", "FLOAT", "IMAG", "CHAR", "STRING",
      "+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", "&^",
      "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "&^=",
      "&&", "||", "<-", "++", "--", "==", "<", ">", "=", "!", "!=", "<=", ">=",
      ":=", "...", "(", "[", "{", ",", ".", ")", "]", "}", ";", ":", "~",
      "break", "case", "chan", "const", "continue", "default", "defer", "else",
      "fallthrough", "for", "func", "go", "goto", "if", "import", "interface", "map",
      "package", "range", "return", "select", "struct", "switch", "type", "var",
  };
  return kNames[static_cast<size_t>(t)];
}

GoScanner::GoScanner(std::string_view src) : src_(src) {
  load();
  // A leading byte order mark is skipped without an error, but token offsets still count its
  // bytes.
  if (ch_ == static_cast<int32_t>(kBom)) advance();
}

void GoScanner::error(size_t offset, std::string message) {
  // Reports can arrive out of order: a bad escape at offset 14 is reported before the unterminated
  // string that began at 10, and the later report then replaces it. At equal offsets the first
  // message stays.
  if (errorOffset_ < 0 || static_cast<int64_t>(offset) < errorOffset_) {
    errorOffset_ = static_cast<int64_t>(offset);
    errorMessage_ = std::move(message);
  }
}

void GoScanner::load() {
  if (off_ >= src_.size()) {
    off_ = src_.size();
    // -1 marks the end of input, and the scanning loops test for it. It differs from a NUL byte,
    // which is delivered as character 0.
    ch_ = -1;
    w_ = 0;
    return;
  }
  unsigned char b = static_cast<unsigned char>(src_[off_]);
  if (b < 0x80) {
    ch_ = b;
    w_ = 1;
    if (b == 0) error(off_, "illegal character NUL");
    return;
  }
  base::DecodedRune r = base::decodeRune(src_.substr(off_));
  ch_ = static_cast<int32_t>(r.rune);
  w_ = r.width;
  // Bad encoding is reported as the character becomes current, so it is caught inside comments and
  // literals too, with no check in their loops.
  if (!r.valid) {
    error(off_, "illegal UTF-8 encoding");
  } else if (r.rune == kBom && off_ > 0) {
    error(off_, "illegal byte order mark");
  }
}

void GoScanner::advance() {
  // Advancing at the end is a no-op, so callers need not test for it first.
  if (ch_ < 0) return;
  if (ch_ == '\n') {
    ++line_;
    // off_ is still on the newline here, so the next line starts one byte further.
    lineStart_ = off_ + 1;
  }
  off_ += static_cast<size_t>(w_);
  load();
}

// A newline is left in place while a semicolon is pending, because next() has to turn it into that
// semicolon.
void GoScanner::skipWhitespace() {
  while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insertSemi_) || ch_ == '\r') advance();
}

// With a semicolon pending and a comment starting at off_: does the line end
// before the next token? Reads ahead without moving or reporting anything.
bool GoScanner::commentEndsLine() {
  size_t i = off_;
  const size_t n = src_.size();
  while (i < n && src_[i] == '/') {
    if (i + 1 >= n) return false;
    if (src_[i + 1] == '/') return true;
    if (src_[i + 1] != '*') return false;
    i += 2;
    bool closed = false;
    while (i < n) {
      // A newline inside a block comment ends the line as well, as Go's semicolon rule requires.
      if (src_[i] == '\n') return true;
      if (src_[i] == '*' && i + 1 < n && src_[i + 1] == '/') {
        i += 2;
        closed = true;
        break;
      }
      ++i;
    }
    if (!closed) return true;  // the end of input ends the line
    while (i < n && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\r')) ++i;
    if (i >= n || src_[i] == '\n') return true;
  }
  return false;
}

void GoScanner::scanComment() {
  // At the '/' that starts a comment; the next character is '/' or '*'.
  const size_t start = off_;
  // A //line directive counts only in the first column, whereas the block form below is checked
  // wherever it stands.
  const bool atLineStart = start == lineStart_;
  advance();
  if (ch_ == '/') {
    advance();
    while (ch_ != '\n' && ch_ >= 0) advance();
    size_t textEnd = off_;
    // Drops the carriage return of a CRLF line ending, which would otherwise make the directive's
    // number invalid.
    if (textEnd > start + 2 && src_[textEnd - 1] == '\r') --textEnd;
    if (atLineStart) checkLineDirective(start, textEnd);
    return;
  }
  advance();
  while (ch_ >= 0) {
    int32_t ch = ch_;
    advance();
    if (ch == '*' && ch_ == '/') {
      advance();
      checkLineDirective(start, off_ - 2);
      return;
    }
  }
  error(start, "comment not terminated");
}

// Reports the malformed line and column numbers of a //line or /*line
// directive (the text from `start` to `textEnd`, without a closing */). What
// the directive means is not used: lines are always the file's own.
void GoScanner::checkLineDirective(size_t start, size_t textEnd) {
  std::string_view text = src_.substr(start, textEnd - start);
  if (text.size() < 7 || text.substr(2, 5) != "line ") return;
  text.remove_prefix(7);
  const size_t base = start + 7;
  // Reads the number after the last colon. i is 0 when there is no colon, and otherwise the index
  // after it even if the number is bad, which lets the caller tell the two failures apart.
  auto trailing = [](std::string_view t, size_t& i, int64_t& n) {
    size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) {
      i = 0;
      return false;
    }
    i = colon + 1;
    std::string_view digits = t.substr(i);
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    n = static_cast<int64_t>(v);
    return !digits.empty() && ec == std::errc() && p == digits.data() + digits.size();
  };
  constexpr int64_t kMaxLineCol = (int64_t{1} << 30) - 1;
  size_t i = 0;
  int64_t n = 0;
  bool ok = trailing(text, i, n);
  // Without a colon the text names no line number, so there is nothing to check.
  if (i == 0) return;
  if (!ok) {
    error(base + i, "invalid line number: " + std::string(text.substr(i)));
    return;
  }
  size_t i2 = 0;
  int64_t n2 = 0;
  // Tries for a second number before the first. For x.go:12:3 the first call gives i = 8, n = 3
  // and this one i2 = 5, n2 = 12, so 12 is the line and 3 the column. For x.go:12 it fails and 12
  // stays the line.
  bool ok2 = trailing(text.substr(0, i - 1), i2, n2);
  int64_t line = n;
  if (ok2) {
    std::swap(i, i2);
    line = n2;
    int64_t col = n;
    if (col == 0 || col > kMaxLineCol) {
      error(base + i2, "invalid column number: " + std::string(text.substr(i2)));
      return;
    }
    // Cuts off the column part, so that a message about the line quotes 12 and not 12:3.
    text = text.substr(0, i2 - 1);
  }
  if (line == 0 || line > kMaxLineCol) {
    error(base + i, "invalid line number: " + std::string(text.substr(i)));
  }
}

GoTok GoScanner::scanIdentifier(size_t start) {
  while (isLetter(ch_) || isDigit(ch_)) advance();
  std::string_view word = src_.substr(start, off_ - start);
  // Quick filter before the table walk: keywords start with letters from b (break) to v (var) and
  // have at least two letters. A keyword outside that range would need this test widened.
  if (word.size() > 1 && word[0] >= 'b' && word[0] <= 'v') {
    for (const Keyword& k : kKeywords) {
      if (k.word == word) return k.tok;
    }
  }
  return GoTok::kIdent;
}

// Returns bit 1 if a digit was seen and bit 2 if an underscore was, so 1_0 gives 3. For bases up
// to 10 it consumes any decimal digit and stores the offset of the first one too large in
// *invalid, so 0b12 stays one token with the 2 marked.
int GoScanner::digits(int base, int64_t* invalid) {
  int digsep = 0;
  if (base <= 10) {
    const int32_t max = '0' + base;
    while (isDecimal(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && invalid && *invalid < 0) {
        *invalid = static_cast<int64_t>(off_);
      }
      digsep |= ds;
      advance();
    }
  } else {
    while (isHex(ch_) || ch_ == '_') {
      digsep |= ch_ == '_' ? 2 : 1;
      advance();
    }
  }
  return digsep;
}

GoTok GoScanner::scanNumber() {
  const size_t start = off_;
  GoTok tok = GoTok::kIllegal;
  int base = 10;
  char prefix = 0;
  int digsep = 0;
  int64_t invalid = -1;

  // A literal such as .5 has no integer part and starts directly at the radix point.
  if (ch_ != '.') {
    tok = GoTok::kInt;
    if (ch_ == '0') {
      advance();
      switch (lower(ch_)) {
        case 'x': advance(); base = 16; prefix = 'x'; break;
        case 'o': advance(); base = 8; prefix = 'o'; break;
        case 'b': advance(); base = 2; prefix = 'b'; break;
        // The leading 0 is itself a digit, so a lone 0 does not count as having no digits.
        default: base = 8; prefix = '0'; digsep = 1; break;
      }
    }
    digsep |= digits(base, &invalid);
  }
  if (ch_ == '.') {
    tok = GoTok::kFloat;
    if (prefix == 'o' || prefix == 'b') {
      error(off_, std::string("invalid radix point in ") + literalName(prefix));
    }
    advance();
    digsep |= digits(base, &invalid);
  }
  // Checked after both parts, so 1. and .5 pass on the digits of one side, while 0x. is refused.
  if ((digsep & 1) == 0) error(off_, std::string(literalName(prefix)) + " has no digits");

  // In hexadecimal, digits() has already taken an 'e' as a digit, so 0x1e is the integer 30 and
  // only 'p' can start an exponent.
  if (int32_t e = lower(ch_); e == 'e' || e == 'p') {
    if (e == 'e' && prefix != 0 && prefix != '0') {
      error(off_, "exponent 'e' requires decimal mantissa");
    } else if (e == 'p' && prefix != 'x') {
      error(off_, "exponent 'p' requires hexadecimal mantissa");
    }
    advance();
    tok = GoTok::kFloat;
    if (ch_ == '+' || ch_ == '-') advance();
    int ds = digits(10, nullptr);
    digsep |= ds;
    if ((ds & 1) == 0) error(off_, "exponent has no digits");
  } else if (prefix == 'x' && tok == GoTok::kFloat) {
    error(off_, "hexadecimal mantissa requires a 'p' exponent");
  }
  if (ch_ == 'i') {
    tok = GoTok::kImag;
    advance();
  }
  std::string_view lit = src_.substr(start, off_ - start);
  // Held back until the kind of literal is known: 09 is a bad octal integer, but 09.5 and 09i are
  // legal decimals.
  if (tok == GoTok::kInt && invalid >= 0) {
    error(static_cast<size_t>(invalid),
          std::string("invalid digit '") + src_[static_cast<size_t>(invalid)] + "' in " +
              literalName(prefix));
  }
  if (digsep & 2) {
    if (int64_t i = invalidSeparator(lit); i >= 0) {
      error(start + static_cast<size_t>(i), "'_' must separate successive digits");
    }
  }
  return tok;
}

// At the character after a backslash. On an error stops at the offending
// character without consuming it and returns false.
bool GoScanner::scanEscape(char32_t quote) {
  const size_t start = off_;
  int n = 0;
  uint32_t base = 0, max = 0;
  switch (ch_) {
    case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
      advance();
      return true;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      // The first octal digit is not consumed here because it is part of the value, unlike the
      // letters x, u and U. Exactly three digits are needed: \101 gives 1*64 + 0*8 + 1 = 65.
      n = 3, base = 8, max = 255;
      break;
    case 'x':
      advance();
      n = 2, base = 16, max = 255;
      break;
    case 'u':
      advance();
      n = 4, base = 16, max = 0x10FFFF;
      break;
    case 'U':
      advance();
      n = 8, base = 16, max = 0x10FFFF;
      break;
    default:
      // Only the enclosing quote may be escaped: \" in a string, \' in a rune literal.
      if (ch_ == static_cast<int32_t>(quote)) {
        advance();
        return true;
      }
      error(start, ch_ < 0 ? "escape sequence not terminated" : "unknown escape sequence");
      return false;
  }
  uint32_t x = 0;
  for (; n > 0; --n) {
    uint32_t d = static_cast<uint32_t>(digitVal(ch_));
    if (d >= base) {
      error(off_, ch_ < 0 ? std::string("escape sequence not terminated")
                          : "illegal character " + describeRune(ch_) + " in escape sequence");
      return false;
    }
    x = x * base + d;
    advance();
  }
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    error(start, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

void GoScanner::scanRune(size_t start) {
  bool valid = true;
  int n = 0;
  for (;;) {
    int32_t ch = ch_;
    // The newline is not consumed, so next() can still turn it into a semicolon and the damage
    // stays on this line.
    if (ch == '\n' || ch < 0) {
      if (valid) {
        error(start, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    advance();
    if (ch == '\'') break;
    // Counts characters, with an escape as one because scanEscape consumes the rest of it: '\n'
    // gives 1, 'ab' gives 2 and '' gives 0.
    ++n;
    if (ch == '\\' && !scanEscape('\'')) valid = false;
  }
  if (valid && n != 1) error(start, "illegal rune literal");
}

void GoScanner::scanString(size_t start) {
  for (;;) {
    int32_t ch = ch_;
    if (ch == '\n' || ch < 0) {
      error(start, "string literal not terminated");
      break;
    }
    advance();
    if (ch == '"') break;
    // A failed escape is already reported, so the scan goes on to the closing quote. The offending
    // character is left unread, so a newline after the backslash still ends the literal.
    if (ch == '\\') (void)scanEscape('"');
  }
}

// Backslashes and newlines are ordinary here; only a backquote or the end of input stops the loop.
void GoScanner::scanRawString(size_t start) {
  for (;;) {
    int32_t ch = ch_;
    if (ch < 0) {
      error(start, "raw string literal not terminated");
      break;
    }
    advance();
    if (ch == '`') break;
  }
}

GoToken GoScanner::next() {
  for (;;) {
    skipWhitespace();
    GoToken t;
    t.pos = static_cast<uint32_t>(off_);
    t.line = line_;
    bool insertSemi = false;
    const int32_t ch = ch_;
    if (isLetter(ch)) {
      t.tok = scanIdentifier(off_);
      // A line may end after these words, so a return followed by a newline and x reads as two
      // statements.
      insertSemi = t.tok == GoTok::kIdent || t.tok == GoTok::kBreak ||
                   t.tok == GoTok::kContinue || t.tok == GoTok::kFallthrough ||
                   t.tok == GoTok::kReturn;
    } else if (isDecimal(ch) ||
               (ch == '.' && off_ + 1 < src_.size() && isDecimal(src_[off_ + 1]))) {
      insertSemi = true;
      t.tok = scanNumber();
    } else {
      auto is = [&](char c) {
        if (ch_ != c) return false;
        advance();
        return true;
      };
      // Operators whose second character may be '=' (op=) or repeat (op op).
      auto two = [&](GoTok single, GoTok withEq) { return is('=') ? withEq : single; };
      // Tests for '=' before the doubled form and consumes a character only on a match, so += and
      // ++ each become one token and a lone + leaves what follows unread.
      auto three = [&](GoTok single, GoTok withEq, char c2, GoTok doubled) {
        if (is('=')) return withEq;
        if (is(c2)) return doubled;
        return single;
      };
      if (ch == '/' && insertSemi_ && off_ + 1 < src_.size() &&
          (src_[off_ + 1] == '/' || src_[off_ + 1] == '*') && commentEndsLine()) {
        // Emits an empty semicolon at the comment without moving. The next call finds the flag
        // cleared and skips the comment, and the newline after it, as blank space.
        insertSemi_ = false;
        t.tok = GoTok::kSemicolon;
        t.newline = true;
        t.end = t.pos;
        return t;
      }
      if (ch == '/' && off_ + 1 < src_.size() && (src_[off_ + 1] == '/' || src_[off_ + 1] == '*')) {
        scanComment();
        continue;
      }
      const size_t start = off_;
      advance();
      switch (ch) {
        case -1:
          // The first call at the end gives the pending semicolon, and later calls give kEof
          // however often they are made.
          if (insertSemi_) {
            insertSemi_ = false;
            t.tok = GoTok::kSemicolon;
            t.newline = true;
            t.end = t.pos;
            return t;
          }
          t.tok = GoTok::kEof;
          break;
        case '\n':
          // Reached only with a semicolon pending, since skipWhitespace takes other newlines.
          // t.line was set before the advance, so the token belongs to the line it ends.
          insertSemi_ = false;
          t.tok = GoTok::kSemicolon;
          t.newline = true;
          t.end = t.pos + 1;
          return t;
        case '"': insertSemi = true; t.tok = GoTok::kString; scanString(start); break;
        case '\'': insertSemi = true; t.tok = GoTok::kChar; scanRune(start); break;
        case '`': insertSemi = true; t.tok = GoTok::kString; scanRawString(start); break;
        case ':': t.tok = two(GoTok::kColon, GoTok::kDefine); break;
        case '.':
          t.tok = GoTok::kPeriod;
          // Needs all three dots; two dots alone come out as two separate periods.
          if (ch_ == '.' && off_ + 1 < src_.size() && src_[off_ + 1] == '.') {
            advance();
            advance();
            t.tok = GoTok::kEllipsis;
          }
          break;
        case ',': t.tok = GoTok::kComma; break;
        case ';': t.tok = GoTok::kSemicolon; break;
        case '(': t.tok = GoTok::kLParen; break;
        case ')': insertSemi = true; t.tok = GoTok::kRParen; break;
        case '[': t.tok = GoTok::kLBrack; break;
        case ']': insertSemi = true; t.tok = GoTok::kRBrack; break;
        case '{': t.tok = GoTok::kLBrace; break;
        case '}': insertSemi = true; t.tok = GoTok::kRBrace; break;
        case '+':
          t.tok = three(GoTok::kAdd, GoTok::kAddAssign, '+', GoTok::kInc);
          insertSemi = t.tok == GoTok::kInc;
          break;
        case '-':
          t.tok = three(GoTok::kSub, GoTok::kSubAssign, '-', GoTok::kDec);
          insertSemi = t.tok == GoTok::kDec;
          break;
        case '*': t.tok = two(GoTok::kMul, GoTok::kMulAssign); break;
        case '/': t.tok = two(GoTok::kQuo, GoTok::kQuoAssign); break;
        case '%': t.tok = two(GoTok::kRem, GoTok::kRemAssign); break;
        case '^': t.tok = two(GoTok::kXor, GoTok::kXorAssign); break;
        case '<':
          // Tried first, so x<-1 scans as x, <- and 1, not as a comparison with a negative number.
          if (is('-')) {
            t.tok = GoTok::kArrow;
          } else if (is('<')) {
            t.tok = two(GoTok::kShl, GoTok::kShlAssign);
          } else {
            t.tok = two(GoTok::kLss, GoTok::kLeq);
          }
          break;
        case '>':
          t.tok = is('>') ? two(GoTok::kShr, GoTok::kShrAssign) : two(GoTok::kGtr, GoTok::kGeq);
          break;
        case '=': t.tok = two(GoTok::kAssign, GoTok::kEql); break;
        case '!': t.tok = two(GoTok::kNot, GoTok::kNeq); break;
        case '&':
          if (is('^')) {
            t.tok = two(GoTok::kAndNot, GoTok::kAndNotAssign);
          } else {
            t.tok = three(GoTok::kAnd, GoTok::kAndAssign, '&', GoTok::kLand);
          }
          break;
        case '|': t.tok = three(GoTok::kOr, GoTok::kOrAssign, '|', GoTok::kLor); break;
        case '~': t.tok = GoTok::kTilde; break;
        default:
          // A misplaced byte order mark was reported when it was read.
          if (ch != static_cast<int32_t>(kBom)) error(start, "illegal character " + describeRune(ch));
          // A stray character leaves the pending state as it was, so x # at the end of a line
          // still gets its semicolon.
          insertSemi = insertSemi_;
          t.tok = GoTok::kIllegal;
          break;
      }
    }
    // Stores this token's answer for the next call; the semicolon returns above skip this line and
    // clear the flag themselves.
    insertSemi_ = insertSemi;
    t.end = static_cast<uint32_t>(off_);
    return t;
  }
}

}  // namespace varnu::project
