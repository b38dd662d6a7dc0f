/*
 * Reads import statements out of Go, Python and script sources, lists the project paths an import
 * may mean, and finds the line that declares a name. readImports picks the reader by extension: Go
 * text goes through the parser, the others through RE2 patterns and namedBindings. The result is a
 * byte span per statement plus its bindings, where an empty symbol stands for the whole module and
 * "default" for a script's default export. The candidate functions then turn a module into paths
 * in order of preference, and declarationLine searches the text of such a file, with 0 meaning not
 * found.
 */
#include "project/search/imports.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"
#include "project/search/go/go_parser.h"
#include "project/search/text.h"

namespace varnu::project {

namespace {

RE2::Options patternOptions() {
  RE2::Options o;  // UTF-8, leftmost-first, case-sensitive
  o.set_log_errors(false);
  return o;
}

// Group 1 is the module with its leading dots. The names are in group 2 when parenthesized, where
// they may span lines, and otherwise in group 3, which stops at the line end.
const RE2& pythonImportPattern() {
  static const RE2 re(
      R"((?m)^[ \t]*from[ \t]+([.\w]+)[ \t]+import[ \t]+(?:\(([\w, \t\r\n]+)\)|([\w, \t]+)))",
      patternOptions());
  return re;
}

// The specifier in group 2 has to start with a dot, so package imports are left out. The repeat
// counts keep a match from running far through unrelated text, and RE2 rejects counts above 1000.
const RE2& scriptImportPattern() {
  static const RE2 re(
      R"((?m)^[ \t]*import[ \t]+(?:type[ \t]+)?((?:[\w$]+,[ \t]*)?\{[^};]{1,1000}\}|[^\r\n;]{1,500}?)[ \t\r\n]+from[ \t]+["'](\.[^"'\r\n]+)["'])",
      patternOptions());
  return re;
}

const RE2& goModulePattern() {
  static const RE2 re(R"((?m)^module[ \t]+([^ \t\r\n]+))", patternOptions());
  return re;
}

// Calls fn(groups) for each of the first `limit` non-overlapping matches, in
// order; groups[0] is the whole match, an unmatched group has a null data().
template <class F>
void forEachMatch(const RE2& re, std::string_view text, size_t limit, F&& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  size_t pos = 0;
  for (size_t found = 0; found < limit && pos <= text.size(); ++found) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) break;
    fn(groups);
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    // An empty match moves one byte further, otherwise the same position would match until the
    // limit is reached.
    pos = groups[0].empty() ? end + 1 : end;
  }
}

std::string_view view(re2::StringPiece s) { return {s.data(), s.size()}; }

// Blank-separated fields, as strings.Fields splits them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    base::DecodedRune d = base::decodeRune(s.substr(i));
    if (base::isSpace(d.rune)) {
      i += static_cast<size_t>(d.width);
      continue;
    }
    size_t start = i;
    while (i < s.size()) {
      base::DecodedRune e = base::decodeRune(s.substr(i));
      if (base::isSpace(e.rune)) break;
      i += static_cast<size_t>(e.width);
    }
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  // Returns early so that cleanPath is not called with an empty path.
  if (joined.empty()) return joined;
  return cleanPath(joined);
}

// The clause is split at its brace. For "React, { useState as s }" the braces give local s with
// symbol useState, and the text before them, without its comma, gives local React with symbol
// default.
std::vector<codeImport> readScriptImports(std::string_view text) {
  std::vector<codeImport> out;
  forEachMatch(scriptImportPattern(), text, kMaxImportStatements, [&](const auto& g) {
    codeImport s;
    s.start = static_cast<size_t>(g[0].data() - text.data());
    s.end = s.start + g[0].size();
    std::string module(view(g[2]));
    std::string_view clause = base::trimSpace(view(g[1]));
    std::string_view before = clause;
    if (size_t brace = clause.find('{'); brace != std::string_view::npos) {
      std::string_view names = clause.substr(brace + 1);
      if (names.ends_with('}')) names.remove_suffix(1);
      s.bindings = namedBindings(module, names);
      before = clause.substr(0, brace);
    }
    before = base::trimSpace(before);
    if (before.ends_with(',')) before.remove_suffix(1);
    std::vector<std::string_view> f = fields(base::trimSpace(before));
    // A namespace import gets an empty symbol, because the names wanted from the module are known
    // only from the uses behind the local name.
    if (f.size() == 3 && f[0] == "*" && f[1] == "as") {
      s.bindings.push_back({module, std::string(f[2]), ""});
    } else if (f.size() == 1) {
      s.bindings.push_back({module, std::string(f[0]), "default"});
    }
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<codeImport> readPythonImports(std::string_view text) {
  std::vector<codeImport> out;
  forEachMatch(pythonImportPattern(), text, kMaxImportStatements, [&](const auto& g) {
    codeImport s;
    s.start = static_cast<size_t>(g[0].data() - text.data());
    s.end = s.start + g[0].size();
    // One of the two list groups takes part in a match; RE2 leaves the other with a null data
    // pointer.
    std::string_view list = g[2].data() != nullptr ? view(g[2]) : view(g[3]);
    s.bindings = namedBindings(view(g[1]), list);
    out.push_back(std::move(s));
  });
  return out;
}

int lineOfOffset(std::string_view text, size_t offset) {
  return 1 + static_cast<int>(countNewlines(text.substr(0, offset)));
}

// The line of the leftmost match of `pattern` in `text`, or 0.
int lineOfFirstMatch(const std::string& pattern, std::string_view text) {
  // Compiled on every call because the pattern contains the name searched for. A pattern that RE2
  // refuses counts as no match.
  RE2 re(pattern, patternOptions());
  if (!re.ok()) return 0;
  re2::StringPiece m;
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) return 0;
  return lineOfOffset(text, static_cast<size_t>(m.data() - text.data()));
}

}  // namespace

// Searches backwards and stops at the last slash, so a dot in a folder name does not count:
// "a.b/c" has no extension, "a.test.ts" has ".ts" and "x/.env" has ".env".
std::string_view pathExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') break;
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

// The comparison is case-sensitive, so ".PY" gives kNone.
importLanguage languageOf(std::string_view extension) {
  if (extension == ".go") return importLanguage::kGo;
  if (extension == ".py") return importLanguage::kPython;
  for (std::string_view e : kScriptExtensions) {
    if (extension == e) return importLanguage::kScript;
  }
  return importLanguage::kNone;
}

// Any extension other than .go and .py is read as a script, so callers should rule out kNone with
// languageOf first.
std::vector<codeImport> readImports(std::string_view extension, std::string_view text) {
  if (extension == ".go") return readGoImports(text);
  if (extension == ".py") return readPythonImports(text);
  return readScriptImports(text);
}

std::vector<codeImport> readGoImports(std::string_view text) {
  auto file = parseGoFile(text, GoParseMode::kImportsOnly);
  if (!file) return {};
  std::vector<codeImport> out;
  for (const GoImportDecl& d : file->imports) {
    codeImport s;
    s.start = d.start;
    s.end = d.end;
    for (const GoImportSpec& spec : d.specs) {
      std::string local = spec.name;
      // The last path element serves as the local name: "net/http" gives "http". Without a slash,
      // rfind returns npos, and adding 1 wraps to 0, so "fmt" is taken whole.
      if (local.empty()) local = spec.path.substr(spec.path.rfind('/') + 1);
      // Dot and blank imports provide no qualifier to search for. The statement is still returned,
      // so its span remains known to the caller.
      if (local == "." || local == "_") continue;
      s.bindings.push_back({spec.path, local, ""});
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Splits at commas: "a, b as c, type D" gives the local and symbol pairs a and a, c and b, D and
// D. Pieces of another shape are dropped, including the empty one after a trailing comma.
std::vector<importBinding> namedBindings(std::string_view module, std::string_view list) {
  std::vector<importBinding> out;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string_view piece = list.substr(start, comma == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : comma - start);
    std::vector<std::string_view> f = fields(piece);
    if (f.size() > 1 && f[0] == "type") f.erase(f.begin());
    if (f.size() == 1) {
      out.push_back({std::string(module), std::string(f[0]), std::string(f[0])});
    } else if (f.size() == 3 && f[1] == "as") {
      out.push_back({std::string(module), std::string(f[2]), std::string(f[0])});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string pathFolder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that a file directly under "/" passes "/" to cleanPath and not an empty
  // path.
  return cleanPath(path.substr(0, slash + 1));
}

// The order matters, because the caller tries the paths in turn and stops at the first that
// declares the name.
std::vector<std::string> scriptCandidates(std::string_view importer, std::string_view specifier) {
  std::string p = joinPath({pathFolder(importer), specifier});
  std::string_view ext = pathExtension(p);
  // TypeScript sources may import a module by the name of its JavaScript output, so "src/b.js" is
  // followed by "src/b.ts" and the other TypeScript spellings.
  if (ext == ".js" || ext == ".cjs" || ext == ".jsx" || ext == ".mjs") {
    std::string stem = p.substr(0, p.size() - ext.size());
    return {p, stem + ".ts", stem + ".tsx", stem + ".mts", stem + ".cts"};
  }
  if (!ext.empty()) return {p};
  // Without an extension the path may name a file or a folder, so both p plus the extension and an
  // index file inside p are listed.
  std::vector<std::string> out = {p};
  for (std::string_view e : kScriptExtensions) {
    out.push_back(p + std::string(e));
    out.push_back(joinPath({p, "index" + std::string(e)}));
  }
  return out;
}

// Without leading dots the module is resolved from the project root: "app.db" gives "app/db.py"
// and "app/db/__init__.py".
std::vector<std::string> pythonCandidates(std::string_view importer, std::string_view module) {
  size_t dots = 0;
  while (dots < module.size() && module[dots] == '.') ++dots;
  std::string p(module.substr(dots));
  std::replace(p.begin(), p.end(), '.', '/');
  if (dots > 0) {
    std::string up;
    // One dot means the importer's own folder, so the climb starts with the second: "..util" adds
    // a single "../".
    for (size_t k = 1; k < dots; ++k) up += "../";
    p = joinPath({pathFolder(importer), up, p});
  }
  return {p + ".py", joinPath({p, "__init__.py"})};
}

// Returns an empty path when there is no module line, which makes goCandidates return nothing.
// Quotes around the path are removed.
std::string goModulePath(std::string_view goMod) {
  re2::StringPiece m[2];
  if (!goModulePattern().Match(goMod, 0, goMod.size(), RE2::UNANCHORED, m, 2)) return {};
  std::string_view path = view(m[1]);
  while (path.starts_with('"')) path.remove_prefix(1);
  while (path.ends_with('"')) path.remove_suffix(1);
  return std::string(path);
}

// A Go import names a folder, so the non-test .go files directly in it are all candidates. With
// module "m/app", the import "m/app/store" gives folder "store", while "m/apple" is refused
// because the byte after the prefix is not a slash.
std::vector<std::string> goCandidates(std::string_view modulePath, std::string_view importPath,
                                      const std::map<std::string, std::string>& scanned) {
  if (modulePath.empty()) return {};
  std::string folder;
  if (importPath == modulePath) {
    // The same spelling pathFolder gives for files at the project root, so the comparison below
    // finds them.
    folder = ".";
  } else if (importPath.size() > modulePath.size() && importPath.starts_with(modulePath) &&
             importPath[modulePath.size()] == '/') {
    folder = std::string(importPath.substr(modulePath.size() + 1));
  } else {
    return {};
  }
  const std::string key = lowerText(folder);
  std::vector<std::string> out;
  for (const auto& [lowered, path] : scanned) {
    if (!path.ends_with(".go") || path.ends_with("_test.go")) continue;
    if (lowerText(pathFolder(path)) == key) out.push_back(path);
  }
  // The map is ordered by lower-cased path; sorting puts the result in the order of the paths as
  // scanned.
  std::sort(out.begin(), out.end());
  return out;
}

int declarationLine(std::string_view extension, std::string_view text, std::string_view name) {
  // A name may contain "$", which would otherwise act as an anchor in the pattern.
  const std::string quoted = RE2::QuoteMeta(name);
  switch (languageOf(extension)) {
    case importLanguage::kGo:
      return goDeclarationLine(text, name);
    case importLanguage::kPython:
      // Anchored at the line start, so methods and indented assignments are not found. The second
      // branch accepts an annotation, as in "LIMIT: int = 3".
      return lineOfFirstMatch(R"((?m)^(?:(?:async[ \t]+)?def[ \t]+|class[ \t]+))" + quoted +
                                  R"(\b|^)" + quoted + R"([ \t]*(?::[^\r\n=]+)?=)",
                              text);
    case importLanguage::kScript:
      if (name == "default") return lineOfFirstMatch(R"((?m)^[ \t]*export[ \t]+default\b)", text);
      // Indentation is allowed here. The name must be followed by the line end or a character
      // other than a word character or "$", because a word boundary would let "get" match "get$x".
      return lineOfFirstMatch(
          R"((?m)^[ \t]*(?:export[ \t]+)?(?:async[ \t]+)?(?:function|class|const|let|var|type|interface|enum)[ \t]+)" +
              quoted + R"((?:[^\w$]|$))",
          text);
    case importLanguage::kNone:
      break;
  }
  return 0;
}

int goDeclarationLine(std::string_view text, std::string_view name) {
  auto file = parseGoFile(text);
  if (!file) return 0;
  for (const GoDecl& d : file->decls) {
    // Methods are skipped because a name used behind a package qualifier refers to a package-level
    // declaration.
    if (d.kind != GoDeclKind::kMethod && d.name == name) return d.line;
  }
  return 0;
}

}  // namespace varnu::project
