// The workbench's conversation: the recent exchanges and the pinned notes
// that accompany every request of an interactive session.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "cli/coding.h"
#include "studio/compaction.h"
#include "studio/session_store.h"
#include "wire/records.h"

namespace varnu::cli {

class WorkbenchTranscript final : public Workbench {
 public:
  std::vector<wire::Message> messages() const override { return messages_; }
  std::string notes() const override { return notes_; }
  // Appends the exchange and trims the history to six exchanges and 32 KiB.
  void record(std::string_view prompt, std::string_view reply) override;

  // Normalises and stores the notes; a refusal leaves the old ones.
  base::Status SetNotes(std::string_view text);
  // The history as saved or resumed (already validated by the caller).
  void replaceMessages(std::vector<wire::Message> messages) { messages_ = std::move(messages); }
  const std::vector<wire::Message>& history() const { return messages_; }
  // Saves this conversation as a checkpoint and pins `draft` in place of its
  // history (studio::Compact).
  base::Result<studio::CompactedWorkbench> compact(const studio::SessionStore& store,
                                                   const std::vector<std::string>& selections,
                                                   std::string_view draft);

 private:
  std::vector<wire::Message> messages_;
  std::string notes_;
};

// Each message as "\n[You]\n%s\n" (even positions) or "\n[Varnu]\n%s\n" (odd),
// the content sanitised.
base::Status printWorkbenchHistory(const std::vector<wire::Message>& messages,
                                   base::Writer& out);

}  // namespace varnu::cli
