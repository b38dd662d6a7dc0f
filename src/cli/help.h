// The help text printed for "varnu", "varnu help", "--help" and "-h".
#pragma once

#include <string>

namespace varnu::cli {

const std::string& helpText();

}  // namespace varnu::cli
