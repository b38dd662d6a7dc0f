#include "cli/answer.h"

#include "studio/requests.h"

namespace varnu::cli {

base::Result<std::string> streamAnswer(const base::Context& ctx,
                                       const studio::Connection& connection,
                                       const wire::Request& request, Interaction& ui) {
  std::string answer;
  base::Status sent = studio::Complete(
      connection, ctx,
      [&](std::string_view fragment) {
        answer.append(fragment);
        ui.answerFragment(fragment);
      },
      request);
  VARNU_CHECK(ui.answerEnd());
  VARNU_CHECK(sent);
  return answer;
}

}  // namespace varnu::cli
