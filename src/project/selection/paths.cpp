/*
 * Decides which project paths and file contents may be used, and parses selection arguments. Path
 * comparison and the refusal rules both go through lowerPath, so letter case cannot change a
 * verdict. parseSelection and SelectionPath normalise an argument but do not approve it; a caller
 * has to pass the resulting path to ApprovedPath itself.
 */
#include "project/selection/paths.h"

#include <utf8proc.h>

#include <array>
#include <limits>

#include "base/unicode.h"

namespace varnu::project {

namespace {

constexpr std::string_view kSelectionUsage =
    "use path:START-END to select up to 160 inclusive lines";

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// A decimal integer with an optional sign, as the usual integer reader takes it:
// no spaces, no underscores, no other bases, within 64 bits.
bool parseDecimal(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  // Accumulate as a negative number so the most negative value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tests before multiplying, so the next line cannot overflow. Division truncates towards zero,
    // which makes the bound exact: after 922337203685477580 the digit 8 is taken and 9 is refused.
    if (value < (kMin + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The most negative value has no positive counterpart in 64 bits, so negating it would
    // overflow.
    if (value == kMin) return false;
    value = -value;
  }
  out = value;
  return true;
}

// The rules for one lower-cased path element.
bool refusedElement(std::string_view e) {
  // The last two are prefix tests, so .env.local is refused along with .env.
  if (e == ".git" || e.starts_with(".env") || e.starts_with(".varnu-stage-")) return true;
  // Windows drops trailing dots and spaces, so such a name could reach a file under another name.
  if (e.ends_with('~') || e.ends_with('.') || e.ends_with(' ')) return true;
  static constexpr std::array<std::string_view, 9> kSecrets = {
      ".npmrc", ".netrc", ".ssh", ".aws", ".kube", "credentials",
      "terminal.json", "id_rsa", "id_ed25519"};
  for (auto s : kSecrets) {
    if (e == s) return true;
  }
  // Splits at the last dot. A file called just ".key" has an empty name and the extension ".key",
  // and is refused below; "nul.txt" is refused for its name "nul".
  size_t dot = e.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : e.substr(dot);
  std::string_view name = dot == std::string_view::npos ? e : e.substr(0, dot);
  if (ext == ".pem" || ext == ".pfx" || ext == ".p12" || ext == ".key") return true;
  if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
  // COM and LPT device names: any fourth character, including digits written
  // as superscripts, which Windows reserves as well.
  if ((name.starts_with("com") || name.starts_with("lpt")) &&
      base::codePointCount(name) == 4) {
    // The count is in code points because a superscript digit takes two bytes. "com1.log" is
    // refused, while "common.h" passes with six.
    return true;
  }
  return false;
}

}  // namespace

// Gives the key under which paths are compared.
std::string lowerPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    base::DecodedRune d = base::decodeRune(path);
    if (!d.valid) {
      out += path[0];  // keep invalid bytes as they are
    } else if (d.rune < 0x80) {
      char c = static_cast<char>(d.rune);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      base::appendUtf8(out, static_cast<char32_t>(
                                utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    path.remove_prefix(d.width);
  }
  return out;
}

bool ApprovedPath(std::string_view path) {
  if (path.empty() || path == "." || path.front() == '/' || path.back() == '/') return false;
  if (path.find_first_of("\\:") != std::string_view::npos) return false;
  // Works on decoded code points so that the controls U+0080 to U+009F, two bytes each in UTF-8,
  // are caught too.
  for (std::string_view rest = path; !rest.empty();) {
    base::DecodedRune d = base::decodeRune(rest);
    if (d.valid && isControl(d.rune)) return false;
    rest.remove_prefix(d.width);
  }
  // refusedElement compares with lower-case names, so without this step ".GIT" would pass.
  std::string lower = lowerPath(path);
  std::string_view rest = lower;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    // An empty element comes from a doubled slash, as in "a//b"; ".." could climb out of the root.
    if (element.empty() || element == "." || element == "..") return false;
    if (refusedElement(element)) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// Cuts at the first colon without looking at the range, so "a.cpp:10-x" still gives "a.cpp", where
// parseSelection fails.
std::string SelectionPath(std::string_view argument) {
  std::string path(argument);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.starts_with("./")) path.erase(0, 2);
  if (size_t colon = path.find(':'); colon != std::string::npos) path.resize(colon);
  return path;
}

bool SamePath(std::string_view a, std::string_view b) { return lowerPath(a) == lowerPath(b); }

base::Result<fileSelection> parseSelection(std::string_view argument) {
  std::string text(argument);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with("./")) text.erase(0, 2);
  size_t colon = text.find(':');
  // Start and end both 0 mean that no range was given.
  if (colon == std::string::npos) return fileSelection{text, 0, 0};
  // The sign and order tests come before the subtraction, which therefore cannot overflow. end -
  // start is one less than the number of lines, so `>=` refuses exactly the ranges longer than
  // kMaxSelectedLines.
  std::string_view range = std::string_view(text).substr(colon + 1);
  size_t hyphen = range.find('-');
  int64_t start = 0;
  int64_t end = 0;
  // The first hyphen separates the numbers, so a signed START cannot be negative
  // here and END may carry its own sign.
  if (hyphen == std::string_view::npos || !parseDecimal(range.substr(0, hyphen), start) ||
      !parseDecimal(range.substr(hyphen + 1), end) || start <= 0 || end < start ||
      end - start >= kMaxSelectedLines) {
    return base::fail(std::string(kSelectionUsage));
  }
  return fileSelection{text.substr(0, colon), start, end};
}

// These characters can make text display in an order other than the one it is stored in.
bool isBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

// checkText applies the same rules in blocks, so a change here has to be made there as well. Empty
// text is valid.
bool validContent(std::string_view text) {
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      if (c == 0x7F) return false;
      text.remove_prefix(1);
      continue;
    }
    base::DecodedRune d = base::decodeRune(text);
    if (!d.valid || isControl(d.rune) || isBidiControl(d.rune)) return false;
    text.remove_prefix(d.width);
  }
  return true;
}

int64_t lineCount(std::string_view text) {
  int64_t n = 0;
  for (char c : text) {
    if (c == '\n') ++n;
  }
  // Counts a last line that lacks a line feed: "a\nb" and "a\nb\n" both have two lines, and empty
  // text has none.
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

}  // namespace varnu::project
