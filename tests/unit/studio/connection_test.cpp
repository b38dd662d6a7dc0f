/*
 * Checks the rules for a Studio connection, which is a server origin and a token. ValidateOrigin
 * judges the server alone, while Validate judges the server and then the token, and reports the
 * first fault. The last test covers the JSON form in both directions. The tables pair each input
 * with a verdict, and every refusal of one kind must carry the same message.
 */
#include "studio/connection.h"

#include <gtest/gtest.h>

namespace varnu::studio {
namespace {

TEST(ValidateOrigin, AcceptsOnlyBareHttpsOriginsAndLoopbackHttp) {
  struct Case {
    const char* server;
    bool valid;
  } cases[] = {
      {"https://studio.example", true},
      {"https://studio.example:8443", true},
      {"https://127.0.0.1", true},
      {"https://[::1]:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1", true},
      {"https://studio.example/", false},
      {"https://studio.example/api", false},
      {"https://studio.example?x=1", false},
      {"https://studio.example?", false},
      {"https://studio.example#top", false},
      {"https://user@studio.example", false},
      {"https://user:pw@studio.example", false},
      {"https://@studio.example", false},
      {"HTTPS://studio.example", false},
      {"Https://studio.example", false},
      {"https://", false},
      {"https://:443", false},
      {"https://studio.example:https", false},
      {"https://stu dio.example", false},
      {"https://studio%2Eexample", false},
      {"http://localhost:8080", false},
      {"http://[::1]:8080", false},
      {"http://127.0.0.2:8080", false},
      {"http://127.0.0.1.example:8080", false},
      {"http://127.0.0.1@studio.example", false},
      {"http://studio.example", false},
      {"ftp://studio.example", false},
      {"studio.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    base::Status s = ValidateOrigin(c.server);
    EXPECT_EQ(bool(s), c.valid);
    if (!s) {
      EXPECT_EQ(s.error().message(), "server must be an HTTPS origin or loopback HTTP origin");
    }
  }
}

TEST(Validate, TokenHasExactly43TokenCharacters) {
  const std::string good = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-9";
  ASSERT_EQ(good.size(), 43u);
  // Appends good from index 1 on, giving one space and 42 characters: the length is right and only
  // the space is wrong.
  const std::string spaced = std::string(" ").append(good, 1);
  // Most wrong-character cases keep 43 bytes so that length can't be the cause. For instance,
  // good.substr(2) leaves 41 bytes and the accented letter adds two.
  struct Case {
    std::string token;
    bool valid;
  } cases[] = {
      {good, true},
      {good.substr(1), false},
      {good + "x", false},
      {good.substr(1) + "+", false},
      {good.substr(1) + "=", false},
      {spaced, false},
      {good.substr(2) + "\xc3\xa9", false},  // 43 bytes, but not ASCII
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    base::Status s = Validate({.Server = "https://studio.example", .Token = c.token});
    EXPECT_EQ(bool(s), c.valid);
    if (!s) {
      EXPECT_EQ(s.error().message(), "provide a 43-character Studio token");
    }
  }
  // The server is checked first.
  base::Status both = Validate({.Server = "http://localhost", .Token = "short"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "server must be an HTTPS origin or loopback HTTP origin");
}

TEST(Connection, JsonForm) {
  Connection c{.Server = "https://a.example", .Token = "t<&>"};
  EXPECT_EQ(base::encodeJson(c, {.escapeHTML = true}),
            R"({"server":"https://a.example","token":"t\u003c\u0026\u003e"})");

  Connection back;
  // Keys match without regard to case, unknown keys are ignored, and an absent token leaves the
  // field empty. Decoding does not validate.
  ASSERT_TRUE(base::decodeJson(R"({"SERVER":"https://b.example","extra":1})", back));
  EXPECT_EQ(back, (Connection{.Server = "https://b.example", .Token = ""}));
}

}  // namespace
}  // namespace varnu::studio
