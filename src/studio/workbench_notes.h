// Notes drafted by the model from a workbench transcript. The transcript is
// packed into at most twelve summary batches that fit the route's context,
// and each batch's request refines the notes of the one before (a rolling
// summary). Drafting changes nothing locally; the terminal's /compact and the
// editor's draft-notes action both use it.
//
//   std::string draft = VARNU_TRY(DraftWorkbenchNotes(conn, ctx, "local", notes, history));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::studio {

// A batch carries at most this much transcript, and less on a route whose
// context cannot hold it beside the rest of the request and the reply.
inline constexpr int64_t kMaxSummaryBudget = 16000;
inline constexpr int64_t kSummaryContextReserve = 3131;
inline constexpr int64_t kMinSummaryBudget = 512;
inline constexpr size_t kMaxSummaryBatches = 12;
// A summary reply longer than this is not a note: the request is cancelled.
inline constexpr size_t kMaxSummaryReplyBytes = 4096;
inline constexpr std::chrono::minutes kDraftTimeout{10};

// The bytes of encoded transcript one summary request may carry on `route`
// (may be below kMinSummaryBudget, even negative; summaryBatches refuses it).
int64_t summaryBudget(const wire::Model& route);

// `messages` as a summary batch carries them: a compact JSON array of
// messages, < > & unescaped, no final line feed.
std::string encodedTranscript(const std::vector<wire::Message>& messages);

// The history packed greedily, in order, into encoded transcripts of at most
// `budget` bytes each. A message too long for a batch of its own is split at
// code points, its role kept in every piece. At most twelve batches.
base::Result<std::vector<std::string>> summaryBatches(const std::vector<wire::Message>& history,
                                                      int64_t budget);

// One summary request: `notes` refined with the transcript of `batch`. The
// reply is the new notes, at most 2,048 bytes of plain text.
base::Result<std::string> draftSummaryBatch(const Connection& conn, const base::Context& ctx,
                                            const std::string& route, const std::string& notes,
                                            const std::string& batch);

// Drafts notes from `history` on `route`, starting from the current `notes`,
// within ten minutes in all. Any failed batch discards the partial notes.
base::Result<std::string> DraftWorkbenchNotes(const Connection& conn, const base::Context& ctx,
                                              const std::string& route, std::string_view notes,
                                              const std::vector<wire::Message>& history);

}  // namespace varnu::studio
