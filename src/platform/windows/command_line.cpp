// The command line and environment block of a child on Windows.
#include "platform/windows/command_line.h"

#include <windows.h>

#include <algorithm>

#include "base/quote.h"
#include "os/windows/text.h"

namespace varnu::platform {

namespace {

// One argument as the C runtime (and CommandLineToArgvW) reads it back: bare
// when it has no blank and no quote, else quoted, with the backslashes before
// a quote and before the closing quote doubled and the quote escaped.
void appendArgument(std::wstring& line, std::wstring_view arg) {
  // An empty argument has to be quoted, since written bare it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they must be doubled. In
    // a\"b the one backslash becomes 1 * 2 + 1 = 3, followed by the quote; in a\b it stays one.
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  // Backslashes at the end are doubled, or the last one would escape the closing quote.
  line.append(slashes * 2, L'\\');
  line += L'"';
}

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
  // The size test comes first, as the pointer arithmetic would otherwise start before the text.
  return text.size() >= end.size() &&
         CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()),
                              end.data(), static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

std::wstring_view envName(std::wstring_view entry) {
  // Windows keeps entries such as =C:=C:\dir, whose name itself begins with an equals sign;
  // searching from index 1 gives the name =C: here.
  const size_t from = entry.starts_with(L'=') ? 1 : 0;
  return entry.substr(0, entry.find(L'=', from));
}

// Returns the CSTR_ constants, not a negative, zero or positive number, so compare the result with
// those.
int compareNames(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

}  // namespace

bool isBatchFile(std::wstring_view program) {
  return endsWithIgnoringCase(program, L".bat") || endsWithIgnoringCase(program, L".cmd");
}

base::Result<std::wstring> commandLine(const std::vector<std::string>& argv, bool batch) {
  std::wstring line;
  // argv must hold at least the program's name, which is read without a check.
  const std::wstring name = os::toWide(argv[0]);
  if (name.find(L'"') != std::wstring::npos) {
    return base::fail("program name " + base::quote(argv[0]) + " holds a double quote");
  }
  const bool quoteName = name.empty() || name.find_first_of(L" \t") != std::wstring::npos;
  line += quoteName ? L"\"" + name + L"\"" : name;
  for (size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    const std::wstring arg = os::toWide(argv[i]);
    if (!batch) {
      appendArgument(line, arg);
      continue;
    }
    if (arg.find_first_of(L"\"%!\r\n") != std::wstring::npos) {
      return base::fail("argument " + base::quote(argv[i]) +
                        " cannot be passed to a batch file safely");
    }
    line += L"\"" + arg + L"\"";
  }
  return line;
}

std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  for (const std::string& e : env) {
    std::wstring wide = os::toWide(e);
    const std::wstring_view name = envName(wide);
    // Without a separator envName returns the whole entry, hence the comparison of sizes.
    if (name.empty() || name.size() == wide.size()) continue;  // not NAME=value
    entries.push_back(std::move(wide));
  }
  // The sort must be stable: equal names keep their input order, which lets the loop below keep
  // the last one. Path=a followed by PATH=b leaves PATH=b.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return compareNames(envName(a), envName(b)) == CSTR_LESS_THAN;
  });
  std::vector<std::wstring> unique;
  for (std::wstring& e : entries) {
    if (!unique.empty() && compareNames(envName(unique.back()), envName(e)) == CSTR_EQUAL) {
      unique.back() = std::move(e);
    } else {
      unique.push_back(std::move(e));
    }
  }
  std::wstring block;
  for (const std::wstring& e : unique) {
    block += e;
    block += L'\0';
  }
  // With no entries there is no NUL from a last entry, so one is added here and the block still
  // ends in two.
  if (unique.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace varnu::platform
