/*
 * Runs one streamed exchange and returns its whole answer, collecting each fragment while the
 * interaction shows it.
 */
#include "cli/answer.h"

#include "studio/requests.h"

namespace varnu::cli {

base::Result<std::string> streamAnswer(const base::Context& ctx,
                                       const studio::Connection& connection,
                                       const wire::Request& request, Interaction& ui) {
  std::string answer;
  // If the exchange fails, the error is returned and the text collected so far is dropped.
  VARNU_CHECK(streamToFace(ui, [&](const wire::FragmentCallback& onFragment) {
    return studio::Complete(
        connection, ctx,
        [&](std::string_view fragment) {
          answer.append(fragment);
          onFragment(fragment);
        },
        request);
  }));
  return answer;
}

}  // namespace varnu::cli
