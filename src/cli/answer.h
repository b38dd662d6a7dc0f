// The streamed answer of a question: one exchange whose fragments reach the
// user as they arrive.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/interaction.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

// Sends `request` and hands every answer fragment to `ui` as it arrives, then
// ends the answer (also after a failure, so the next output starts on its own
// line). Returns the whole answer, or the exchange's error.
base::Result<std::string> streamAnswer(const base::Context& ctx,
                                       const studio::Connection& connection,
                                       const wire::Request& request, Interaction& ui);

}  // namespace varnu::cli
