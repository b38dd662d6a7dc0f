/*
 * Turns a transcript into notes by a rolling summary. DraftWorkbenchNotes looks up the route to
 * learn its context size, summaryBatches packs the history into encoded pieces within that budget,
 * and draftSummaryBatch sends them one after another. Each reply becomes the notes of the next
 * request, so the batches must run in order. Nothing is stored here; the draft exists only in the
 * return value.
 */
#include "studio/workbench_notes.h"

#include <algorithm>

#include "base/json_codec.h"
#include "base/unicode.h"
#include "studio/requests.h"
#include "wire/workbench_history.h"

namespace varnu::studio {

namespace {

constexpr std::string_view kTooManyBatches =
    "the transcript needs too many requests. Choose a model with a larger context";

size_t encodedLength(const wire::Message& message) { return base::encodeJson(message).size(); }

// The longest prefix of `text`, cut at a code point, that a batch of one
// `role` message holding it keeps within `budget`; 0 when not even one code
// point fits. Longer prefixes never encode shorter, so a binary search over
// the code point ends finds it.
size_t longestFittingPrefix(const std::string& role, std::string_view text, size_t budget) {
  std::vector<size_t> ends;
  for (size_t at = 0; at < text.size();) {
    at += static_cast<size_t>(base::decodeRune(text.substr(at)).width);
    ends.push_back(at);
  }
  auto fits = [&](size_t end) {
    // The encoded form is measured, not the raw text, since JSON escapes add bytes: a line feed in
    // the content takes two.
    return encodedTranscript({wire::Message{role, std::string(text.substr(0, end))}}).size() <=
           budget;
  };
  // Needs every fitting end to come before every one that does not. For 16000 code points it
  // encodes about 14 prefixes instead of all of them.
  auto firstTooLong = std::partition_point(ends.begin(), ends.end(), fits);
  return firstTooLong == ends.begin() ? 0 : *(firstTooLong - 1);
}

}  // namespace

int64_t summaryBudget(const wire::Model& route) {
  // A context of 8192 gives 5061, one of 32768 is capped at 16000, and one of 2048 gives -1083,
  // which summaryBatches refuses.
  return std::min(kMaxSummaryBudget, route.ContextMax - kSummaryContextReserve);
}

std::string encodedTranscript(const std::vector<wire::Message>& messages) {
  return base::encodeJson(messages);
}

base::Result<std::vector<std::string>> summaryBatches(const std::vector<wire::Message>& history,
                                                      int64_t budget) {
  // Must come before the cast below, which would turn a negative budget into a huge limit.
  if (budget < kMinSummaryBudget) {
    return base::fail("choose a model with a larger context to draft notes");
  }
  const size_t limit = static_cast<size_t>(budget);
  std::vector<std::string> batches;
  std::vector<wire::Message> open;
  // The open batch encodes as "[" + its messages joined by "," + "]".
  size_t openMessageBytes = 0;
  for (const wire::Message& message : history) {
    std::string_view rest = message.Content;
    // A message with empty content never enters the loop and so appears in no batch.
    while (!rest.empty()) {
      wire::Message piece{message.Role, std::string(rest)};
      const size_t pieceBytes = encodedLength(piece);
      // With the new piece there are open.size() commas, and 2 counts the brackets. Two open
      // messages of 100 bytes and a piece of 50 make 200 + 50 + 2 + 2 = 254.
      if (openMessageBytes + pieceBytes + open.size() + 2 <= limit) {
        open.push_back(std::move(piece));
        openMessageBytes += pieceBytes;
        break;
      }
      // Closes the open batch and tries the same text again in an empty one; only a piece too long
      // even for that is split.
      if (!open.empty()) {
        batches.push_back(encodedTranscript(open));
        open.clear();
        openMessageBytes = 0;
      } else {
        const size_t cut = longestFittingPrefix(message.Role, rest, limit);
        if (cut == 0) return base::fail(std::string(kTooManyBatches));
        batches.push_back(
            encodedTranscript({wire::Message{message.Role, std::string(rest.substr(0, cut))}}));
        // The remainder goes round again, and its last piece can share a batch with the messages
        // that follow.
        rest.remove_prefix(cut);
      }
      // Whatever closed a batch here left content still to pack.
      if (batches.size() == kMaxSummaryBatches) return base::fail(std::string(kTooManyBatches));
    }
  }
  // The loop fails on reaching twelve closed batches, so at most eleven exist here and this one
  // keeps the limit.
  if (!open.empty()) batches.push_back(encodedTranscript(open));
  return batches;
}

base::Result<std::string> draftSummaryBatch(const Connection& conn, const base::Context& ctx,
                                            const std::string& route, const std::string& notes,
                                            const std::string& batch) {
  wire::Request req;
  req.Model = route;
  req.Mode = "workbench-summary";
  req.Context = batch;
  req.WorkbenchNotes = notes;
  std::string reply = VARNU_TRY(CompleteWithin(conn, ctx, std::move(req), kMaxSummaryReplyBytes,
                                               "the model returned an oversized note"));
  auto normalized = wire::NormalizeWorkbenchNotes(reply);
  // An empty note is refused too, since it would replace the notes gathered so far.
  if (!normalized || normalized->empty()) {
    return base::fail("the model did not return a short plain-text note");
  }
  return std::move(*normalized);
}

base::Result<std::string> DraftWorkbenchNotes(const Connection& conn, const base::Context& ctx,
                                              const std::string& route, std::string_view notes,
                                              const std::vector<wire::Message>& history) {
  VARNU_CHECK(wire::ValidateWorkbenchHistory(history));
  if (history.empty()) return base::fail("complete an exchange before drafting workbench notes");
  std::string drafted = VARNU_TRY(wire::NormalizeWorkbenchNotes(notes));
  // One deadline covers the model list and all batches; it is not renewed for each request.
  const base::Context drafting = ctx.withTimeout(kDraftTimeout);

  std::vector<wire::Model> routes = VARNU_TRY(ListModels(conn, drafting));
  auto found = std::find_if(routes.begin(), routes.end(),
                            [&](const wire::Model& m) { return m.ID == route; });
  if (found == routes.end()) return base::fail("this model route is unavailable");

  std::vector<std::string> batches = VARNU_TRY(summaryBatches(history, summaryBudget(*found)));
  for (size_t i = 0; i < batches.size(); ++i) {
    auto next = draftSummaryBatch(conn, drafting, route, drafted, batches[i]);
    if (!next) {
      // Checked first, so that a timeout or cancellation is reported as such and not as the
      // failure of one part.
      VARNU_CHECK(drafting.check());
      return base::fail(base::Error::wrap(std::move(next).error(),
                                          "drafting notes from part " + std::to_string(i + 1) +
                                              " of " + std::to_string(batches.size())));
    }
    drafted = std::move(*next);
  }
  VARNU_CHECK(drafting.check());
  return drafted;
}

}  // namespace varnu::studio
