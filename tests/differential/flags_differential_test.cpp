// FlagSet against Go's flag package (continue-on-error) over a table of
// argument vectors: error text, diagnostic and usage output byte for byte,
// parsed values, the options seen and the arguments left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/flags.h"
#include "base/quote.h"
#include "differential/go_reference.h"

namespace varnu::differential {
namespace {

using Args = std::vector<std::string>;

// The options of flag_ref.go, defined the same way.
std::vector<std::string> parseOurs(const Args& args) {
  std::string output;
  // Diagnostics and usage text are collected in a string, so they can be compared as one field.
  base::FlagSet flags("varnu ask", [&](std::string_view text) { output.append(text); });
  std::string* model = flags.stringFlag("model", "local", "inference `route` to use");
  std::string* server = flags.stringFlag("server", "", "Varnu AI server URL");
  bool* yes = flags.boolFlag("yes", false, "answer yes");
  // A default of true and a line feed in the help text make the usage listing show both a default
  // and a multi-line description.
  bool* verbose = flags.boolFlag("v", true, "print progress\nand queue phases");
  base::FileArgs files;
  flags.var(&files, "f", "a `path` or path:start-end to select (repeatable)");

  // A failed parse does not end the function: the values set before the error and the arguments
  // left over are compared as well.
  base::Status st = flags.parse(args);
  std::string given;
  // Go's Visit goes through the set options in lexical order, so the names are listed sorted;
  // "-yes -model x" gives "model,yes". An option added above must be added here in its place.
  for (const char* name : {"f", "model", "server", "v", "yes"}) {
    if (!flags.seen(name)) continue;
    if (!given.empty()) given += ",";
    given += name;
  }
  // The order is that of kFields in the test below. These eight fields are always present, so
  // index 8 is the first leftover argument.
  std::vector<std::string> result = {st ? "" : st.error().message(), output, *model, *server,
                                     *yes ? "true" : "false", *verbose ? "true" : "false",
                                     files.str(), given};
  for (const std::string& rest : flags.args()) result.push_back(rest);
  return result;
}

// Sends all the cases to the Go program in one run, then walks the same table again to pair each
// answer with its arguments. The answers carry no case number, so both loops must keep the table's
// order.
TEST(FlagSetAgainstGo, SameErrorsOutputValuesAndRest) {
  const std::vector<Args> cases = {
      {},
      {"hello", "-yes"},
      {"-model", "quality", "rest"},
      {"--model=gpu", "x", "-yes"},
      {"-model=a", "-model=b"},
      {"-model=x=y"},
      {"-model="},
      {"-model"},                 // missing value
      {"-server"},
      {"-model", "-yes"},         // a value that looks like an option
      {"-model", "--"},
      {"-yes=false", "a"},
      {"-yes", "false"},          // a bool takes no separate value
      {"-yes=maybe"},
      {"-yes="},
      {"-yes=\xff\t"},            // the bad value is quoted in the message
      {"-v=0", "-yes=T"},
      {"--v=F", "--yes=TRUE"},
      {"-h"},
      {"-help"},
      {"--help"},
      {"--h"},
      {"-h=1"},
      {"-yes", "-help", "-model", "x"},
      {"-unknown"},
      {"--unknown=3"},
      {"-M"},                     // names are case-sensitive
      {"- "},
      {"--", "-yes"},
      {"-yes", "--", "--"},
      {"-", "-yes"},
      {"-"},
      {"---x"},
      {"-=x"},
      {"--=x"},
      {"-f", "a", "-f", "b", "--f=c", "-f", "d", "-f", "e", "-f", "f", "-f", "g", "-f", "h"},
      {"-f", "a", "-f", "b", "-f", "c", "-f", "d", "-f", "e", "-f", "f", "-f", "g", "-f", "h",
       "-f", "i", "after"},       // a ninth file
      {"-f"},
      {"-f", ""},
      {"-f=a=b", "-f", "c d", "-v", "file.py"},
      {"-model", "\xff\x01", "-server=\"q\"", "x"},
  };
  std::string request;
  for (const Args& args : cases) {
    // The count tells the reader where one vector ends; the empty vector is sent as a count of 0
    // with no records.
    putUint32(request, static_cast<uint32_t>(args.size()));
    for (const std::string& a : args) putRecord(request, a);
  }
  std::string ref = goReference("flag_ref");
  // Without the reference program the test fails here rather than being skipped.
  ASSERT_FALSE(ref.empty());
  std::string response = runReference(ref, {}, request);

  RecordReader reader(response);
  for (const Args& args : cases) {
    std::string trace;
    // Quoting keeps bytes such as \xff and empty arguments readable in a failure message.
    for (const std::string& a : args) trace += base::quote(a) + " ";
    SCOPED_TRACE("arguments: " + trace);
    uint32_t count = 0;
    // A short read must stop the test, since every later case would be read from the wrong place.
    ASSERT_TRUE(reader.uint32(count));
    std::vector<std::string> theirs(count);
    for (std::string& field : theirs) ASSERT_TRUE(reader.record(field));
    std::vector<std::string> ours = parseOurs(args);
    static const char* const kFields[] = {"error", "output", "model", "server",
                                          "yes", "v", "f", "given"};
    for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
      std::string what = i < std::size(kFields) ? kFields[i] : "rest";
      EXPECT_EQ(i < ours.size() ? ours[i] : "<none>", i < theirs.size() ? theirs[i] : "<none>")
          << "field " << i << " (" << what << ")";
    }
  }
  // Bytes still unread would mean that the reference answered with more than the table asked for.
  EXPECT_TRUE(reader.done());
}

}  // namespace
}  // namespace varnu::differential
