// Fuzzes the edit reply parser with a whole-file and a line selection and a
// requested new file, in both parse modes, and the repair anchors of every
// match error it reports.
//
// Input: one flag byte, the selected file's text, a NUL byte, the reply.
//
// Properties: it never crashes; a parsed plan changes at most four files,
// each selected or requested, with valid, non-empty text within the limits of
// its selection; a match error names a selected path and its repetition flag
// agrees with the text; every anchor occurs exactly once and fits its limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "project/proposal/proposal_format.h"
#include "project/proposal/repair.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"

using namespace varnu::project;

namespace {

std::string foldCRLF(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

void checkPlan(const EditPlan& plan, const std::vector<Snapshot>& selected) {
  FUZZ_CHECK(plan.Changes.size() <= kMaxChangedFiles);
  FUZZ_CHECK(plan.Summary.size() <= kMaxSummaryBytes && validContent(plan.Summary));
  FUZZ_CHECK(plan.Moves.empty() && plan.Removals.empty() && plan.References.empty());
  for (const Change& c : plan.Changes) {
    FUZZ_CHECK(!c.After.empty() && validContent(c.After));
    FUZZ_CHECK(c.After != c.Before.Content);
    FUZZ_CHECK(c.After.size() <= kRetainedFileLimit);
    if (c.Create) {
      FUZZ_CHECK(c.Path() == "n.py" && c.Before.Content.empty() && c.Before.mode == 0600);
      FUZZ_CHECK(c.After.size() <= kWholeFileLimit);
      continue;
    }
    const Snapshot* base = nullptr;
    for (const Snapshot& s : selected) {
      if (s.Path == c.Path()) base = &s;
    }
    FUZZ_CHECK(base != nullptr);
    if (!base->HasRange()) {
      FUZZ_CHECK(c.After.size() <= kWholeFileLimit && c.Selection.empty());
      continue;
    }
    // Outside the selection the file is unchanged.
    FUZZ_CHECK(c.Before.Content == base->whole);
    FUZZ_CHECK(c.After.starts_with(std::string_view(base->whole).substr(0, base->start)));
    FUZZ_CHECK(c.After.ends_with(std::string_view(base->whole).substr(base->end)));
    FUZZ_CHECK(c.Selection.starts_with(base->Path + ":" + std::to_string(base->StartLine) + "-"));
  }
}

void checkMatchError(const varnu::base::Error& err, const std::vector<Snapshot>& selected) {
  const auto* m = varnu::base::errorAs<EditMatchError>(err);
  if (m == nullptr) return;
  const Snapshot* base = nullptr;
  for (const Snapshot& s : selected) {
    if (s.Path == m->Path) base = &s;
  }
  FUZZ_CHECK(base != nullptr);
  const std::string& text = base->Content;
  size_t first = m->Match.empty() ? std::string::npos : text.find(m->Match);
  if (m->Repeated) {
    FUZZ_CHECK(first != std::string::npos && text.find(m->Match, first + 1) != std::string::npos);
  } else {
    FUZZ_CHECK(first == std::string::npos);
  }
  const std::string folded = foldCRLF(text);
  std::vector<std::string> anchors = repairMatchAnchors(text, m->Match);
  FUZZ_CHECK(anchors.size() <= kMaxAnchors);
  for (const std::string& a : anchors) {
    FUZZ_CHECK(a.size() <= kMaxAnchor && soleMatch(folded, a));
  }
  FUZZ_CHECK(!matchRepairInstruction(*m, selected).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  std::string text(input.substr(0, split));
  std::string_view reply = input.substr(split + 1);

  std::vector<Snapshot> selected;
  Snapshot whole;
  whole.Path = "a.py";
  whole.Content = text;
  whole.mode = 0644;
  // Selections are read only from files of valid text.
  if (!validContent(text)) return 0;
  if (text.size() <= kWholeFileLimit) selected.push_back(whole);
  whole.Path = "b.py";
  const int64_t start = 1 + (bytes[0] & 3);
  if (auto range = whole.excerpt(start, start + ((bytes[0] >> 2) & 3))) selected.push_back(*range);

  for (bool repair : {false, true}) {
    auto plan = repair ? RepairProposal(reply, selected, {"n.py"})
                       : Proposal(reply, selected, {"n.py"});
    if (plan) {
      checkPlan(*plan, selected);
    } else {
      FUZZ_CHECK(!plan.error().message().empty());
      checkMatchError(plan.error(), selected);
    }
  }
  return 0;
}
