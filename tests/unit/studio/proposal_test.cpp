// The proposal exchange against the fake Studio server: one attempt, and the
// single repair request on the routes that get one.
#include "studio/proposal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "project/proposal/proposal_format.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::studio {
namespace {

using testing::Answer;
using testing::FakeStudio;

using testing::kToken;

// The result includes the surrounding quotes, so matchReply can paste it in as a value, and a line
// break in text becomes an escape inside the string.
std::string json(std::string_view text) {
  std::string out;
  base::appendJsonString(out, text, false);
  return out;
}

// Puts line in as the single element of "lines", whatever it contains. A line break in it
// therefore ends up inside one JSON string, which is how the tests tell the repair parser from the
// normal one.
std::string matchReply(std::string_view find, std::string_view line) {
  return R"({"summary":"Fix.","files":[{"path":"app.py","find":)" + json(find) +
         R"(,"lines":[)" + json(line) + "]}]}";
}

// Holds one two-line source in which "return 1" occurs once, and a request on the "local" route.
// The fixture shares the name of the function under test, so tests call studio::Propose; in front
// of :: the compiler ignores the data member studio and finds the namespace.
class Propose : public ::testing::Test {
 protected:
  Propose() {
    project::Snapshot s;
    s.Path = "app.py";
    s.Content = "def f():\n    return 1\n";
    s.mode = 0644;
    snapshots = {s};
    request.Prompt = "fix it";
    request.Mode = "edit-project";
    request.Model = "local";
    request.ReadOnlyReferences = {wire::Source{"ref.md", "r\n", 0, 0}};
  }
  Connection conn() const { return {.Server = studio.origin(), .Token = kToken}; }
  std::vector<wire::Request> sent() const {
    std::vector<wire::Request> out;
    for (const auto& r : studio.requests()) {
      wire::Request decoded;
      // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
      EXPECT_TRUE(base::decodeJson(r.body, decoded));
      out.push_back(decoded);
    }
    return out;
  }

  FakeStudio studio;
  std::vector<project::Snapshot> snapshots;
  wire::Request request;
};

TEST_F(Propose, OneAttemptGivesThePlanWithTheReferences) {
  studio.on("POST", "/api/complete", Answer::reply(matchReply("return 1", "return 2"), 2));
  auto plan = studio::Propose(conn(), base::Context::background(), snapshots, request);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Summary, "Fix.");
  ASSERT_EQ(plan->Changes.size(), 1u);
  // The match starts after the indentation, so the four spaces in front of it are kept.
  EXPECT_EQ(plan->Changes[0].After, "def f():\n    return 2\n");
  EXPECT_EQ(plan->References, request.ReadOnlyReferences);
  auto seen = studio.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Varnu-Edit-Format"), "exact-text-v1");
  EXPECT_EQ(seen[0].header("Varnu-Edit-Matches"), "multiple");
  EXPECT_EQ(seen[0].body, base::encodeJson(request, {.escapeHTML = true}));
}

// The first reply has two spaces in "return  1" where the source has one, so it matches nothing.
// That earns one repair on "quality" and "local", compared exactly: "gpu" and "Local" return the
// first error after one request. The reply "{}" fails in another way and is not repaired.
TEST_F(Propose, RepairsOnlyMatchErrorsOnLocalAndQuality) {
  const std::string missing = matchReply("return  1", "return 2");
  // The repair answer may break lines inside "lines": it is parsed in repair mode.
  const std::string repaired = matchReply("    return 1", "    x = 2\n    return x");
  const std::string matchMessage =
      "each proposed match for \"app.py\" must occur exactly once in the selected source";
  // Sent after the original prompt and a blank line. Its option is the whole source line with its
  // indentation, the same text that the repaired reply then uses in find.
  const std::string instruction =
      "A proposed match did not occur verbatim in the selected text for \"app.py\". Redo all "
      "requested changes using the original selections. Copy the original line for each change "
      "with its exact indentation and spaces. Include all affected files. For each affected "
      "edit, put one exact occurrence in find. Set lines to the edited form of that same "
      "occurrence. Use a separate JSON string for every line, including any unchanged lines "
      "within that occurrence. For example, a two-line match can have \"lines\":[\"if "
      "enabled:\",\"    retries = 3\"]. The alternatives below identify separate occurrences. "
      "Use only the applicable option in the affected edit.\nOption 1 for find: \"    return 1\"";
  // Replies are scripted in order and requests says how many are used, so a surplus reply shows
  // that no further request was made. In the last row the third reply would fit the source but is
  // not reached. When a repair fails, the error keeps the first message and appends the outcome of
  // the repair.
  struct Case {
    std::string name, model;
    std::vector<std::string> replies;
    size_t requests;
    std::string error;  // empty: success
  } cases[] = {
      {"quality repairs", "quality", {missing, repaired}, 2, ""},
      {"local repairs", "local", {missing, repaired}, 2, ""},
      {"gpu does not", "gpu", {missing, repaired}, 1, matchMessage},
      {"route names are exact", "Local", {missing, repaired}, 1, matchMessage},
      {"other errors are not repaired", "local", {"{}", repaired}, 1,
       std::string(project::kInvalidEdit)},
      {"failed repair", "quality", {missing, "nonsense"}, 2,
       matchMessage + ". The VPS model's repair failed: " + std::string(project::kInvalidEdit)},
      {"repair without changes", "quality", {missing, R"({"files":[]})"}, 2,
       matchMessage + ". The VPS model's repair produced no changes"},
      {"no second repair", "quality", {missing, missing, repaired}, 2,
       matchMessage + ". The VPS model's repair failed: " + matchMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that unused replies and recorded requests do not carry over.
    FakeStudio server;
    std::vector<Answer> answers;
    for (const auto& r : c.replies) answers.push_back(Answer::reply(r, 2));
    server.onSequence("POST", "/api/complete", answers);
    wire::Request req = request;
    req.Model = c.model;
    auto plan = studio::Propose({.Server = server.origin(), .Token = kToken},
                                base::Context::background(), snapshots, req);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    if (c.error.empty()) {
      ASSERT_TRUE(plan) << plan.error().message();
      EXPECT_EQ(plan->Changes.at(0).After, "def f():\n    x = 2\n    return x\n");
      EXPECT_EQ(plan->References, request.ReadOnlyReferences);
    } else {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message(), c.error);
    }
    // Checked for failed repairs too. Once the prompts are made equal the encodings must match, so
    // the prompt is the one thing a repair changes in the request.
    if (c.requests == 2) {
      wire::Request first, second;
      ASSERT_TRUE(base::decodeJson(seen[0].body, first));
      ASSERT_TRUE(base::decodeJson(seen[1].body, second));
      EXPECT_EQ(first.Prompt, "fix it");
      EXPECT_EQ(second.Prompt, "fix it\n\n" + instruction);
      second.Prompt = first.Prompt;
      EXPECT_EQ(base::encodeJson(second), base::encodeJson(first));
    }
  }
}

TEST_F(Propose, SyntaxErrorsGetTheSyntaxInstructionAndTheNormalParser) {
  int checks = 0;
  // Rejects a plan whose first change contains "bad". The path and line of the typed error go into
  // the repair prompt; its text "invalid syntax" appears in the caller's error but not in that
  // prompt.
  project::SyntaxCheck check = [&](const base::Context&, const project::EditPlan& plan) -> base::Status {
    ++checks;
    if (plan.Changes.at(0).After.find("bad") == std::string::npos) return {};
    project::SyntaxError problem;
    problem.Path = "app.py";
    problem.Line = 2;
    problem.Text = "invalid syntax";
    return base::fail(project::syntaxError(problem));
  };
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(matchReply("return 1", "return bad("), 2),
                     Answer::reply(matchReply("return 1", "return 2"), 2)});
  request.Model = "quality";
  auto plan = studio::Propose(conn(), base::Context::background(), snapshots, request, check);
  ASSERT_TRUE(plan) << plan.error().message();
  // The repaired plan goes through the check as well.
  EXPECT_EQ(checks, 2);
  auto seen = sent();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Prompt,
            "fix it\n\nA local syntax check rejected the previous proposal in \"app.py\" at line "
            "2. Generate the entire edit again using the original source. Match each exact line "
            "that needs to change, including its indentation. Keep surrounding declaration lines "
            "intact unless the task explicitly changes them. Include every requested change.");

  // The repair answer is parsed in the normal mode: a line break inside a line is refused.
  FakeStudio strict;
  // The second reply has a line break inside one string, the form that a match repair accepts.
  // Here it is refused, and the message joins the syntax error with the reason the repair failed.
  strict.onSequence("POST", "/api/complete",
                    {Answer::reply(matchReply("return 1", "return bad("), 2),
                     Answer::reply(matchReply("return 1", "x = 2\nreturn x"), 2)});
  auto refused = studio::Propose({.Server = strict.origin(), .Token = kToken},
                                 base::Context::background(), snapshots, request, check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the proposed edit introduces a syntax error in \"app.py\" at line 2: invalid syntax. "
            "The VPS model's repair failed: the proposed replacement for \"app.py\" must contain "
            "separate text lines");
}

TEST_F(Propose, AnOverlongReplyIsAbandoned) {
  // Nine events of 240,000 bytes pass the event limits but not the reply limit.
  std::vector<std::string> events(9, "{\"delta\":\"" + std::string(240000, 'x') + "\"}");
  events.push_back(R"({"done":true})");
  studio.on("POST", "/api/complete", Answer::events(events));
  // This route allows repairs, so the single request below shows that an overlong reply, here
  // 2,160,000 bytes of text, does not start one.
  request.Model = "quality";
  auto plan = studio::Propose(conn(), base::Context::background(), snapshots, request);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "the model did not return a valid edit. Try a smaller change");
  EXPECT_EQ(studio.requests().size(), 1u);
}

// The failure arrives inside the event stream and not as an HTTP status. Its text is passed on
// unchanged, and no repair follows although "quality" allows one.
TEST_F(Propose, ServiceErrorsAreReturnedAsTheyAre) {
  studio.on("POST", "/api/complete", Answer::events({R"({"error":"model overloaded"})"}));
  request.Model = "quality";
  auto plan = studio::Propose(conn(), base::Context::background(), snapshots, request);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "model overloaded");
  EXPECT_EQ(studio.requests().size(), 1u);
}

}  // namespace
}  // namespace varnu::studio
