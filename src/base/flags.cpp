/*
 * Parses command-line options into typed values and prints the usage summary. Options are
 * registered first, which records each default as text; parse() then copies the arguments and lets
 * parseOne() consume them from the front until it reports the end or an error. Each value object
 * converts and stores its own text through set(), so the parser only needs to know whether an
 * option is boolean. What is left in args_ afterwards is the caller's list of plain arguments.
 */
#include "base/flags.h"

#include "base/quote.h"
#include "os/descriptor_io.h"

namespace varnu::base {

namespace {

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string v) : v_(std::move(v)) {}
  Status set(std::string_view value) override {
    v_ = value;
    return {};
  }
  std::string str() const override { return v_; }
  std::string typeName() const override { return "string"; }
  std::string* ptr() { return &v_; }

 private:
  std::string v_;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  Status set(std::string_view value) override {
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto t : kTrue) {
      if (value == t) {
        v_ = true;
        return {};
      }
    }
    for (auto f : kFalse) {
      if (value == f) {
        v_ = false;
        return {};
      }
    }
    // A rejected text leaves the value false, whatever it held before.
    v_ = false;
    return fail("parse error");
  }
  std::string str() const override { return v_ ? "true" : "false"; }
  bool isBoolFlag() const override { return true; }
  // The empty name makes defaults() print no placeholder, since a boolean takes no separate value.
  std::string typeName() const override { return ""; }
  std::string zeroString() const override { return "false"; }
  bool* ptr() { return &v_; }

 private:
  bool v_;
};

// Usage text is best effort: there is nowhere left to report a failed write.
void writeStderr(std::string_view text) { (void)os::writeAll(2, text); }

}  // namespace

Status FileArgs::set(std::string_view value) {
  // The ninth value is refused and the first eight stay in place.
  if (values_.size() >= 8) return fail("select at most eight files");
  values_.emplace_back(value);
  return {};
}

std::string FileArgs::str() const {
  std::string out;
  for (const auto& v : values_) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

FlagSet::FlagSet(std::string name, Output output)
    : name_(std::move(name)), output_(output ? std::move(output) : Output(writeStderr)) {}

std::string* FlagSet::stringFlag(const std::string& name, std::string def, std::string usage) {
  auto value = std::make_unique<StringValue>(std::move(def));
  // This points into the heap object, so it stays valid while owned_ grows, but only as long as
  // the FlagSet lives.
  std::string* p = value->ptr();
  var(value.get(), name, std::move(usage));
  owned_.push_back(std::move(value));
  return p;
}

bool* FlagSet::boolFlag(const std::string& name, bool def, std::string usage) {
  auto value = std::make_unique<BoolValue>(def);
  bool* p = value->ptr();
  var(value.get(), name, std::move(usage));
  owned_.push_back(std::move(value));
  return p;
}

void FlagSet::var(FlagValue* value, const std::string& name, std::string usage) {
  // The default's text is taken here because parsing later overwrites the value. Registering a
  // name again replaces its entry.
  formal_[name] = Flag{name, std::move(usage), value, value->str()};
}

Error FlagSet::failf(std::string message) {
  output_(message + "\n");
  output_(usage());
  return Error(std::move(message));
}

Status FlagSet::parse(const std::vector<std::string>& arguments) {
  args_ = arguments;
  for (;;) {
    Result<bool> seen = parseOne();
    if (!seen) return base::fail(seen.error());
    if (!*seen) return {};
  }
}

// Handles one option: true means one was consumed and more may follow, false means the options
// have ended.
Result<bool> FlagSet::parseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  // A lone "-" is too short to be an option, so it ends the parsing and stays in args_.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses forms such as "---x" and "-=x"; the argument is still in args_ at this point.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return base::fail(failf("bad flag syntax: " + s));
  }
  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  // Splits at the first "=": "-a=b=c" gives name "a" and value "b=c", and "-a=" gives an empty
  // value that still counts as given.
  for (size_t i = 1; i < name.size(); ++i) {  // "=" cannot come first
    if (name[i] == '=') {
      value = name.substr(i + 1);
      hasValue = true;
      name.resize(i);
      break;
    }
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only when no such option is registered, so a command can define its own "h" or
    // "help".
    if (name == "help" || name == "h") {
      output_(usage());
      return base::fail(Error("flag: help requested", ErrorKind::kFlagHelp));
    }
    return base::fail(failf("flag provided but not defined: -" + name));
  }
  Flag& flag = it->second;
  // A boolean never takes the next argument: "-v false" sets v to true and leaves "false" as the
  // first plain argument.
  if (flag.value->isBoolFlag()) {
    if (hasValue) {
      if (Status st = flag.value->set(value); !st) {
        return base::fail(failf("invalid boolean value " + quote(value) + " for -" +
                                     name + ": " + st.error().message()));
      }
    } else if (Status st = flag.value->set("true"); !st) {
      return base::fail(
          failf("invalid boolean flag " + name + ": " + st.error().message()));
    }
  } else {
    // The next argument is taken whatever it looks like, even when it starts with a dash.
    if (!hasValue && !args_.empty()) {
      hasValue = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!hasValue) return base::fail(failf("flag needs an argument: -" + name));
    if (Status st = flag.value->set(value); !st) {
      return base::fail(failf("invalid value " + quote(value) + " for flag -" + name +
                                   ": " + st.error().message()));
    }
  }
  // Marked only after set() succeeded, so seen() stays false for an option whose sole value was
  // refused.
  actual_[name] = true;
  return true;
}

std::string FlagSet::usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  return out + defaults();
}

std::string FlagSet::defaults() const {
  std::string out;
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    // A word in back quotes in the description names the value placeholder.
    std::string text = flag.usage;
    std::string placeholder = flag.value->typeName();
    // "the `path` to read" gives the placeholder "path" and the text "the path to read". Only the
    // first pair counts; a single back quote is left as it is.
    if (size_t open = text.find('`'); open != std::string::npos) {
      if (size_t close = text.find('`', open + 1); close != std::string::npos) {
        placeholder = text.substr(open + 1, close - open - 1);
        text = text.substr(0, open) + placeholder + text.substr(close + 1);
      }
    }
    if (!placeholder.empty()) line += " " + placeholder;
    // "  -v" is four characters, so a one-letter option without placeholder keeps its description
    // on the same line; longer ones continue on the next.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : text) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    if (flag.defValue != flag.value->zeroString()) {
      if (flag.value->typeName() == "string") {
        line += " (default " + quote(flag.defValue) + ")";
      } else {
        line += " (default " + flag.defValue + ")";
      }
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace varnu::base
