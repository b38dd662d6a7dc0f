/*
 * Asks the model for search queries that fit a task and runs them over the local project.
 * ExploreWorkspace checks the task, gathers the starter files, sends one request and hands the
 * reply to decodeContextQueries. That function treats the reply as untrusted text and rejects the
 * whole plan at the first bad entry. Only a plan that passes reaches the search.
 */
#include "studio/exploration.h"

#include <set>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/unicode.h"
#include "project/search/query_search.h"
#include "project/search/text.h"
#include "project/selection/project_files.h"
#include "studio/requests.h"
#include "wire/records.h"

namespace varnu::studio {

namespace {

constexpr std::string_view kFenceOpen = "```json\n";
constexpr std::string_view kFenceClose = "\n```";

bool hasControl(std::string_view s) {
  while (!s.empty()) {
    base::DecodedRune d = base::decodeRune(s);
    // Tests decoded characters, not bytes: "À" is C3 80 in UTF-8, and a byte test would take its
    // 80 for a control character. The loop needs a width of at least 1 to advance.
    if (d.rune <= 0x1F || (d.rune >= 0x7F && d.rune <= 0x9F)) return true;
    s.remove_prefix(static_cast<size_t>(d.width));
  }
  return false;
}

}  // namespace

base::Result<std::vector<std::string>> decodeContextQueries(std::string_view reply) {
  auto invalid = [] { return base::fail(std::string(kBadSearchPlan)); };
  std::string_view body = base::trimSpace(reply);
  if (body.starts_with(kFenceOpen)) {
    body.remove_prefix(kFenceOpen.size());
    // An opened fence must also close, and nothing but white space may follow it.
    if (!body.ends_with(kFenceClose)) return invalid();
    body.remove_suffix(kFenceClose.size());
  }
  // One value and only white space after it.
  auto value = base::parseJson(body);
  if (!value || !value->isObject()) return invalid();
  const base::JsonValue* list = nullptr;
  for (const auto& [key, v] : value->members()) {
    // Exact key first, then any letter case; a later key overrides.
    if (key != "queries" && !base::asciiEqualFold(key, "queries")) return invalid();
    list = &v;
  }
  // The limit counts entries before repeats are dropped, so one entry too many fails even if it
  // repeats another. An empty list passes and gives no queries.
  if (!list || !list->isArray() || list->items().size() > project::kMaxContextQueries) {
    return invalid();
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const base::JsonValue& item : list->items()) {
    // A null gets past this check, becomes empty text and is refused by the length test below.
    if (!item.isString() && !item.isNull()) return invalid();
    const std::string text = item.isString() ? item.text() : std::string();
    // Looks at the untrimmed text, so a query that ends in a line break is refused, not trimmed.
    if (hasControl(text)) return invalid();
    std::string_view trimmed = base::trimSpace(text);
    if (trimmed.empty() || trimmed.size() > project::kMaxQueryLength) return invalid();
    // The lower-case form only detects repeats; the first spelling is kept, so "Foo", "foo" gives
    // "Foo".
    if (!seen.insert(project::lowerText(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

base::Result<project::ContextResult> ExploreWorkspace(const Connection& conn,
                                                      const base::Context& ctx,
                                                      const platform::RootDir& root,
                                                      const std::string& route,
                                                      std::string_view task,
                                                      const std::vector<std::string>& selections) {
  std::string_view t = base::trimSpace(task);
  // The limit is in bytes: 800 bytes hold only 400 two-byte letters.
  if (t.empty() || t.size() > kMaxExploreTaskBytes || !base::validUtf8(t) ||
      t.find('\0') != std::string_view::npos) {
    return base::fail(std::string(kBadSearchTask));
  }
  // Runs before the request, so an error in gathering ends the call with nothing sent.
  std::vector<project::Snapshot> starters = VARNU_TRY(project::Gather(root, selections));

  wire::Request req;
  req.Prompt = std::string(t);
  req.Model = route;
  req.Mode = "context-queries";
  if (!starters.empty()) {
    std::vector<wire::Source> sources(starters.begin(), starters.end());
    req.Context = base::encodeJson(sources, {.escapeHTML = true});
  }

  std::string reply = VARNU_TRY(CompleteWithin(conn, ctx, std::move(req), kMaxSearchPlanBytes,
                                                kSearchPlanTooLarge));
  std::vector<std::string> queries = VARNU_TRY(decodeContextQueries(reply));
  return project::SearchContextQueries(ctx, root, queries);
}

}  // namespace varnu::studio
