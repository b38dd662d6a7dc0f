// Recursive-descent parser of Go source files. Expressions and types are
// parsed by the same functions (Go lets types appear where expressions are
// expected, as in conversions and make(T)), into a flat array of small nodes
// that keep just enough to check where a type is not allowed, to tell a type
// switch guard or a call from other expressions, and to find a receiver's
// base type. Parsing stops at the first syntax error.
#include "project/search/go/go_parser.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/unicode.h"
#include "project/search/go/go_scanner.h"

namespace varnu::project {

namespace {

using T = GoTok;

// Kinds group by how the checks treat them: checkExpr takes the ones that can stand for a value,
// isTypeElem looks for those that can only be types. A kStar or a kIndex may be either, as `*p`
// and `a[i]` read the same as `*T` and `G[T]`. kBad marks a place where an error was reported, and
// is also what kind() gives for index -1.
enum class NK : uint8_t {
  kBad, kIdent, kBasicLit, kFuncLit, kCompositeLit, kParen, kSelector, kIndex,
  kIndexList, kSlice, kTypeAssert, kTypeSwitchAssert, kCall, kStar, kUnary, kBinary,
  kKeyValue, kArrayType, kStructType, kFuncType, kInterfaceType, kMapType, kChanType,
  kEllipsis,
};

// Bits of a channel direction: a plain `chan T` has both set (3), `chan<- T` is 1 and `<-chan T`
// is 2.
constexpr uint8_t kSend = 1, kRecv = 2;
// Stands for "no position" because 0 is a valid offset, the start of the source.
constexpr uint32_t kNoPos = UINT32_MAX;

// Nodes refer to each other by index into nodes_, with -1 for no child, since the array moves as
// it grows. Parts that no later check needs, such as struct fields, the selected name or the
// second and later call arguments, are parsed for errors and then dropped.
struct Node {
  NK kind = NK::kBad;
  uint8_t op = 0;  // the operator of unary and binary nodes; the direction of a channel type
  bool flag = false;  // calls: has "..."
  uint32_t pos = 0;
  // Channel types: the arrow; array types: a "..." length; calls: the
  // argument count; identifiers: the end offset.
  uint32_t aux = kNoPos;
  int32_t a = -1, b = -1;  // children: operand, left and right, function and first argument
};

// A parsed list of expressions: what the statement checks look at.
struct ExprList {
  // Lists made by parseList hold at least one expression, so 0 means that no list was read, as in
  // `for range ch`.
  int count = 0;
  int32_t first = -1;
  // Stays -1 while all the expressions are plain identifiers, which is the condition for the left
  // side of `:=`.
  int32_t firstNonIdent = -1;
  uint32_t lastPos = 0;
};

// kNone is a header part that was left out, which makeExpr accepts. kLabeled means that the
// labelled statement and its terminator have been read already.
enum class SK : uint8_t { kNone, kExpr, kAssign, kSend, kIncDec, kLabeled, kBad };

// What the if, switch and for headers need in order to decide, after reading a simple statement,
// whether it was an initializer, a condition, a type switch guard or a range clause.
struct Simple {
  SK kind = SK::kNone;
  uint32_t pos = 0;
  ExprList lhs;
  int rhsCount = 0;
  int32_t rhs0 = -1;
  // Position and kind of the assignment operator, set for kAssign alone; the type switch check
  // uses them to tell `:=` from `=`.
  uint32_t tokPos = 0;
  T tok = T::kIllegal;
  bool isRange = false;
};

// The result of a parameter list. firstType is the node parseFuncDecl follows to find a receiver's
// base type; it stays -1 for an empty list or after an error.
struct Params {
  int count = 0;
  int32_t firstType = -1;
  uint32_t opening = 0;
};

// What a simple statement may turn into besides the basic forms: a label where a whole statement
// is expected, a range clause in the first part of a for header.
enum class StmtMode { kBasic, kLabelOk, kRangeOk };

// Binding strength from 1 (`||`) to 5 (`*` and its group). Other tokens give 0, below the lowest
// level parseBinaryExpr is asked for, and so end an expression.
int precedence(T t) {
  switch (t) {
    case T::kLor: return 1;
    case T::kLand: return 2;
    case T::kEql: case T::kNeq: case T::kLss: case T::kLeq: case T::kGtr: case T::kGeq:
      return 3;
    case T::kAdd: case T::kSub: case T::kOr: case T::kXor: return 4;
    case T::kMul: case T::kQuo: case T::kRem: case T::kShl: case T::kShr: case T::kAnd:
    case T::kAndNot:
      return 5;
    default: return 0;
  }
}

// Relies on the order of the GoTok enumerators: kIdent to kString must stay contiguous and contain
// just the tokens whose source text is worth quoting in a message.
bool isLiteral(T t) { return t >= T::kIdent && t <= T::kString; }

// The value of a string literal as written in an import declaration entry; false when it
// does not unquote.
bool unquote(std::string_view lit, std::string& out) {
  // After a false return `out` may hold the part decoded so far, so callers must test the result
  // before using it.
  out.clear();
  // A lone quote character would match as both front and back, and size() - 2 would wrap around.
  if (lit.size() < 2) return false;
  if (lit.front() == '`') {
    if (lit.back() != '`') return false;
    // Raw strings have no escapes; Go drops carriage returns from them, so a file with CRLF line
    // ends gives the same value.
    for (char c : lit.substr(1, lit.size() - 2)) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (lit.front() != '"' || lit.back() != '"') return false;
  std::string_view s = lit.substr(1, lit.size() - 2);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // A bare quote inside the literal would have ended it, and an interpreted string cannot span
    // lines.
    if (c == '"' || c == '\n') return false;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Steps over the backslash and refuses one that is the last character, before s[i] is read.
    if (++i >= s.size()) return false;
    char e = s[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': case 'u': case 'U': {
        int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        // Eight hex digits fill exactly 32 bits, so v cannot overflow before the range check
        // below.
        for (int k = 0; k < n; ++k) {
          if (i >= s.size() || hex(s[i]) < 0) return false;
          v = v * 16 + static_cast<uint32_t>(hex(s[i++]));
        }
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          // Refuses values above the last code point and the surrogate halves D800 to DFFF, which
          // have no UTF-8 form.
          if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
          base::appendUtf8(out, v);
        }
        break;
      }
      // An octal escape has exactly three digits, the first being e itself; any other character
      // after the backslash is an error.
      default: {
        if (e < '0' || e > '7') return false;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2; ++k) {
          if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
          v = v * 8 + static_cast<uint32_t>(s[i++] - '0');
        }
        // Three octal digits reach 511 but a byte ends at 255: `\377` is accepted, while `\400` is
        // 4*64 = 256 and refused.
        if (v > 255) return false;
        out += static_cast<char>(v);
      }
    }
  }
  return true;
}

// Accepts printable, non-space characters of any script. Of the ASCII punctuation, just + - . / @
// _ and ~ are left once kIllegal is taken out.
bool validImportPath(std::string_view path) {
  constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  if (path.empty()) return false;
  while (!path.empty()) {
    base::DecodedRune r = base::decodeRune(path);
    path.remove_prefix(static_cast<size_t>(r.width));
    // Bytes that are not valid UTF-8, which \x escapes can produce, are refused, and so is a
    // replacement character that is correctly encoded.
    if (!r.valid || r.rune == base::kReplacementChar) return false;
    if (!base::isPrint(r.rune) || base::isSpace(r.rune)) return false;
    // The range test must come before the cast: cut down to a char, U+0121 would become 0x21 and
    // be taken for `!`.
    if (r.rune < 0x80 && kIllegal.find(static_cast<char>(r.rune)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Works with one token of lookahead: each parse function starts with tok_ on the first token of
// its construct and leaves it on the first token after it. Errors are sticky: the first one is
// stored and turns the current token into end of input, so callers need not test for failure after
// each call and all loops run out by themselves.
class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src), scanner_(src) {}

  base::Result<GoFile> parse(GoParseMode mode);

 private:
  // Counts recursion depth for the lifetime of a parse function's frame. It sits in the functions
  // that nested input recurses through (types, unary expressions, literal values, statements), so
  // that deep input ends in a syntax error rather than a stack overflow.
  struct Nest {
    explicit Nest(Parser& p) : p_(p) {
      // The count goes up even when the limit is passed, because the destructor takes it down in
      // either case. The error makes the current token kEof, which is what stops further descent.
      if (++p_.depth_ > kGoMaxNesting) p_.error(p_.tok_.pos, "exceeded max nesting depth");
    }
    ~Nest() { --p_.depth_; }
    // A copy would lower the depth a second time on destruction.
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    Parser& p_;
  };

  // Tokens and errors.
  void next();
  bool at(T t) const { return tok_.tok == t; }
  void error(uint32_t pos, std::string message);
  void errorExpected(uint32_t pos, std::string_view what);
  uint32_t expect(T t);
  void expectClosing(T t, std::string_view context);
  void expectSemi();
  bool atComma(std::string_view context, T follow);

  // Nodes.
  int32_t node(NK kind, uint32_t pos, int32_t a = -1, int32_t b = -1);
  // Accepts -1, so results of optional parses can be tested without a check first.
  NK kind(int32_t n) const { return n < 0 ? NK::kBad : nodes_[static_cast<size_t>(n)].kind; }
  // Needs n >= 0. The reference is invalid after the next node() call, as that may reallocate
  // nodes_; copy the fields or the whole node when new nodes are made in between.
  Node& at(int32_t n) { return nodes_[static_cast<size_t>(n)]; }
  int32_t unparen(int32_t n) const;
  bool isTypeElem(int32_t n) const;
  std::pair<int32_t, int32_t> extractName(int32_t x, bool force);
  int32_t checkExpr(int32_t x);
  int32_t checkExprOrType(int32_t x);

  // Types.
  int32_t parseIdent();
  int32_t parseType();
  int32_t tryIdentOrType();
  int32_t parseTypeName(int32_t ident);
  int32_t parseQualifiedIdent(int32_t ident);
  int32_t parseTypeInstance(int32_t typ);
  int32_t parseArrayType(uint32_t lbrack, int32_t len);
  std::pair<int32_t, int32_t> parseArrayFieldOrTypeInstance(int32_t name);
  int32_t parseStructType();
  void parseFieldDecl();
  int32_t parseInterfaceType();
  void parseMethodSpec(bool& isMethod, int32_t& typ);
  int32_t embeddedElem(int32_t x);
  int32_t embeddedTerm();
  int32_t parseMapType();
  int32_t parseChanType();
  int32_t parseFuncType();
  std::pair<int32_t, int32_t> parseParamDecl(int32_t name, bool typeSetsOK);
  Params parseParameterList(int32_t name0, int32_t typ0, T closing);
  Params parseTypeParams(bool refuse, std::string_view refusal);
  Params parseParameters();
  void parseResult();

  // Expressions.
  int32_t parseOperand();
  int32_t parsePrimaryExpr(int32_t x);
  int32_t parseUnaryExpr();
  int32_t parseBinaryExpr(int32_t x, int prec1, bool check);
  // Gives back whatever was read, possibly a type. parseRhs then refuses types, while
  // parseRhsOrType refuses only an array type of length `...`.
  int32_t parseExpr() { return parseBinaryExpr(-1, 1, true); }
  int32_t parseRhs() { return checkExpr(parseExpr()); }
  int32_t parseRhsOrType() { return checkExprOrType(parseExpr()); }
  ExprList parseList();
  int32_t parseFuncTypeOrLit();
  int32_t parseIndexOrSliceOrInstance(int32_t x);
  int32_t parseCallOrConversion(int32_t fun);
  int32_t parseLiteralValue(int32_t typ);
  int32_t parseValue();

  // Statements.
  void parseBody();
  void parseStmtList();
  void parseStmt();
  Simple parseSimpleStmt(StmtMode mode);
  void makeExpr(const Simple& s, std::string_view want);
  void parseCallExpr(std::string_view what);
  void parseIfStmt();
  void parseSwitchStmt();
  void parseSelectStmt();
  void parseForStmt();

  // Declarations.
  void parseGenDecl(T keyword, bool topLevel);
  void parseImportSpec(GoImportDecl& decl);
  void parseValueSpec(T keyword, int iota, bool topLevel);
  void parseTypeSpec(bool topLevel);
  void parseFuncDecl();
  void parseDecl();

  // A view, not a copy: the source text must outlive the parser.
  std::string_view src_;
  GoScanner scanner_;
  GoToken tok_;
  // End of the token before tok_, for errors that belong right after what was just read and not at
  // the next token.
  uint32_t prevEnd_ = 0;
  // Negative while the header of an if, for or switch is read, where `{` after a name opens the
  // body. Brackets, parentheses and function literals raise it, so inside `if f(T{}) {` it goes
  // from -1 to 0 and the literal is allowed again. Each increment needs its decrement, and headers
  // save and restore the value.
  int exprLev_ = 0;
  int depth_ = 0;
  // Once set it stays set; the position and message below are then final.
  bool failed_ = false;
  uint32_t errorPos_ = 0;
  std::string errorMessage_;
  std::vector<Node> nodes_;
  GoFile file_;
};

void Parser::next() {
  // Must be saved before tok_ is replaced.
  prevEnd_ = tok_.end;
  // After an error the token has to stay kEof; scanning on would bring the loops back to life.
  if (failed_) return;
  tok_ = scanner_.next();
}

void Parser::error(uint32_t pos, std::string message) {
  // Later errors are mostly consequences of the first, so they are dropped. Callers rely on this
  // when they report something specific and then run into a generic expect.
  if (failed_) return;
  failed_ = true;
  errorPos_ = pos;
  errorMessage_ = std::move(message);
  // From here on every token is the end of input, so all loops finish.
  tok_.tok = T::kEof;
}

// Names the token that was found only if the error is at the current token; for an error at an
// earlier position that token would mislead.
void Parser::errorExpected(uint32_t pos, std::string_view what) {
  std::string msg = "expected " + std::string(what);
  if (pos == tok_.pos && !failed_) {
    // This semicolon was not typed but stands for a line end, so the message says newline.
    if (at(T::kSemicolon) && tok_.newline) {
      msg += ", found newline";
    } else if (isLiteral(tok_.tok)) {
      msg += ", found " + std::string(scanner_.text(tok_));
    } else {
      msg += ", found '" + std::string(goTokName(tok_.tok)) + "'";
    }
  }
  error(pos, std::move(msg));
}

// Returns the token's position even on a mismatch. In that case the error has already frozen the
// token at kEof and next() has no effect.
uint32_t Parser::expect(T t) {
  uint32_t pos = tok_.pos;
  if (!at(t)) errorExpected(pos, "'" + std::string(goTokName(t)) + "'");
  next();
  return pos;
}

// For lists that may span lines. The specific message is recorded first, so the failing expect
// after it adds nothing.
void Parser::expectClosing(T t, std::string_view context) {
  if (!at(t) && at(T::kSemicolon) && tok_.newline) {
    error(tok_.pos, "missing ',' before newline in " + std::string(context));
  }
  expect(t);
}

void Parser::expectSemi() {
  // Go lets the semicolon be left out before a closing `)` or `}`, as in `{ x := 1 }`. The bracket
  // is not consumed, because the enclosing construct expects it.
  if (at(T::kRParen) || at(T::kRBrace)) return;
  if (at(T::kSemicolon)) {
    next();
  } else {
    errorExpected(tok_.pos, "';'");
  }
}

// Decides whether a list goes on. True leaves the comma for the caller to consume; false means
// that the closing token `follow` was reached or an error was recorded. A trailing comma works
// because callers test for the closing token again at the top of their loop.
bool Parser::atComma(std::string_view context, T follow) {
  if (at(T::kComma)) return true;
  if (!at(follow)) {
    std::string msg = "missing ','";
    if (at(T::kSemicolon) && tok_.newline) msg += " before newline";
    error(tok_.pos, msg + " in " + std::string(context));
  }
  return false;
}

// Appends a node and returns its index, which stays valid for the whole parse, unlike references
// got from at().
int32_t Parser::node(NK k, uint32_t pos, int32_t a, int32_t b) {
  Node n;
  n.kind = k;
  n.pos = pos;
  n.a = a;
  n.b = b;
  nodes_.push_back(n);
  return static_cast<int32_t>(nodes_.size() - 1);
}

int32_t Parser::unparen(int32_t n) const {
  while (n >= 0 && nodes_[static_cast<size_t>(n)].kind == NK::kParen) {
    n = nodes_[static_cast<size_t>(n)].a;
  }
  return n;
}

// Tells whether an expression contains something that can only be a type, such as `[]int` or
// `~int`. One such operand settles that a bracket after a type name holds type parameters and not
// an array length.
bool Parser::isTypeElem(int32_t n) const {
  // Left operands are followed in a loop: operator chains can be long.
  while (n >= 0) {
    const Node& x = nodes_[static_cast<size_t>(n)];
    switch (x.kind) {
      case NK::kArrayType: case NK::kStructType: case NK::kFuncType: case NK::kInterfaceType:
      case NK::kMapType: case NK::kChanType:
        return true;
      case NK::kBinary:
        // Only the right operand costs recursion; the parser builds operator chains to the left,
        // so right operands stay shallow.
        if (isTypeElem(x.b)) return true;
        n = x.a;
        break;
      case NK::kUnary:
        return x.op == static_cast<uint8_t>(T::kTilde);
      case NK::kParen:
        n = x.a;
        break;
      default:
        return false;
    }
  }
  return false;
}

// In `type T[P C]`, tells a type parameter P with constraint C from an array
// length expression: returns the parameter name and its constraint (either
// may be -1).
std::pair<int32_t, int32_t> Parser::extractName(int32_t x, bool force) {
  // Walk down the left operands of a chain of "|".
  std::vector<int32_t> ors;
  // The expression parser reads `P *C|D` as (P*C)|D, so the possible parameter name lies at the
  // bottom left. `ors` collects the `|` nodes from the outside in.
  int32_t bottom = x;
  while (kind(bottom) == NK::kBinary && at(bottom).op == static_cast<uint8_t>(T::kOr)) {
    ors.push_back(bottom);
    bottom = at(bottom).a;
  }
  // force for the bottom operand: any right operand above it is a type element.
  bool f = force;
  for (int32_t o : ors) f = f || isTypeElem(at(o).b);
  // A lone identifier is returned as a name without a constraint; the caller decides by the next
  // token whether it was an array length.
  if (ors.empty() && kind(bottom) == NK::kIdent) return {bottom, -1};
  int32_t name = -1, lhs = -1;
  // A copy, since the node() call below may move the array.
  const Node b = bottom >= 0 ? at(bottom) : Node{};
  // `P *C` could be a product or a parameter with a pointer constraint. It counts as a parameter
  // only with evidence: the caller's force (a comma follows) or an operand that must be a type.
  if (b.kind == NK::kBinary && b.op == static_cast<uint8_t>(T::kMul)) {
    if (kind(b.a) == NK::kIdent && (f || isTypeElem(b.b))) {
      name = b.a;
      lhs = node(NK::kStar, b.pos, b.b);
    }
  } else if (b.kind == NK::kCall) {
    // `P (C)` reads as a call. It can be a name and a parenthesised constraint only with exactly
    // one argument and no `...`.
    if (kind(b.a) == NK::kIdent && b.aux == 1 && !b.flag && (f || isTypeElem(b.b))) {
      name = b.a;
      lhs = b.b;
    }
  }
  // No parameter was found: the whole expression is handed back as an array length.
  if (name < 0 || lhs < 0) return {-1, x};
  // Rebuilds the union without the name, from the innermost `|` outwards: `P *C|D|E` gives the
  // name P and the constraint (*C|D)|E.
  for (auto it = ors.rbegin(); it != ors.rend(); ++it) {
    lhs = node(NK::kBinary, at(*it).pos, lhs, at(*it).b);
    at(lhs).op = static_cast<uint8_t>(T::kOr);
  }
  return {name, lhs};
}

// Refuses nodes that can only be types where a value is needed. kBad passes, so an error already
// reported does not cause another. The node comes back with its parentheses, as the check for
// composite literals needs them.
int32_t Parser::checkExpr(int32_t x) {
  switch (kind(unparen(x))) {
    case NK::kBad: case NK::kIdent: case NK::kBasicLit: case NK::kFuncLit:
    case NK::kCompositeLit: case NK::kSelector: case NK::kIndex: case NK::kIndexList:
    case NK::kSlice: case NK::kTypeAssert: case NK::kTypeSwitchAssert: case NK::kCall:
    case NK::kStar: case NK::kUnary: case NK::kBinary:
      return x;
    default:
      errorExpected(at(x).pos, "expression");
      return node(NK::kBad, at(x).pos);
  }
}

int32_t Parser::checkExprOrType(int32_t x) {
  int32_t t = unparen(x);
  // A `[...]T` is valid as the type of a composite literal, and parsePrimaryExpr takes the `{`
  // before it gets to this check.
  if (kind(t) == NK::kArrayType && at(t).aux != kNoPos) {
    error(at(t).aux, "expected array length, found '...'");
    return node(NK::kBad, at(x).pos);
  }
  return x;
}

// ---- Types ----

int32_t Parser::parseIdent() {
  uint32_t pos = tok_.pos;
  if (at(T::kIdent)) {
    int32_t n = node(NK::kIdent, pos);
    // Taken before next(), while tok_ is still the name; parseFuncDecl cuts the receiver name out
    // of the source with it.
    at(n).aux = tok_.end;
    next();
    return n;
  }
  expect(T::kIdent);
  return node(NK::kBad, pos);
}

// For places where a type is required: reports its absence and returns a kBad node, so callers get
// a valid index in either case.
int32_t Parser::parseType() {
  int32_t typ = tryIdentOrType();
  if (typ < 0) {
    errorExpected(tok_.pos, "type");
    return node(NK::kBad, tok_.pos);
  }
  return typ;
}

// Takes a name that was already read, or reads one when ident is -1. In `pkg.T` the node keeps the
// package name as its operand; the part after the period is checked but not stored.
int32_t Parser::parseTypeName(int32_t ident) {
  if (ident < 0) ident = parseIdent();
  if (at(T::kPeriod)) {
    next();
    parseIdent();
    return node(NK::kSelector, at(ident).pos, ident);
  }
  return ident;
}

int32_t Parser::parseQualifiedIdent(int32_t ident) {
  int32_t typ = parseTypeName(ident);
  if (at(T::kLBrack)) typ = parseTypeInstance(typ);
  return typ;
}

int32_t Parser::parseTypeInstance(int32_t typ) {
  expect(T::kLBrack);
  ++exprLev_;
  int n = 0;
  while (!at(T::kRBrack) && !at(T::kEof)) {
    parseType();
    ++n;
    if (!atComma("type argument list", T::kRBrack)) break;
    next();
  }
  --exprLev_;
  // Saved before the bracket is consumed, so that an empty `[]` is reported at the bracket.
  uint32_t closing = tok_.pos;
  expectClosing(T::kRBrack, "type argument list");
  if (n == 0) errorExpected(closing, "type argument list");
  return node(n > 1 ? NK::kIndexList : NK::kIndex, at(typ).pos, typ);
}

// Called with `[` consumed. A len of 0 or more is a length node that the caller has read already;
// otherwise the length is read now. Slices and arrays both become kArrayType, and only `[...]`
// leaves a mark, in aux.
int32_t Parser::parseArrayType(uint32_t lbrack, int32_t len) {
  uint32_t ellipsis = kNoPos;
  if (len < 0) {
    ++exprLev_;
    if (at(T::kEllipsis)) {
      ellipsis = tok_.pos;
      next();
    } else if (!at(T::kRBrack)) {
      parseRhs();
    }
    --exprLev_;
  }
  if (at(T::kComma)) error(tok_.pos, "unexpected comma; expecting ]");
  expect(T::kRBrack);
  int32_t elt = parseType();
  int32_t n = node(NK::kArrayType, lbrack, elt);
  at(n).aux = ellipsis;
  return n;
}

// After a name followed by "[": a field or parameter of array type, or an
// embedded or unnamed generic type instance. Returns the name (-1 when the
// name was the instantiated type) and the type.
std::pair<int32_t, int32_t> Parser::parseArrayFieldOrTypeInstance(int32_t name) {
  uint32_t lbrack = expect(T::kLBrack);
  int args = 0;
  // The brackets may hold a length or type arguments, which cannot be told apart yet, so each
  // entry is read as an expression or type.
  if (!at(T::kRBrack)) {
    ++exprLev_;
    parseRhsOrType();
    ++args;
    while (at(T::kComma)) {
      next();
      parseRhsOrType();
      ++args;
    }
    --exprLev_;
  }
  expect(T::kRBrack);
  if (args == 0) {
    int32_t elt = parseType();
    return {name, node(NK::kArrayType, lbrack, elt)};
  }
  if (args == 1) {
    // With one entry, what follows decides: in `a [n]int` a type comes next, so a is a name and n
    // a length; in `T[P]` none does, so T is the type itself.
    int32_t elt = tryIdentOrType();
    if (elt >= 0) return {name, node(NK::kArrayType, lbrack, elt)};
  }
  // The name is now the operand of the instance, so none is returned.
  return {-1, node(args > 1 ? NK::kIndexList : NK::kIndex, at(name).pos, name)};
}

int32_t Parser::parseStructType() {
  uint32_t pos = expect(T::kStruct);
  expect(T::kLBrace);
  while (at(T::kIdent) || at(T::kMul) || at(T::kLParen)) parseFieldDecl();
  expect(T::kRBrace);
  return node(NK::kStructType, pos);
}

void Parser::parseFieldDecl() {
  if (at(T::kIdent)) {
    int32_t name = parseIdent();
    // A name followed by a period, a tag or the end of the field is an embedded type and not a
    // field name.
    if (at(T::kPeriod) || at(T::kString) || at(T::kSemicolon) || at(T::kRBrace)) {
      if (at(T::kPeriod)) parseQualifiedIdent(name);
    } else {
      int names = 1;
      while (at(T::kComma)) {
        next();
        parseIdent();
        ++names;
      }
      // Only a single name can turn out to be an embedded instance such as `T[P]`; after `a, b`
      // the bracket must begin an array type.
      if (names == 1 && at(T::kLBrack)) {
        parseArrayFieldOrTypeInstance(name);
      } else {
        parseType();
      }
    }
  } else {
    parseType();
  }
  if (at(T::kString)) next();
  expectSemi();
}

int32_t Parser::parseInterfaceType() {
  uint32_t pos = expect(T::kInterface);
  expect(T::kLBrace);
  for (;;) {
    if (at(T::kIdent)) {
      bool isMethod = false;
      int32_t typ = -1;
      parseMethodSpec(isMethod, typ);
      if (!isMethod) embeddedElem(typ);
      expectSemi();
    } else if (at(T::kTilde)) {
      embeddedElem(-1);
      expectSemi();
    } else if (int32_t t = tryIdentOrType(); t >= 0) {
      embeddedElem(t);
      expectSemi();
    } else {
      break;
    }
  }
  expect(T::kRBrace);
  return node(NK::kInterfaceType, pos);
}

// Reads an interface entry that begins with a name. Either isMethod is set and the entry is
// complete, or typ holds the first term of an embedded element, which the caller continues over
// any `|`.
void Parser::parseMethodSpec(bool& isMethod, int32_t& typ) {
  int32_t x = parseTypeName(-1);
  if (kind(x) != NK::kIdent) {
    typ = x;
    if (at(T::kLBrack)) typ = parseTypeInstance(typ);
    return;
  }
  if (at(T::kLBrack)) {
    // A generic method (refused) or an embedded instantiated type.
    uint32_t lbrack = tok_.pos;
    next();
    ++exprLev_;
    int32_t e = parseExpr();
    --exprLev_;
    // In `m[P any]()` the name P is followed by neither a comma nor `]`, so this is a type
    // parameter list. It is read to its end before being refused, so that a syntax error inside it
    // is reported first.
    if (kind(e) == NK::kIdent && !at(T::kComma) && !at(T::kRBrack)) {
      parseParameterList(e, -1, T::kRBrack);
      expect(T::kRBrack);
      error(lbrack, "interface method must have no type parameters");
      return;
    }
    int n = 1;
    if (atComma("type argument list", T::kRBrack)) {
      ++exprLev_;
      next();
      while (!at(T::kRBrack) && !at(T::kEof)) {
        parseType();
        ++n;
        if (!atComma("type argument list", T::kRBrack)) break;
        next();
      }
      --exprLev_;
    }
    expectClosing(T::kRBrack, "type argument list");
    typ = node(n > 1 ? NK::kIndexList : NK::kIndex, at(x).pos, x);
    return;
  }
  if (at(T::kLParen)) {
    parseParameters();
    parseResult();
    isMethod = true;
    return;
  }
  typ = x;
}

// Reads a union such as `~int | string`, joined to the left. x is a first term that was already
// read, or -1 to read one.
int32_t Parser::embeddedElem(int32_t x) {
  if (x < 0) x = embeddedTerm();
  while (at(T::kOr)) {
    uint32_t pos = tok_.pos;
    next();
    int32_t y = embeddedTerm();
    x = node(NK::kBinary, pos, x, y);
    at(x).op = static_cast<uint8_t>(T::kOr);
  }
  return x;
}

int32_t Parser::embeddedTerm() {
  if (at(T::kTilde)) {
    uint32_t pos = tok_.pos;
    next();
    int32_t t = node(NK::kUnary, pos, parseType());
    at(t).op = static_cast<uint8_t>(T::kTilde);
    return t;
  }
  int32_t t = tryIdentOrType();
  if (t < 0) {
    errorExpected(tok_.pos, "~ term or type");
    return node(NK::kBad, tok_.pos);
  }
  return t;
}

int32_t Parser::parseMapType() {
  uint32_t pos = expect(T::kMap);
  expect(T::kLBrack);
  parseType();
  expect(T::kRBrack);
  parseType();
  return node(NK::kMapType, pos);
}

int32_t Parser::parseChanType() {
  uint32_t pos = tok_.pos;
  uint8_t dir = kSend | kRecv;
  uint32_t arrow = kNoPos;
  if (at(T::kChan)) {
    next();
    // After `chan`, an arrow makes the channel send-only. Its position is kept because
    // parseUnaryExpr may later have to give it to the element type.
    if (at(T::kArrow)) {
      arrow = tok_.pos;
      next();
      dir = kSend;
    }
  } else {
    arrow = expect(T::kArrow);
    expect(T::kChan);
    dir = kRecv;
  }
  int32_t value = parseType();
  int32_t n = node(NK::kChanType, pos, value);
  at(n).op = dir;
  at(n).aux = arrow;
  return n;
}

int32_t Parser::parseFuncType() {
  uint32_t pos = expect(T::kFunc);
  // Function types cannot have type parameters, but the list is read first for a precise error.
  if (at(T::kLBrack)) parseTypeParams(true, "function type must have no type parameters");
  parseParameters();
  parseResult();
  return node(NK::kFuncType, pos);
}

// The probe for an optional type: when the token cannot begin one, it returns -1 with nothing
// consumed and no syntax error for the missing type. Callers use that to tell whether a result
// type, a variable's type or an array element follows.
int32_t Parser::tryIdentOrType() {
  Nest nest(*this);
  switch (tok_.tok) {
    case T::kIdent: {
      int32_t typ = parseTypeName(-1);
      if (at(T::kLBrack)) typ = parseTypeInstance(typ);
      return typ;
    }
    case T::kLBrack: {
      uint32_t lbrack = expect(T::kLBrack);
      return parseArrayType(lbrack, -1);
    }
    case T::kStruct: return parseStructType();
    case T::kMul: {
      uint32_t star = expect(T::kMul);
      return node(NK::kStar, star, parseType());
    }
    case T::kFunc: return parseFuncType();
    case T::kInterface: return parseInterfaceType();
    case T::kMap: return parseMapType();
    case T::kChan: case T::kArrow: return parseChanType();
    case T::kLParen: {
      uint32_t lparen = tok_.pos;
      next();
      int32_t typ = parseType();
      expect(T::kRParen);
      return node(NK::kParen, lparen, typ);
    }
    default:
      return -1;
  }
}

// One parameter: a name, a type, or both (as name and type).
std::pair<int32_t, int32_t> Parser::parseParamDecl(int32_t name, bool typeSetsOK) {
  // The pair is (name, type). A lone name comes back as the name with type -1, even if it is
  // really a type as in `func(int)`; parseParameterList can tell once it has seen the whole list.
  std::pair<int32_t, int32_t> f{-1, -1};
  if (name < 0 && typeSetsOK && at(T::kTilde)) return {-1, embeddedElem(-1)};
  if (name >= 0 || at(T::kIdent)) {
    f.first = name >= 0 ? name : parseIdent();
    switch (tok_.tok) {
      case T::kIdent: case T::kMul: case T::kArrow: case T::kFunc: case T::kChan:
      case T::kMap: case T::kStruct: case T::kInterface: case T::kLParen:
        f.second = parseType();
        break;
      case T::kLBrack:
        // The name may turn into part of the type, so both halves are replaced: `a []int` keeps a,
        // and `G[T]` gives (-1, G[T]).
        f = parseArrayFieldOrTypeInstance(f.first);
        break;
      case T::kEllipsis: {
        uint32_t pos = expect(T::kEllipsis);
        f.second = node(NK::kEllipsis, pos, parseType());
        return f;
      }
      case T::kPeriod:
        // A period shows that the name was a package, so it moves into the type.
        f.second = parseQualifiedIdent(f.first);
        f.first = -1;
        break;
      case T::kTilde:
        if (typeSetsOK) return {f.first, embeddedElem(-1)};
        break;
      case T::kOr:
        // In `A|B` the identifier is the first term of a union and not a parameter name.
        if (typeSetsOK) return {-1, embeddedElem(f.first)};
        break;
      default:
        break;
    }
  } else {
    switch (tok_.tok) {
      case T::kMul: case T::kArrow: case T::kFunc: case T::kLBrack: case T::kChan:
      case T::kMap: case T::kStruct: case T::kInterface: case T::kLParen:
        f.second = parseType();
        break;
      case T::kEllipsis: {
        uint32_t pos = expect(T::kEllipsis);
        f.second = node(NK::kEllipsis, pos, parseType());
        return f;
      }
      default:
        errorExpected(tok_.pos, "')'");
        return f;
    }
  }
  // A constraint may go on after its first type, as in `P []int | string`.
  if (typeSetsOK && at(T::kOr) && f.second >= 0) f.second = embeddedElem(f.second);
  return f;
}

// name0 and typ0 pass in a first parameter that the caller had to read to tell a parameter list
// from something else; both are -1 otherwise. A closing `]` means type parameters, which must have
// names and may have unions as constraints.
Params Parser::parseParameterList(int32_t name0, int32_t typ0, T closing) {
  const bool tparams = closing == T::kRBrack;
  uint32_t pos = name0 >= 0 ? at(name0).pos : tok_.pos;
  std::vector<std::pair<int32_t, int32_t>> list;
  int named = 0;
  while (name0 >= 0 || (!at(closing) && !at(T::kEof))) {
    std::pair<int32_t, int32_t> par;
    if (typ0 >= 0) {
      // The constraint read so far may be just the first term of a union.
      if (tparams) typ0 = embeddedElem(typ0);
      par = {name0, typ0};
    } else {
      par = parseParamDecl(name0, tparams);
    }
    // They stand for the first entry alone; left set, they would keep the loop running.
    name0 = typ0 = -1;
    if (par.first >= 0 || par.second >= 0) {
      list.push_back(par);
      if (par.first >= 0 && par.second >= 0) ++named;
    }
    if (!atComma("parameter list", closing)) break;
    next();
  }
  Params result;
  result.count = static_cast<int>(list.size());
  if (list.empty() || failed_) return result;
  // No entry has both parts, so the list is made of types alone, like `(int, string)`.
  if (named == 0) {
    // All types: a lone name is a type name.
    result.firstType = list[0].first >= 0 ? list[0].first : list[0].second;
    if (tparams) error(pos, "all type parameters must be named");
    return result;
  }
  if (named != static_cast<int>(list.size())) {
    // Names without types take the type of the next named parameter.
    bool ok = true;
    uint32_t missingName = pos;
    int32_t typ = -1;
    // Goes backwards so that a type reaches the names before it. For `(a, b int)` the entries are
    // (a, -1) and (b, int): b supplies int, then a takes it. In `(a int, string)` the last entry
    // has no type after it, and the list is refused as mixed.
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i].second >= 0) {
        typ = list[i].second;
        if (list[i].first < 0) {
          ok = false;
          missingName = at(typ).pos;
        }
      } else if (typ >= 0) {
        list[i].second = typ;
      } else {
        ok = false;
        missingName = at(list[i].first).pos;
      }
    }
    if (!ok) {
      // Type parameters are reported at the entry at fault, ordinary parameters at the start of
      // the list.
      error(tparams ? missingName : pos,
            tparams ? "all type parameters must be named" : "mixed named and unnamed parameters");
      return result;
    }
  }
  result.firstType = list[0].second;
  return result;
}

// "[" type parameters "]". Refused with `refusal` (a function type or a
// method) after they are read, when `refuse` is set.
Params Parser::parseTypeParams(bool refuse, std::string_view refusal) {
  uint32_t opening = expect(T::kLBrack);
  Params tp = parseParameterList(-1, -1, T::kRBrack);
  // The position of `]` is kept for the error about an empty list.
  uint32_t closing = expect(T::kRBrack);
  tp.opening = opening;
  if (tp.count == 0) {
    error(closing, "empty type parameter list");
  } else if (refuse) {
    error(opening, std::string(refusal));
  }
  return tp;
}

Params Parser::parseParameters() {
  uint32_t opening = expect(T::kLParen);
  Params p;
  if (!at(T::kRParen)) p = parseParameterList(-1, -1, T::kRParen);
  p.opening = opening;
  expect(T::kRParen);
  return p;
}

void Parser::parseResult() {
  if (at(T::kLParen)) {
    parseParameters();
    return;
  }
  // Having no result is fine, so the -1 is ignored.
  tryIdentOrType();
}

// ---- Expressions ----

int32_t Parser::parseFuncTypeOrLit() {
  int32_t typ = parseFuncType();
  if (!at(T::kLBrace)) return typ;
  // Statements in the body are free of the header around them: in `if f(func() { x = T{} }) {` the
  // inner literal must be allowed.
  ++exprLev_;
  parseBody();
  --exprLev_;
  return node(NK::kFuncLit, at(typ).pos);
}

int32_t Parser::parseOperand() {
  switch (tok_.tok) {
    case T::kIdent:
      return parseIdent();
    case T::kInt: case T::kFloat: case T::kImag: case T::kChar: case T::kString: {
      int32_t n = node(NK::kBasicLit, tok_.pos);
      next();
      return n;
    }
    case T::kLParen: {
      uint32_t lparen = tok_.pos;
      next();
      ++exprLev_;
      // A type is allowed, for conversions such as `(*T)(p)`.
      int32_t x = parseRhsOrType();
      --exprLev_;
      expect(T::kRParen);
      return node(NK::kParen, lparen, x);
    }
    case T::kFunc:
      return parseFuncTypeOrLit();
    default:
      break;
  }
  // Covers operands that start with a type, such as `[]int{1}` or `map[string]int{}`.
  if (int32_t typ = tryIdentOrType(); typ >= 0) return typ;
  errorExpected(tok_.pos, "operand");
  return node(NK::kBad, tok_.pos);
}

// Reads what follows an operand in brackets. The first entry may be a type, as in `f[[]int]`; a
// colon after it makes a slice, a comma a list of type arguments.
int32_t Parser::parseIndexOrSliceOrInstance(int32_t x) {
  expect(T::kLBrack);
  if (at(T::kRBrack)) {
    errorExpected(tok_.pos, "operand");
    next();
    return node(NK::kIndex, at(x).pos, x);
  }
  ++exprLev_;
  int32_t index[3] = {-1, -1, -1};
  uint32_t colons[2] = {0, 0};
  int ncolons = 0;
  int args = 0;
  if (!at(T::kColon)) index[0] = parseRhsOrType();
  if (at(T::kColon)) {
    // At most two colons are taken, which keeps index[ncolons] within its three entries. A third
    // colon is left for expect to refuse.
    while (at(T::kColon) && ncolons < 2) {
      colons[ncolons++] = tok_.pos;
      next();
      if (!at(T::kColon) && !at(T::kRBrack) && !at(T::kEof)) index[ncolons] = parseRhs();
    }
  } else if (at(T::kComma)) {
    args = 1;
    while (at(T::kComma)) {
      next();
      if (!at(T::kRBrack) && !at(T::kEof)) {
        parseType();
        ++args;
      }
    }
  }
  --exprLev_;
  expect(T::kRBrack);
  if (ncolons > 0) {
    // `a[i:j:k]` may leave out only the first index: `a[:2:3]` passes, while `a[::3]` has index[1]
    // == -1 and `a[1:2:]` has index[2] == -1.
    if (ncolons == 2) {
      if (index[1] < 0) {
        error(colons[0], "middle index required in 3-index slice");
      } else if (index[2] < 0) {
        error(colons[1], "final index required in 3-index slice");
      }
    }
    return node(NK::kSlice, at(x).pos, x);
  }
  // A trailing comma adds no argument, so `f[int,]` is still a plain kIndex.
  return node(args > 1 ? NK::kIndexList : NK::kIndex, at(x).pos, x);
}

int32_t Parser::parseCallOrConversion(int32_t fun) {
  expect(T::kLParen);
  ++exprLev_;
  uint32_t count = 0;
  int32_t first = -1;
  bool ellipsis = false;
  // Nothing but a trailing comma may follow an argument with `...`, so the loop ends after it.
  while (!at(T::kRParen) && !at(T::kEof) && !ellipsis) {
    int32_t arg = parseRhsOrType();
    if (first < 0) first = arg;
    ++count;
    if (at(T::kEllipsis)) {
      ellipsis = true;
      next();
    }
    if (!atComma("argument list", T::kRParen)) break;
    next();
  }
  --exprLev_;
  expectClosing(T::kRParen, "argument list");
  // Only the first argument is linked, with the count in aux: extractName needs no more to read `P
  // (C)`.
  int32_t n = node(NK::kCall, at(fun).pos, fun, first);
  at(n).aux = count;
  at(n).flag = ellipsis;
  return n;
}

// An element of a composite literal may leave out its type, as the inner braces of `[][]int{{1},
// {2}}` do.
int32_t Parser::parseValue() {
  if (at(T::kLBrace)) return parseLiteralValue(-1);
  return checkExpr(parseExpr());
}

int32_t Parser::parseLiteralValue(int32_t typ) {
  Nest nest(*this);
  uint32_t lbrace = expect(T::kLBrace);
  ++exprLev_;
  while (!at(T::kRBrace) && !at(T::kEof)) {
    // Whether this is a key or an element shows only at the colon, so keys may be brace literals
    // too.
    parseValue();
    if (at(T::kColon)) {
      next();
      parseValue();
    }
    if (!atComma("composite literal", T::kRBrace)) break;
    next();
  }
  --exprLev_;
  expectClosing(T::kRBrace, "composite literal");
  return node(NK::kCompositeLit, typ >= 0 ? at(typ).pos : lbrace);
}

// Reads an operand and any chain of selectors, assertions, indexes, calls and literals after it. A
// caller that has consumed the operand already passes it as x.
int32_t Parser::parsePrimaryExpr(int32_t x) {
  if (x < 0) x = parseOperand();
  for (;;) {
    switch (tok_.tok) {
      case T::kPeriod:
        next();
        if (at(T::kIdent)) {
          x = checkExprOrType(x);
          parseIdent();
          x = node(NK::kSelector, at(x).pos, x);
        } else if (at(T::kLParen)) {
          x = checkExpr(x);
          next();
          bool isSwitch = false;
          // `x.(type)` gets a kind of its own, by which parseSwitchStmt recognises a type switch.
          if (at(T::kType)) {
            next();
            isSwitch = true;
          } else {
            parseType();
          }
          expect(T::kRParen);
          x = node(isSwitch ? NK::kTypeSwitchAssert : NK::kTypeAssert, at(x).pos, x);
        } else {
          errorExpected(tok_.pos, "selector or type assertion");
          return x;
        }
        break;
      case T::kLBrack:
        x = parseIndexOrSliceOrInstance(checkExpr(x));
        break;
      case T::kLParen:
        x = parseCallOrConversion(checkExprOrType(x));
        break;
      case T::kLBrace: {
        // A composite literal, unless the braces open a block (of an if, for
        // or switch statement, where exprLev_ is negative).
        int32_t t = unparen(x);
        switch (kind(t)) {
          case NK::kBad: case NK::kIdent: case NK::kSelector: case NK::kIndex:
          case NK::kIndexList:
            // In `if x == T {` the brace opens the body. Writing `(T{})` raises exprLev_ to 0 and
            // makes it a literal.
            if (exprLev_ < 0) return x;
            break;
          // After one of these types the brace must belong to a literal, even in a header: `for
          // range []int{1, 2} {`.
          case NK::kArrayType: case NK::kStructType: case NK::kMapType:
            break;
          default:
            return x;
        }
        if (t != x) error(at(t).pos, "cannot parenthesize type in composite literal");
        x = parseLiteralValue(x);
        break;
      }
      default:
        return x;
    }
  }
}

int32_t Parser::parseUnaryExpr() {
  Nest nest(*this);
  switch (tok_.tok) {
    case T::kAdd: case T::kSub: case T::kNot: case T::kXor: case T::kAnd: case T::kTilde: {
      uint32_t pos = tok_.pos;
      T op = tok_.tok;
      next();
      int32_t x = checkExpr(parseUnaryExpr());
      int32_t n = node(NK::kUnary, pos, x);
      at(n).op = static_cast<uint8_t>(op);
      return n;
    }
    case T::kArrow: {
      uint32_t arrow = tok_.pos;
      next();
      // The operand is read before it is known whether the arrow is a receive or part of a `<-chan
      // T` type.
      int32_t x = parseUnaryExpr();
      if (kind(x) == NK::kChanType) {
        // <-chan T: the arrow belongs to the channel type.
        uint8_t dir = kSend;
        int32_t typ = x;
        // Moves each arrow one channel inwards. `<-chan<- chan int` was read as a send-only
        // channel of `chan int`; the first arrow makes the outer channel receive-only, and its own
        // arrow passes to the inner one, which gives `<-chan (<-chan int)`. The loop ends at a
        // channel that had no send arrow to pass on. No node is made inside it, so the reference c
        // stays valid.
        while (typ >= 0 && dir == kSend) {
          Node& c = at(typ);
          if (c.op == kRecv) errorExpected(c.aux, "'chan'");
          uint32_t inner = c.aux;
          c.pos = arrow;
          c.aux = arrow;
          arrow = inner;
          dir = c.op;
          c.op = kRecv;
          typ = kind(c.a) == NK::kChanType ? c.a : -1;
        }
        // An arrow is left without a channel to take it, as in `<-chan<- int`.
        if (dir == kSend) errorExpected(arrow, "channel type");
        return x;
      }
      int32_t n = node(NK::kUnary, arrow, checkExpr(x));
      at(n).op = static_cast<uint8_t>(T::kArrow);
      return n;
    }
    case T::kMul: {
      uint32_t pos = tok_.pos;
      next();
      // Both a dereference and a pointer type, so the operand may be either.
      return node(NK::kStar, pos, checkExprOrType(parseUnaryExpr()));
    }
    default:
      return parsePrimaryExpr(-1);
  }
}

// Precedence climbing: the loop takes operators of level prec1 or higher. In `1 + 2 * 3` the right
// side of `+` (4) is read at level 5 and takes `2 * 3`; in `a - b - c` it stops at the second `-`,
// which gives (a - b) - c. check is false when a type parameter list may be under way, since
// operands may then be types.
int32_t Parser::parseBinaryExpr(int32_t x, int prec1, bool check) {
  if (x < 0) x = parseUnaryExpr();
  for (;;) {
    T op = tok_.tok;
    int prec = precedence(op);
    if (prec < prec1) return x;
    next();
    if (check) x = checkExpr(x);
    int32_t y = parseBinaryExpr(-1, prec + 1, check);
    if (check) y = checkExpr(y);
    x = node(NK::kBinary, at(x).pos, x, y);
    at(x).op = static_cast<uint8_t>(op);
  }
}

ExprList Parser::parseList() {
  ExprList l;
  for (;;) {
    int32_t x = checkExpr(parseExpr());
    if (l.count == 0) l.first = x;
    if (l.firstNonIdent < 0 && kind(x) != NK::kIdent) l.firstNonIdent = x;
    l.lastPos = at(x).pos;
    ++l.count;
    if (!at(T::kComma)) return l;
    next();
  }
}

// ---- Statements ----

void Parser::parseBody() {
  expect(T::kLBrace);
  parseStmtList();
  expect(T::kRBrace);
}

// Stops at case and default as well, so that the same loop serves switch and select clauses; in an
// ordinary block the caller then fails to find its `}`.
void Parser::parseStmtList() {
  while (!at(T::kCase) && !at(T::kDefault) && !at(T::kRBrace) && !at(T::kEof)) parseStmt();
}

Simple Parser::parseSimpleStmt(StmtMode mode) {
  Simple s;
  s.pos = tok_.pos;
  // The expressions come first in every form; the token after them decides what the statement is.
  s.lhs = parseList();
  switch (tok_.tok) {
    case T::kDefine: case T::kAssign: case T::kAddAssign: case T::kSubAssign:
    case T::kMulAssign: case T::kQuoAssign: case T::kRemAssign: case T::kAndAssign:
    case T::kOrAssign: case T::kXorAssign: case T::kShlAssign: case T::kShrAssign:
    case T::kAndNotAssign: {
      s.kind = SK::kAssign;
      s.tokPos = tok_.pos;
      s.tok = tok_.tok;
      next();
      if (mode == StmtMode::kRangeOk && at(T::kRange) &&
          (s.tok == T::kDefine || s.tok == T::kAssign)) {
        next();
        s.rhs0 = parseRhs();
        s.rhsCount = 1;
        s.isRange = true;
      } else {
        ExprList rhs = parseList();
        s.rhs0 = rhs.first;
        s.rhsCount = rhs.count;
      }
      // Tested after the right side is read, so an error over there is the one reported.
      if (s.tok == T::kDefine && s.lhs.firstNonIdent >= 0) {
        errorExpected(at(s.lhs.firstNonIdent).pos, "identifier on left side of :=");
      }
      return s;
    }
    default:
      break;
  }
  // The forms that remain take a single expression; only assignments may have several on the left.
  if (s.lhs.count > 1) errorExpected(at(s.lhs.first).pos, "1 expression");
  switch (tok_.tok) {
    case T::kColon: {
      uint32_t colon = tok_.pos;
      next();
      if (mode == StmtMode::kLabelOk && kind(s.lhs.first) == NK::kIdent) {
        s.kind = SK::kLabeled;
        // The labelled statement consumes its own terminator, which is why parseStmt expects no
        // semicolon after kLabeled.
        parseStmt();
        return s;
      }
      error(colon, "illegal label declaration");
      s.kind = SK::kBad;
      return s;
    }
    case T::kArrow:
      next();
      parseRhs();
      s.kind = SK::kSend;
      return s;
    case T::kInc: case T::kDec:
      next();
      s.kind = SK::kIncDec;
      return s;
    default:
      s.kind = SK::kExpr;
      return s;
  }
}

// Checks that a header part is an expression. For `if x = 1 {` the message is "expected boolean
// expression, found assignment (missing parentheses around composite literal?)".
void Parser::makeExpr(const Simple& s, std::string_view want) {
  if (s.kind == SK::kNone) return;
  if (s.kind == SK::kExpr) {
    checkExpr(s.lhs.first);
    return;
  }
  std::string found = s.kind == SK::kAssign ? "assignment" : "simple statement";
  error(s.pos, "expected " + std::string(want) + ", found " + found +
                   " (missing parentheses around composite literal?)");
}

void Parser::parseCallExpr(std::string_view what) {
  int32_t x = parseRhsOrType();
  // The kind is tested without unparen, so a parenthesised call is refused. kBad has been reported
  // already.
  if (kind(x) == NK::kCall || kind(x) == NK::kBad) return;
  error(prevEnd_, "function must be invoked in " + std::string(what) + " statement");
}

void Parser::parseIfStmt() {
  expect(T::kIf);
  // The header.
  if (at(T::kLBrace)) {
    error(tok_.pos, "missing condition in if statement");
  } else {
    // Saved and not just reset to 0, as the statement may itself stand in a function literal
    // within another expression.
    int prevLev = exprLev_;
    exprLev_ = -1;
    Simple init, cond;
    if (!at(T::kSemicolon)) {
      if (at(T::kVar)) {
        next();
        error(tok_.pos, "var declaration not allowed in if initializer");
      }
      // May be the initializer or the condition; the semicolon tells which.
      init = parseSimpleStmt(StmtMode::kBasic);
    }
    bool semi = false, semiNewline = false;
    uint32_t semiPos = 0;
    if (!at(T::kLBrace)) {
      if (at(T::kSemicolon)) {
        semi = true;
        semiNewline = tok_.newline;
        semiPos = tok_.pos;
        next();
      } else {
        expect(T::kSemicolon);
      }
      if (!at(T::kLBrace)) cond = parseSimpleStmt(StmtMode::kBasic);
    } else {
      // No semicolon was found, so what was read is the condition.
      cond = init;
    }
    if (cond.kind != SK::kNone) {
      makeExpr(cond, "boolean expression");
    } else if (semi) {
      // With the brace on the next line, as in `if x := f()` and then `{`, the line end acts as
      // the semicolon, and the message names the newline.
      error(semiPos, semiNewline ? "unexpected newline, expecting { after if clause"
                                 : "missing condition in if statement");
    }
    exprLev_ = prevLev;
  }
  parseBody();
  if (at(T::kElse)) {
    next();
    if (at(T::kIf)) {
      // The nested if takes the final semicolon for the whole chain.
      parseIfStmt();
    } else if (at(T::kLBrace)) {
      parseBody();
      expectSemi();
    } else {
      errorExpected(tok_.pos, "if statement or block");
    }
  } else {
    expectSemi();
  }
}

void Parser::parseSwitchStmt() {
  expect(T::kSwitch);
  Simple s2;
  if (!at(T::kLBrace)) {
    int prevLev = exprLev_;
    exprLev_ = -1;
    if (!at(T::kSemicolon)) s2 = parseSimpleStmt(StmtMode::kBasic);
    if (at(T::kSemicolon)) {
      next();
      // What was read before the semicolon was the initializer; only the part after it can be the
      // tag or a type switch guard.
      s2 = Simple{};
      if (!at(T::kLBrace)) s2 = parseSimpleStmt(StmtMode::kBasic);
    }
    exprLev_ = prevLev;
  }
  bool typeSwitch = false;
  // A guard is either `x.(type)` alone or `v := x.(type)` with one name. With `=` the error is
  // reported but the switch is still treated as a type switch, so makeExpr is not called.
  if (s2.kind == SK::kExpr) {
    typeSwitch = kind(s2.lhs.first) == NK::kTypeSwitchAssert;
  } else if (s2.kind == SK::kAssign && s2.lhs.count == 1 && s2.rhsCount == 1 &&
             kind(s2.rhs0) == NK::kTypeSwitchAssert) {
    if (s2.tok == T::kAssign) {
      error(s2.tokPos, "expected ':=', found '='");
      typeSwitch = true;
    } else if (s2.tok == T::kDefine) {
      typeSwitch = true;
    }
  }
  if (!typeSwitch) makeExpr(s2, "switch expression");
  expect(T::kLBrace);
  while (at(T::kCase) || at(T::kDefault)) {
    if (at(T::kCase)) {
      next();
      // The cases of a type switch list types, the others list expressions.
      if (typeSwitch) {
        parseType();
        while (at(T::kComma)) {
          next();
          parseType();
        }
      } else {
        parseList();
      }
    } else {
      expect(T::kDefault);
    }
    expect(T::kColon);
    parseStmtList();
  }
  expect(T::kRBrace);
  expectSemi();
}

void Parser::parseSelectStmt() {
  expect(T::kSelect);
  expect(T::kLBrace);
  while (at(T::kCase) || at(T::kDefault)) {
    if (at(T::kCase)) {
      next();
      // The start of a send, a receive with assignment, or a bare receive; the next token tells
      // which, and each form has its own limit on the count, two for `v, ok := <-c`.
      ExprList lhs = parseList();
      if (at(T::kArrow)) {
        if (lhs.count > 1) errorExpected(at(lhs.first).pos, "1 expression");
        next();
        parseRhs();
      } else if (at(T::kAssign) || at(T::kDefine)) {
        T tok = tok_.tok;
        if (lhs.count > 2) errorExpected(at(lhs.first).pos, "1 or 2 expressions");
        next();
        parseRhs();
        if (tok == T::kDefine && lhs.firstNonIdent >= 0) {
          errorExpected(at(lhs.firstNonIdent).pos, "identifier on left side of :=");
        }
      } else if (lhs.count > 1) {
        errorExpected(at(lhs.first).pos, "1 expression");
      }
    } else {
      expect(T::kDefault);
    }
    expect(T::kColon);
    parseStmtList();
  }
  expect(T::kRBrace);
  expectSemi();
}

void Parser::parseForStmt() {
  expect(T::kFor);
  Simple s2;
  bool isRange = false;
  if (!at(T::kLBrace)) {
    int prevLev = exprLev_;
    exprLev_ = -1;
    if (!at(T::kSemicolon)) {
      if (at(T::kRange)) {
        next();
        parseRhs();
        isRange = true;
      } else {
        // May be a range clause, an initializer or a lone condition. Only a semicolon shows that
        // it was the initializer.
        s2 = parseSimpleStmt(StmtMode::kRangeOk);
        isRange = s2.isRange;
      }
    }
    if (!isRange && at(T::kSemicolon)) {
      next();
      // Forgets the initializer, so that the check after the header sees the condition, or kNone
      // if there is none.
      s2 = Simple{};
      if (!at(T::kSemicolon)) s2 = parseSimpleStmt(StmtMode::kBasic);
      // The second semicolon is required even when the last part is empty, as in `for i := 0; i <
      // n; {`.
      expectSemi();
      if (!at(T::kLBrace)) parseSimpleStmt(StmtMode::kBasic);
    }
    exprLev_ = prevLev;
  }
  if (isRange) {
    // With `for range ch` s2 is untouched and its count 0.
    if (s2.lhs.count > 2) errorExpected(s2.lhs.lastPos, "at most 2 expressions");
  } else {
    makeExpr(s2, "boolean or range expression");
  }
  parseBody();
  expectSemi();
}

void Parser::parseStmt() {
  Nest nest(*this);
  switch (tok_.tok) {
    case T::kConst: case T::kType: case T::kVar:
      parseGenDecl(tok_.tok, false);
      break;
    case T::kIdent: case T::kInt: case T::kFloat: case T::kImag: case T::kChar:
    case T::kString: case T::kFunc: case T::kLParen: case T::kLBrack: case T::kStruct:
    case T::kMap: case T::kChan: case T::kInterface: case T::kAdd: case T::kSub:
    case T::kMul: case T::kAnd: case T::kXor: case T::kArrow: case T::kNot: {
      Simple s = parseSimpleStmt(StmtMode::kLabelOk);
      // kLabeled has consumed its semicolon with the inner statement.
      if (s.kind != SK::kLabeled) expectSemi();
      break;
    }
    case T::kGo:
      next();
      parseCallExpr("go");
      expectSemi();
      break;
    case T::kDefer:
      next();
      parseCallExpr("defer");
      expectSemi();
      break;
    case T::kReturn:
      next();
      if (!at(T::kSemicolon) && !at(T::kRBrace)) parseList();
      expectSemi();
      break;
    case T::kBreak: case T::kContinue: case T::kGoto: case T::kFallthrough: {
      T t = tok_.tok;
      next();
      // The optional label; fallthrough takes none.
      if (t != T::kFallthrough && at(T::kIdent)) next();
      expectSemi();
      break;
    }
    case T::kLBrace:
      parseBody();
      expectSemi();
      break;
    case T::kIf: parseIfStmt(); break;
    case T::kSwitch: parseSwitchStmt(); break;
    case T::kSelect: parseSelectStmt(); break;
    case T::kFor: parseForStmt(); break;
    case T::kSemicolon: next(); break;
    // Reached from a label right before the end of a block, as in `L: }`. The brace is left for
    // parseBody.
    case T::kRBrace: break;
    default:
      // Nothing is consumed, yet the loop in parseStmtList ends, since the error turns the token
      // into kEof.
      errorExpected(tok_.pos, "statement");
      break;
  }
}

// ---- Declarations ----

void Parser::parseImportSpec(GoImportDecl& decl) {
  GoImportSpec spec;
  if (at(T::kPeriod)) {
    spec.name = ".";
    next();
  } else if (at(T::kIdent)) {
    spec.name = scanner_.text(tok_);
    next();
  }
  if (at(T::kString)) {
    std::string_view lit = scanner_.text(tok_);
    // unquote fills spec.path, so it must run before validImportPath looks at it.
    if (!unquote(lit, spec.path) || !validImportPath(spec.path)) {
      error(tok_.pos, "invalid import path: " + std::string(lit));
    }
    // For an ungrouped import this is the end of the declaration; in a group parseGenDecl
    // overwrites it with the end of `)`.
    decl.end = tok_.end;
    next();
  } else {
    expect(T::kString);
  }
  expectSemi();
  decl.specs.push_back(std::move(spec));
}

void Parser::parseValueSpec(T keyword, int iota, bool topLevel) {
  uint32_t pos = tok_.pos;
  for (;;) {
    // Taken before parseIdent moves on. Each name of `var a, b int` gets its own entry, and
    // declarations inside functions are not recorded.
    if (topLevel && at(T::kIdent)) {
      file_.decls.push_back({keyword == T::kVar ? GoDeclKind::kVar : GoDeclKind::kConst,
                             std::string(scanner_.text(tok_)), static_cast<int>(tok_.line), "",
                             false});
    }
    parseIdent();
    if (!at(T::kComma)) break;
    next();
  }
  // -1 when no type is given, which the checks below depend on.
  int32_t typ = tryIdentOrType();
  bool values = false;
  if (at(T::kAssign)) {
    next();
    parseList();
    values = true;
  }
  expectSemi();
  if (keyword == T::kVar && typ < 0 && !values) {
    error(pos, "missing variable type or initialization");
  } else if (keyword == T::kConst && !values && (iota == 0 || typ >= 0)) {
    error(pos, "missing constant value");
  }
}

void Parser::parseTypeSpec(bool topLevel) {
  if (topLevel && at(T::kIdent)) {
    file_.decls.push_back(
        {GoDeclKind::kType, std::string(scanner_.text(tok_)), static_cast<int>(tok_.line), "", false});
  }
  parseIdent();
  if (at(T::kLBrack)) {
    // Type parameters, or an array type.
    uint32_t lbrack = tok_.pos;
    next();
    // `[` and a name may begin `type T[P any] ...` or `type T[N]int`, so the start is read as an
    // expression and sorted out afterwards.
    if (at(T::kIdent)) {
      int32_t x = parseIdent();
      // For `P []int` an expression parse would take the second bracket as an index into P, so the
      // name is left alone.
      if (!at(T::kLBrack)) {
        ++exprLev_;
        int32_t lhs = parsePrimaryExpr(x);
        x = parseBinaryExpr(lhs, 1, false);
        --exprLev_;
      }
      // A comma cannot follow an array length, so it forces `P *C` to be read as a parameter.
      auto [pname, ptype] = extractName(x, at(T::kComma));
      // `type T[N]int` gives the name N without a constraint and stands at `]`: an array. In `type
      // T[P any]` the next token is `any`, so P is a parameter.
      if (pname >= 0 && (ptype >= 0 || !at(T::kRBrack))) {
        parseParameterList(pname, ptype, T::kRBrack);
        expect(T::kRBrack);
        if (at(T::kAssign)) next();
        parseType();
      } else {
        parseArrayType(lbrack, x);
      }
    } else {
      parseArrayType(lbrack, -1);
    }
  } else {
    if (at(T::kAssign)) next();
    parseType();
  }
  expectSemi();
}

void Parser::parseGenDecl(T keyword, bool topLevel) {
  GoImportDecl imports;
  // Offset of the import keyword; used only when the declaration is an import.
  imports.start = tok_.pos;
  next();
  auto spec = [&](int iota) {
    switch (keyword) {
      case T::kImport: parseImportSpec(imports); break;
      case T::kType: parseTypeSpec(topLevel); break;
      default: parseValueSpec(keyword, iota, topLevel); break;
    }
  };
  if (at(T::kLParen)) {
    next();
    // Counts the entries of the group, which parseValueSpec uses to find the first constant.
    for (int iota = 0; !at(T::kRParen) && !at(T::kEof); ++iota) spec(iota);
    imports.end = tok_.end;
    expect(T::kRParen);
    expectSemi();
  } else {
    spec(0);
  }
  if (keyword == T::kImport) file_.imports.push_back(std::move(imports));
}

void Parser::parseFuncDecl() {
  GoDecl decl;
  decl.line = static_cast<int>(tok_.line);
  expect(T::kFunc);
  bool method = false;
  if (at(T::kLParen)) {
    method = true;
    Params recv = parseParameters();
    decl.kind = GoDeclKind::kMethod;
    int32_t t = recv.firstType;
    // Goes down to the receiver's base name: for `(s *Stack[T])` it passes the star, which sets
    // pointerReceiver, then the instance, and ends at the identifier Stack. Any other node, such
    // as a qualified name, leaves the receiver empty.
    while (t >= 0) {
      const Node& n = at(t);
      if (n.kind == NK::kIdent) {
        decl.receiver = src_.substr(n.pos, n.aux - n.pos);
        break;
      }
      if (n.kind == NK::kStar) decl.pointerReceiver = true;
      if (n.kind != NK::kStar && n.kind != NK::kParen && n.kind != NK::kIndex &&
          n.kind != NK::kIndexList) {
        break;
      }
      t = n.a;
    }
  }
  if (at(T::kIdent)) decl.name = scanner_.text(tok_);
  parseIdent();
  // Type parameters are read for methods too, then refused.
  if (at(T::kLBrack)) parseTypeParams(method, "method must have no type parameters");
  parseParameters();
  parseResult();
  if (at(T::kLBrace)) {
    parseBody();
    expectSemi();
  } else if (at(T::kSemicolon)) {
    next();
    if (at(T::kLBrace)) {
      error(tok_.pos, "unexpected semicolon or newline before {");
    }
  } else {
    expectSemi();
  }
  if (!decl.name.empty()) file_.decls.push_back(std::move(decl));
}

void Parser::parseDecl() {
  switch (tok_.tok) {
    case T::kConst: case T::kVar: case T::kType:
      parseGenDecl(tok_.tok, true);
      break;
    case T::kFunc:
      parseFuncDecl();
      break;
    // Also reached by an import after another declaration, as parse() reads imports only at the
    // top.
    default:
      errorExpected(tok_.pos, "declaration");
      break;
  }
}

// Meant to run once for each Parser, as it moves file_ out and resets nothing.
base::Result<GoFile> Parser::parse(GoParseMode mode) {
  next();
  if (!scanner_.failed()) {
    expect(T::kPackage);
    if (at(T::kIdent)) {
      file_.packageName = scanner_.text(tok_);
      file_.packageLine = static_cast<int>(tok_.line);
    }
    parseIdent();
    expectSemi();
    if (!scanner_.failed()) {
      while (at(T::kImport)) parseGenDecl(T::kImport, true);
      if (mode == GoParseMode::kWholeFile) {
        while (!at(T::kEof)) parseDecl();
      }
    }
  }
  // The first error is the earliest in the text, of the parser's and the
  // scanner's; a parser error on the line of a lexical one is a consequence
  // of it, and the lexical error is reported.
  size_t offset = 0;
  std::string message;
  // Counts newlines before an offset, which is enough to compare two positions by line.
  auto lineOf = [&](size_t off) { return std::count(src_.begin(), src_.begin() + off, '\n'); };
  if (scanner_.failed() &&
      (!failed_ || scanner_.errorOffset() < static_cast<int64_t>(errorPos_) ||
       lineOf(static_cast<size_t>(scanner_.errorOffset())) == lineOf(errorPos_))) {
    offset = static_cast<size_t>(scanner_.errorOffset());
    message = scanner_.errorMessage();
  } else if (failed_) {
    offset = errorPos_;
    message = errorMessage_;
  } else {
    if (mode == GoParseMode::kImportsOnly) file_.decls.clear();
    return std::move(file_);
  }
  GoSyntaxError e;
  // Keeps the loop below within the source.
  e.offset = std::min(offset, src_.size());
  // A line starts after each newline except a final one: the end of a file
  // that ends in a newline is on its last line.
  e.line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < e.offset; ++i) {
    if (src_[i] == '\n' && i + 1 < src_.size()) {
      ++e.line;
      lineStart = i + 1;
    }
  }
  e.column = static_cast<int>(e.offset - lineStart) + 1;
  e.message = std::move(message);
  std::string text = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message;
  return base::fail(base::Error::withPayload(std::move(text), std::move(e)));
}

}  // namespace

// Uses a fresh parser for each call, so calls share no state.
base::Result<GoFile> parseGoFile(std::string_view source, GoParseMode mode) {
  Parser p(source);
  return p.parse(mode);
}

}  // namespace varnu::project
