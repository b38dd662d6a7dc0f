// The rules of a workbench transcript: how an exchange is recorded and the
// history trimmed, which notes are plain enough to pin, and which histories
// may be sent or saved. Shared by the terminal workbench, saved sessions and
// the editor integration.
//
//   RecordExchange(messages, "Why?", longAnswer);   // at most 12 messages, 32 KiB
//   std::string notes = VARNU_TRY(NormalizeWorkbenchNotes(typed));
//   VARNU_CHECK(ValidateWorkbenchHistory(history));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wire/records.h"

namespace varnu::wire {

inline constexpr size_t kMaxWorkbenchMessages = 12;
inline constexpr size_t kMaxWorkbenchHistoryBytes = 32768;
inline constexpr size_t kMaxWorkbenchNotesBytes = 2048;

// Appends the exchange (both texts trimmed; a reply too long to fit beside its
// prompt keeps its head and tail around the omission marker) and drops the
// oldest exchanges until the history fits. An exchange with an empty side
// is not recorded.
void RecordExchange(std::vector<Message>& messages, std::string_view prompt,
                    std::string_view reply);

// CR LF made LF and surrounding white space trimmed; at most 2,048 bytes of
// valid UTF-8 without control characters (other than LF and tab) or
// bidirectional controls. An empty result is valid.
base::Result<std::string> NormalizeWorkbenchNotes(std::string_view text);

// At most six complete exchanges, alternating user and assistant, none
// blank, within 32 KiB of content.
base::Status ValidateWorkbenchHistory(const std::vector<Message>& messages);

// The bytes of content of a history.
size_t historyBytes(const std::vector<Message>& messages);

}  // namespace varnu::wire
