#include "studio/project_export.h"

#include <memory>

#include "base/unicode.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "studio/requests.h"

namespace varnu::studio {

namespace {

constexpr std::string_view kInvalidExport = "Studio returned an invalid export";
constexpr std::string_view kIncompleteExport = "the export download was incomplete";

// The media type of a Content-Type value in lower case, or "" when the value
// is not a media type with well-formed parameters.
std::string mediaType(std::string_view contentType) {
  size_t semicolon = contentType.find(';');
  std::string type(base::trimSpace(contentType.substr(0, semicolon)));
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (semicolon != std::string_view::npos) {
    contentType.remove_prefix(semicolon + 1);
    semicolon = contentType.find(';');
    std::string_view param = base::trimSpace(contentType.substr(0, semicolon));
    // Only a last, empty parameter (a trailing ";") is let pass.
    if (param.empty() && semicolon == std::string_view::npos) break;
    size_t eq = param.find('=');
    if (eq == 0 || eq == std::string_view::npos) return "";
  }
  return type;
}

}  // namespace

base::Result<std::string> DownloadProjectExport(const Connection& conn, const base::Context& ctx,
                                                const std::string& destination) {
  const std::string target = VARNU_TRY(platform::absolutePath(destination));
  if (auto existing = platform::linkStatus(target); existing) {
    return base::fail("the export destination already exists");
  } else if (existing.error().kind() != base::ErrorKind::kNotFound) {
    return base::fail(std::move(existing).error());
  }
  // Removed with its name on every way out unless published.
  platform::TempFile tmp =
      VARNU_TRY(platform::createTempFile(platform::folderOf(target), ".varnu-export-*"));

  std::unique_ptr<net::HttpResponse> resp = VARNU_TRY(
      request(conn, ctx, "GET", "/api/sync/export", std::nullopt, {.body = kMaxExportBytes + 1}));
  const int64_t declared = resp->contentLength();
  if (mediaType(resp->header("Content-Type")) != "application/json" || declared < 1 ||
      declared > static_cast<int64_t>(kMaxExportBytes)) {
    return base::fail(std::string(kInvalidExport));
  }
  auto copied = platform::copyUpTo(*resp, tmp.fd(), kMaxExportBytes + 1);
  resp.reset();
  // A body shorter than declared ends the transfer with an error of its own.
  if (copied ? *copied != static_cast<size_t>(declared)
             : base::errorIs(copied.error(), base::ErrorKind::kShortBody)) {
    return base::fail(std::string(kIncompleteExport));
  }
  if (!copied) return base::fail(std::move(copied).error());
  VARNU_CHECK(tmp.sync());
  VARNU_CHECK(tmp.close());
  VARNU_CHECK(ctx.check());
  VARNU_CHECK(platform::publishByLink(tmp.path(), target));
  // The temporary name goes when `tmp` does; the export keeps its own name.
  return target;
}

}  // namespace varnu::studio
