/*
 * Turns the JSON text of a script into a Script, stopping at the first value it rejects. Control
 * runs from parseScript, which reads the top-level keys and walks the routes, to parseAnswer,
 * which builds one answer, and on to small readers that check a single value. Each step passes
 * down a path such as routes[2].sequence[0].status, so an error names the exact spot in the input.
 * Unknown keys at the top level and in an answer are errors, so a misspelt key there is reported.
 */
#include "script.h"

#include "base/json.h"
#include "base/quote.h"

namespace varnu::tools {

namespace {

using base::JsonValue;

// Joins place and problem: a status of 99 in the first route reads "routes[0].status: not an HTTP
// status".
base::Unexpected bad(const std::string& where, const std::string& what) {
  return base::fail(where + ": " + what);
}

base::Result<std::string> text(const JsonValue& v, const std::string& where) {
  if (!v.isString()) return bad(where, "want a string");
  return v.text();
}

// Accepts whole numbers from 0 to 86400000, a range that fits an int, so the cast loses nothing.
// Callers with tighter limits, such as status and port, check those themselves.
base::Result<int> integer(const JsonValue& v, const std::string& where) {
  if (v.type() != JsonValue::Type::kNumber) return bad(where, "want a number");
  try {
    size_t used = 0;
    long n = std::stol(v.text(), &used);
    // stol stops at the first character it can't use. For 12.5 it reads 12 and sets used to 2,
    // which differs from the text's length of 4, so the value is refused rather than cut short.
    if (used != v.text().size() || n < 0 || n > 86400000) return bad(where, "out of range");
    return static_cast<int>(n);
  } catch (...) {
    return bad(where, "want a whole number");
  }
}

base::Result<testing::Answer> parseAnswer(const JsonValue& v, const std::string& where) {
  if (!v.isObject()) return bad(where, "want an object");
  testing::Answer a;
  std::string contentType;
  // Held back until all keys are read, because its meaning depends on whether the answer turns out
  // to be streamed, and keys may come in any order.
  int delayMs = 0;
  bool hasJson = false, hasBody = false, hasEvents = false, hasChunks = false;
  std::vector<std::string> events;
  for (const auto& [key, value] : v.members()) {
    const std::string at = where + "." + key;
    // A route without a sequence is passed here whole, so its own two keys must not count as
    // unknown.
    if (key == "method" || key == "path") continue;
    if (key == "status") {
      a.status = VARNU_TRY(integer(value, at));
      if (a.status < 100 || a.status > 999) return bad(at, "not an HTTP status");
    } else if (key == "json") {
      base::JsonWriter w;
      w.value(value);
      a.body = w.take();
      // Only a default: a contentType key read earlier is kept, and one read later overwrites
      // this.
      if (contentType.empty()) contentType = "application/json";
      hasJson = true;
    } else if (key == "body") {
      a.body = VARNU_TRY(text(value, at));
      hasBody = true;
    } else if (key == "contentType") {
      contentType = VARNU_TRY(text(value, at));
    } else if (key == "headers") {
      if (!value.isObject()) return bad(at, "want an object");
      for (const auto& [name, hv] : value.members()) {
        a.headers.emplace_back(name, VARNU_TRY(text(hv, at + "." + name)));
      }
    } else if (key == "events") {
      if (!value.isArray()) return bad(at, "want a list of strings");
      for (const JsonValue& e : value.items()) events.push_back(VARNU_TRY(text(e, at)));
      hasEvents = true;
    } else if (key == "chunks") {
      if (!value.isArray()) return bad(at, "want a list of objects");
      for (const JsonValue& c : value.items()) {
        if (!c.isObject()) return bad(at, "want a list of objects");
        testing::Chunk chunk;
        if (const JsonValue* b = c.find("bytes")) chunk.bytes = VARNU_TRY(text(*b, at + ".bytes"));
        if (const JsonValue* d = c.find("delayMs")) chunk.delayMs = VARNU_TRY(integer(*d, at + ".delayMs"));
        a.chunks.push_back(std::move(chunk));
      }
      hasChunks = true;
    } else if (key == "delayMs") {
      delayMs = VARNU_TRY(integer(value, at));
    } else if (key == "hang") {
      if (value.type() != JsonValue::Type::kBool) return bad(at, "want true or false");
      a.hangAfterChunks = value.asBool();
    } else {
      return bad(at, "unknown key");
    }
  }
  // The flags add up as 0 or 1 each, so json with body gives 2 and fails. Giving none is allowed
  // and leaves the body as it was.
  if (hasJson + hasBody + hasEvents + hasChunks > 1) {
    return bad(where, "give only one of json, body, events and chunks");
  }
  // Tests the flags, not the lists, so an empty events list still makes a streamed answer.
  if (hasEvents || hasChunks) {
    a.streamed = true;
    if (contentType.empty()) contentType = "text/event-stream";
    // For a stream the delay comes before each event.
    for (const std::string& e : events) a.chunks.push_back({"data: " + e + "\n\n", delayMs});
  } else {
    a.delayMs = delayMs;
    if (a.hangAfterChunks) return bad(where, "hang needs events or chunks");
  }
  // Placed ahead of the headers from the script.
  if (!contentType.empty()) a.headers.insert(a.headers.begin(), {"Content-Type", contentType});
  return a;
}

}  // namespace

base::Result<Script> parseScript(std::string_view input) {
  JsonValue doc = VARNU_TRY(base::parseJson(input));
  if (!doc.isObject()) return base::fail("script: want an object");
  Script s;
  for (const auto& [key, value] : doc.members()) {
    if (key == "scheme") {
      std::string scheme = VARNU_TRY(text(value, "scheme"));
      if (scheme == "http") {
        s.scheme = testing::FakeStudio::kHttp;
      } else if (scheme == "https") {
        s.scheme = testing::FakeStudio::kHttps;
      } else if (scheme == "https-untrusted") {
        s.scheme = testing::FakeStudio::kHttpsUntrusted;
      } else {
        return bad("scheme", "want http, https or https-untrusted, not " + base::quote(scheme));
      }
    } else if (key == "port") {
      s.port = VARNU_TRY(integer(value, "port"));
      if (s.port > 65535) return bad("port", "out of range");
    } else if (key == "routes") {
      if (!value.isArray()) return bad("routes", "want a list");
      for (size_t i = 0; i < value.items().size(); ++i) {
        const JsonValue& r = value.items()[i];
        const std::string where = "routes[" + std::to_string(i) + "]";
        if (!r.isObject()) return bad(where, "want an object");
        Route route;
        const JsonValue* method = r.find("method");
        const JsonValue* path = r.find("path");
        if (!method || !path) return bad(where, "needs method and path");
        route.method = VARNU_TRY(text(*method, where + ".method"));
        route.path = VARNU_TRY(text(*path, where + ".path"));
        if (const JsonValue* seq = r.find("sequence")) {
          // The three members are method, path and sequence. Refusing an empty list means every
          // stored route has at least one answer.
          if (!seq->isArray() || seq->items().empty() || r.members().size() != 3) {
            return bad(where + ".sequence", "want a non-empty list of answers, and nothing else beside method and path");
          }
          for (size_t k = 0; k < seq->items().size(); ++k) {
            route.answers.push_back(VARNU_TRY(
                parseAnswer(seq->items()[k], where + ".sequence[" + std::to_string(k) + "]")));
          }
        } else {
          route.answers.push_back(VARNU_TRY(parseAnswer(r, where)));
        }
        s.routes.push_back(std::move(route));
      }
    } else {
      return bad(key, "unknown key");
    }
  }
  // Keys left out keep the defaults in Script, so {} gives http, port 0 and no routes.
  return s;
}

}  // namespace varnu::tools
