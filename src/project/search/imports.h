// Import statements and declarations as import following sees them: which
// names a Go, Python or JavaScript/TypeScript file imports from where, which
// project files an import may refer to, and the line that declares a name.
//
//   for (const codeImport& s : readImports(".ts", text))
//     for (const importBinding& b : s.bindings) ...   // b.module "./users", b.symbol "loadUser"
//   int line = declarationLine(".ts", usersText, "loadUser");   // 0 when not declared
//
// Everything here is pure: texts in, values out. Only relative
// JavaScript/TypeScript specifiers are read; Python's plain `import x` and
// `from x import *` are not.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clean_path.h"

namespace varnu::project {

// At most this many import statements are read from a Python or
// JavaScript/TypeScript file.
inline constexpr size_t kMaxImportStatements = 128;

// The JavaScript/TypeScript extensions in the order candidates are made.
inline constexpr std::string_view kScriptExtensions[] = {".js",  ".ts",  ".jsx", ".tsx",
                                                         ".mjs", ".mts", ".cjs", ".cts"};

enum class importLanguage { kNone, kGo, kPython, kScript };

// The suffix of `path` from the last dot of its last element, as written
// (empty without one).
std::string_view pathExtension(std::string_view path);
// The language family of an extension as written (".go", ".py" or one of the
// script extensions); kNone for anything else.
importLanguage languageOf(std::string_view extension);

struct importBinding {
  std::string module;  // the import path or specifier as written
  std::string local;   // the name the importing file uses
  std::string symbol;  // the imported name; "default"; empty for a whole module
  bool operator==(const importBinding&) const = default;
};

struct codeImport {
  size_t start = 0;  // byte offsets of the statement in the file, end exclusive
  size_t end = 0;
  std::vector<importBinding> bindings;
  bool operator==(const codeImport&) const = default;
};

// The import statements of a file with the given extension (".go", ".py",
// anything else read as JavaScript/TypeScript).
std::vector<codeImport> readImports(std::string_view extension, std::string_view text);
// Go: the package clause and import declarations only; none when they do not
// parse. Blank and dot imports give no binding.
std::vector<codeImport> readGoImports(std::string_view text);
// The bindings of a name list "a, b as c, type d".
std::vector<importBinding> namedBindings(std::string_view module, std::string_view list);

using base::cleanPath;
// The folder of a path ("." for a top-level name).
std::string pathFolder(std::string_view path);

// The files a relative specifier of `importer` may refer to, in order.
std::vector<std::string> scriptCandidates(std::string_view importer, std::string_view specifier);
// The files a Python module of `importer` may refer to: the module file, then
// the package's __init__.py.
std::vector<std::string> pythonCandidates(std::string_view importer, std::string_view module);
// The module path of a go.mod text, or empty.
std::string goModulePath(std::string_view goMod);
// The non-test Go files of the package `importPath` of module `modulePath`
// among the scanned files (lower-cased path -> path), in byte order.
std::vector<std::string> goCandidates(std::string_view modulePath, std::string_view importPath,
                                      const std::map<std::string, std::string>& scanned);

// The 1-based line declaring `name` at the top level of a file with the given
// extension, or 0.
int declarationLine(std::string_view extension, std::string_view text, std::string_view name);
// Go: the first function (not method), type, variable or constant so named;
// 0 when the file does not parse.
int goDeclarationLine(std::string_view text, std::string_view name);

}  // namespace varnu::project
