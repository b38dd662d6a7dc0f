// The streamed answer of a question: one exchange whose fragments reach the
// user as they arrive.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "cli/interaction.h"
#include "studio/connection.h"
#include "wire/event_stream.h"
#include "wire/records.h"

namespace varnu::cli {

// Runs `exchange` with a callback that hands every answer fragment to `ui` as
// it arrives, then ends the answer, also after a failure, so that the next
// output starts on its own line. Returns what the exchange returned, or the
// face's own write error.
//
//   auto id = VARNU_TRY(streamToFace(ui, [&](wire::FragmentCallback onFragment) {
//     return studio::SyncTurn(connection, ctx, onFragment, turn);
//   }));
template <typename Exchange>
std::invoke_result_t<Exchange&, wire::FragmentCallback> streamToFace(Interaction& ui,
                                                                      Exchange&& exchange) {
  auto result = exchange(
      wire::FragmentCallback([&ui](std::string_view fragment) { ui.answerFragment(fragment); }));
  VARNU_CHECK(ui.answerEnd());
  return result;
}

// Sends `request` and hands every answer fragment to `ui` as it arrives, then
// ends the answer (also after a failure, so the next output starts on its own
// line). Returns the whole answer, or the exchange's error.
base::Result<std::string> streamAnswer(const base::Context& ctx,
                                       const studio::Connection& connection,
                                       const wire::Request& request, Interaction& ui);

}  // namespace varnu::cli
