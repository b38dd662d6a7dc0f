// A parser of Go source files that reports what the project tools need: the
// package clause, the import declarations with their byte spans, the
// top-level declarations with their lines, or the first syntax error.
//
//   auto file = parseGoFile(text);
//   if (!file) {
//     const GoSyntaxError* e = base::errorAs<GoSyntaxError>(file.error());
//     report(e->line, e->message);
//   }
//   for (const GoImportDecl& d : file->imports) ...
//
// The whole grammar of the language is recognised (generics and type sets
// included); no syntax tree is kept. Lines are the file's own lines: //line
// directives are checked for form but do not renumber anything. Parsing takes
// time linear in the input; nesting deeper than kGoMaxNesting levels is
// refused as a syntax error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnu::project {

inline constexpr int kGoMaxNesting = 1000;

struct GoImportSpec {
  std::string name;  // the explicit package name ("." and "_" included), or empty
  std::string path;  // the import path, unquoted
};

// One import declaration: from its `import` keyword to the end of its closing
// parenthesis, or of its single entry.
struct GoImportDecl {
  size_t start = 0;
  size_t end = 0;  // exclusive
  std::vector<GoImportSpec> specs;
};

enum class GoDeclKind { kFunc, kMethod, kType, kVar, kConst };

// One top-level name. The line is that of the `func` keyword for functions
// and methods, and of the name itself for types, variables and constants.
struct GoDecl {
  GoDeclKind kind = GoDeclKind::kFunc;
  std::string name;
  int line = 0;
  // Methods: the base type name of the receiver (without pointer, type
  // arguments or parentheses; empty when the receiver is not a named type),
  // and whether the receiver is a pointer.
  std::string receiver;
  bool pointerReceiver = false;
};

struct GoFile {
  std::string packageName;
  int packageLine = 0;
  std::vector<GoImportDecl> imports;
  std::vector<GoDecl> decls;  // in source order; empty when only imports were read
};

// The payload of a syntax error: where the first problem is and what it is.
struct GoSyntaxError : base::ErrorPayload {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in bytes
  size_t offset = 0;
  std::string message;
};

enum class GoParseMode {
  kWholeFile,
  kImportsOnly,  // stop after the import declarations
};

// Parses `source` as one Go file. A syntax error is an Error whose text is
// "LINE:COLUMN: MESSAGE" and whose payload is a GoSyntaxError.
base::Result<GoFile> parseGoFile(std::string_view source,
                                 GoParseMode mode = GoParseMode::kWholeFile);

}  // namespace varnu::project
