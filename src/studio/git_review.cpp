/*
 * Builds a git-review request and returns the check's error before any field is filled.
 */
#include "studio/git_review.h"

#include "base/unicode.h"
#include "wire/review_text.h"

namespace varnu::studio {

base::Result<wire::Request> GitReviewRequest(std::string_view route, std::string_view focus,
                                             std::string_view patch) {
  std::string_view trimmed = base::trimSpace(focus);
  // Checks the trimmed focus, the same text that is sent; the patch goes out exactly as given.
  VARNU_CHECK(wire::ValidateGitReview(patch, trimmed));
  wire::Request req;
  req.Mode = "git-review";
  req.Model = std::string(route);
  req.Prompt = std::string(trimmed);
  req.Context = std::string(patch);
  return req;
}

}  // namespace varnu::studio
