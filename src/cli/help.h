// The help text printed for "varnu", "varnu help", "--help" and "-h".
#pragma once

#include <string>

namespace varnu::cli {

inline constexpr const char* kVersion = "0.4.81";

const std::string& helpText();

}  // namespace varnu::cli
