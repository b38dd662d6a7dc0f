// One variable of this process's environment set (or, with nullopt, removed)
// until the end of a scope, through the wide environment that both the
// system and the C runtime's _wgetenv read.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "os/windows/text.h"

namespace varnu::testing {

class ScopedWindowsEnv {
 public:
  ScopedWindowsEnv(const std::string& name, const std::optional<std::string>& value)
      : name_(os::toWide(name)) {
    if (const wchar_t* old = _wgetenv(name_.c_str())) old_ = old;
    set(value ? std::optional(os::toWide(*value)) : std::nullopt);
  }
  ~ScopedWindowsEnv() { set(old_); }
  ScopedWindowsEnv(const ScopedWindowsEnv&) = delete;
  ScopedWindowsEnv& operator=(const ScopedWindowsEnv&) = delete;

 private:
  void set(const std::optional<std::wstring>& value) {
    // "NAME=" removes the variable from the C runtime's copy.
    _wputenv((name_ + L"=" + value.value_or(L"")).c_str());
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace varnu::testing
