// Tokens of Go source text, with the language's automatic semicolons.
//
// The scanner skips comments and reports the first lexical problem (illegal
// characters, unterminated literals and comments, bad escapes and number
// literals, malformed //line directives) through firstError() while still
// returning a token for the text, so the parser can find an earlier error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnu::project {

enum class GoTok : uint8_t {
  kIllegal, kEof,
  // literals
  kIdent, kInt, kFloat, kImag, kChar, kString,
  // operators and delimiters
  kAdd, kSub, kMul, kQuo, kRem, kAnd, kOr, kXor, kShl, kShr, kAndNot,
  kAddAssign, kSubAssign, kMulAssign, kQuoAssign, kRemAssign, kAndAssign, kOrAssign,
  kXorAssign, kShlAssign, kShrAssign, kAndNotAssign,
  kLand, kLor, kArrow, kInc, kDec, kEql, kLss, kGtr, kAssign, kNot, kNeq, kLeq, kGeq,
  kDefine, kEllipsis, kLParen, kLBrack, kLBrace, kComma, kPeriod, kRParen, kRBrack,
  kRBrace, kSemicolon, kColon, kTilde,
  // keywords
  kBreak, kCase, kChan, kConst, kContinue, kDefault, kDefer, kElse, kFallthrough, kFor,
  kFunc, kGo, kGoto, kIf, kImport, kInterface, kMap, kPackage, kRange, kReturn, kSelect,
  kStruct, kSwitch, kType, kVar,
};

// The spelling of a token kind: "+", "func", "IDENT"...
std::string_view goTokName(GoTok t);

struct GoToken {
  GoTok tok = GoTok::kIllegal;
  uint32_t pos = 0;   // byte offset of the first byte
  uint32_t end = 0;   // byte offset after the last byte
  uint32_t line = 1;  // 1-based line of pos
  bool newline = false;  // a semicolon inserted at a line end, a comment or the end of input
};

class GoScanner {
 public:
  // `src` must outlive the scanner. A byte order mark at the start is skipped.
  explicit GoScanner(std::string_view src);

  GoToken next();
  std::string_view text(const GoToken& t) const { return src_.substr(t.pos, t.end - t.pos); }

  bool failed() const { return errorOffset_ >= 0; }
  // The first lexical error (the one at the smallest offset); offset -1 if none.
  int64_t errorOffset() const { return errorOffset_; }
  const std::string& errorMessage() const { return errorMessage_; }

 private:
  // Current character: ch_ is the code point at off_ (-1 at the end), of w_ bytes.
  void advance();
  void load();
  void error(size_t offset, std::string message);
  void skipWhitespace();
  bool commentEndsLine();
  void scanComment();
  void checkLineDirective(size_t start, size_t textEnd);
  GoTok scanIdentifier(size_t start);
  GoTok scanNumber();
  bool scanEscape(char32_t quote);
  void scanRune(size_t start);
  void scanString(size_t start);
  void scanRawString(size_t start);
  int digits(int base, int64_t* invalid);

  std::string_view src_;
  size_t off_ = 0;
  int w_ = 0;
  int32_t ch_ = -1;
  uint32_t line_ = 1;
  size_t lineStart_ = 0;
  bool insertSemi_ = false;
  int64_t errorOffset_ = -1;
  std::string errorMessage_;
};

}  // namespace varnu::project
