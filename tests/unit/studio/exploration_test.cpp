// Decoding the model's search plan.
#include "studio/exploration.h"

#include <gtest/gtest.h>

namespace varnu::studio {
namespace {

TEST(DecodeContextQueries, AcceptedPlans) {
  // A surrounding code fence is removed and queries are trimmed. Duplicates are dropped without
  // regard to case, keeping the first: " retry " and "Retry" give just "retry". When the key is
  // repeated, the later value wins. An empty list is a valid plan, unlike null or a missing key.
  struct Case {
    std::string reply;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"queries":["a","b"]})", {"a", "b"}},
      {"  ```json\n{\"queries\":[\" retry \",\"Retry\",\"x\"]}\n```\n", {"retry", "x"}},
      {R"({"Queries":[]} )", {}},
      {R"({"queries":null,"queries":["late"]})", {"late"}},
      {"{\"queries\":[\"" + std::string(160, 'q') + "\"]}", {std::string(160, 'q')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = decodeContextQueries(c.reply);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(DecodeContextQueries, RefusedPlans) {
  // Covers an unclosed fence, five queries, unknown keys, trailing text, blank queries and control
  // characters, including U+0085. The 161-character query is one past the longest accepted above.
  const std::string refused[] = {
      "```json\n{\"queries\":[\"a\"]}",
      R"({"queries":["a","b","c","d","e"]})",
      R"({"queries":["a"],"extra":1})",
      R"({"queries":["a"]} {"queries":[]})",
      R"({"queries":["a"]} trailing)",
      R"({})",
      R"({"queries":null})",
      R"({"queries":"a"})",
      R"({"queries":[1]})",
      R"({"queries":["  "]})",
      R"({"queries":["a\tb"]})",
      R"({"queries":["a\u0085"]})",
      "{\"queries\":[\"" + std::string(161, 'q') + "\"]}",
      "[]",
      "",
  };
  for (const auto& reply : refused) {
    SCOPED_TRACE(reply);
    auto r = decodeContextQueries(reply);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the model did not return a valid search plan");
  }
}

}  // namespace
}  // namespace varnu::studio
