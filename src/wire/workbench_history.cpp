/*
 * Keeps a workbench history as whole pairs, a question followed by its reply, under a message
 * count and a byte budget. Recording first cuts the new reply to fit beside its prompt, then sheds
 * the oldest pairs. The validator checks the same limits and the alternation that this pairing
 * produces.
 */
#include "wire/workbench_history.h"

#include <algorithm>

#include "base/unicode.h"
#include "wire/review_text.h"

namespace varnu::wire {

namespace {

// The omission marker's 65 bytes come out of the room left for the reply.
constexpr size_t kOmissionMarkerBytes = 65;
// A reply with less room than this is dropped rather than cut to a stub.
constexpr size_t kMinReplyRoom = 32;

}  // namespace

size_t historyBytes(const std::vector<Message>& messages) {
  size_t total = 0;
  for (const Message& m : messages) total += m.Content.size();
  return total;
}

void RecordExchange(std::vector<Message>& messages, std::string_view prompt,
                    std::string_view reply) {
  prompt = base::trimSpace(prompt);
  reply = base::trimSpace(reply);
  std::string kept(reply);
  if (prompt.size() + reply.size() > kMaxWorkbenchHistoryBytes) {
    const size_t limit = kMaxWorkbenchHistoryBytes - kOmissionMarkerBytes;
    // The test keeps the unsigned subtraction from wrapping. A 703-byte prompt leaves 32,703 - 703
    // = 32,000 bytes, so 16,000 of head and 16,000 of tail.
    const size_t room = prompt.size() < limit ? limit - prompt.size() : 0;
    if (room < kMinReplyRoom) {
      kept.clear();
    } else {
      kept = withMiddleOmitted(reply, room / 2, room - room / 2);
    }
  }
  // Both messages are added or neither, so a dropped reply drops its prompt too.
  if (prompt.empty() || kept.empty()) return;
  messages.push_back(Message{"user", std::string(prompt)});
  messages.push_back(Message{"assistant", std::move(kept)});
  // One pass over the sizes: the oldest exchanges go first.
  size_t total = historyBytes(messages);
  size_t drop = 0;
  // The newest pair fits by itself, so the loop stops before reaching it. 14 messages give a drop
  // of 2; stepping by twos needs a history of whole pairs.
  while (messages.size() - drop > kMaxWorkbenchMessages || total > kMaxWorkbenchHistoryBytes) {
    total -= messages[drop].Content.size() + messages[drop + 1].Content.size();
    drop += 2;
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(drop));
}

base::Result<std::string> NormalizeWorkbenchNotes(std::string_view text) {
  std::string unified = withLineFeeds(text);
  std::string_view notes = base::trimSpace(unified);
  // Empty notes pass, unlike an empty finding in NormalizeReviewFinding.
  if (notes.size() > kMaxWorkbenchNotesBytes || !validReviewText(notes)) {
    return base::fail("enter up to 2,048 bytes of plain workbench notes");
  }
  return std::string(notes);
}

base::Status ValidateWorkbenchHistory(const std::vector<Message>& messages) {
  // An empty history passes; an odd count would leave a question without its reply.
  if (messages.size() > kMaxWorkbenchMessages || messages.size() % 2 != 0) {
    return base::fail("send up to six complete workbench exchanges");
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (m.Role != (i % 2 == 0 ? "user" : "assistant") || base::trimSpace(m.Content).empty()) {
      return base::fail("workbench exchanges must alternate user and assistant messages");
    }
  }
  if (historyBytes(messages) > kMaxWorkbenchHistoryBytes) {
    return base::fail("keep workbench history within 32 KiB");
  }
  return {};
}

}  // namespace varnu::wire
