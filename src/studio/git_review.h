// The Git review request: the local diff and the user's focus, checked, as a
// "git-review" request for /api/complete.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/records.h"

namespace varnu::studio {

// The request for `route` with the trimmed focus as its prompt and the patch
// as its context; the checks of ValidateGitReview come first.
base::Result<wire::Request> GitReviewRequest(std::string_view route, std::string_view focus,
                                             std::string_view patch);

}  // namespace varnu::studio
