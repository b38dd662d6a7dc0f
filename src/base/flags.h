// FlagSet: the option parser every command uses.
//
//   FlagSet flags("login", errorSink);
//   std::string* server = flags.stringFlag("server", kDefaultServer, "Varnu AI server URL");
//   Status ok = flags.parse(args);          // continue-on-error: returns the error
//   const auto& rest = flags.args();         // arguments after the options
//
// Options take one or two dashes, a value joined with "=" or as the next
// argument; boolean options take no separate value; parsing stops at the first
// non-option or after "--". On an error the parser writes its diagnostic and the
// usage summary to its output (standard error) and returns the error; -h and
// -help print the usage and return an error of kind kFlagHelp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnu::base {

class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Status set(std::string_view value) = 0;
  virtual std::string str() const = 0;
  virtual bool isBoolFlag() const { return false; }
  // The value placeholder shown in the usage summary ("string", "value"...).
  virtual std::string typeName() const { return "value"; }
  // str() of a value in its zero state, to decide whether a default is shown.
  virtual std::string zeroString() const { return ""; }
};

// The repeatable path option: an ordered list of at most eight values.
class FileArgs : public FlagValue {
 public:
  Status set(std::string_view value) override;
  std::string str() const override;  // the values joined with ", "
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

class FlagSet {
 public:
  using Output = std::function<void(std::string_view)>;

  // `output` receives diagnostics and usage; by default standard error.
  explicit FlagSet(std::string name, Output output = nullptr);

  std::string* stringFlag(const std::string& name, std::string def, std::string usage);
  bool* boolFlag(const std::string& name, bool def, std::string usage);
  // Registers a value owned by the caller.
  void var(FlagValue* value, const std::string& name, std::string usage);

  Status parse(const std::vector<std::string>& arguments);
  // Arguments left after the options.
  const std::vector<std::string>& args() const { return args_; }
  // True when the option was given on the command line.
  bool seen(const std::string& name) const { return actual_.count(name) != 0; }

  // "Usage of NAME:" and the option summary.
  std::string usage() const;
  // The option summary alone: each option, its description, its default.
  std::string defaults() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    FlagValue* value = nullptr;
    std::string defValue;
  };

  Result<bool> parseOne();
  Error failf(std::string message);

  std::string name_;
  Output output_;
  std::map<std::string, Flag> formal_;
  std::map<std::string, bool> actual_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::vector<std::string> args_;
};

}  // namespace varnu::base
