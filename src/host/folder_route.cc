/*
 * Answers one request for a folder's listing: the path is taken from the query, checked, listed by
 * ListFolder and written as JSON, or the kind of failure becomes a status. Success and failure
 * both go through Answer, which replaces the whole response, so they carry the same headers.
 */
#include "host/folder_route.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "host/url_query.h"
#include "util/json_writer.h"
#include "util/percent_encoding.h"

namespace core::host {
namespace {

// `"<name>": <shown path>, "<name>Ref": <exact path>`, or nulls for an empty path.
std::string PathFields(std::string_view name, std::string_view refName, const std::string& path) {
  // This is the case of the root's parent, which ListFolder leaves empty.
  if (path.empty()) return fmt::format("\"{}\":null,\"{}\":null", name, refName);
  return fmt::format("\"{}\":{},\"{}\":{}", name, util::JsonString(path), refName,
                     util::JsonString(util::PercentEncode(path, util::PercentSet::kUrlPath)));
}

int StatusFor(FolderError kind) {
  // There is no default label, so a compiler can warn when a new kind is not handled here.
  switch (kind) {
    case FolderError::kNone:
      return 200;
    case FolderError::kNotAbsolute:
      return 400;
    case FolderError::kNotFound:
    case FolderError::kNotFolder:
      return 404;
    case FolderError::kForbidden:
      return 403;
    case FolderError::kOther:
      break;
  }
  return 500;
}

void Answer(RouteContext& context, int status, std::string body) {
  // "nosniff" keeps a browser from taking the JSON, which holds arbitrary file names, for another
  // type.
  context.response = {status,
                      {{"Content-Type", "application/json; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"X-Content-Type-Options", "nosniff"}},
                      std::move(body)};
}

void AnswerError(RouteContext& context, int status, const std::string& text) {
  // The text goes to the context's errors as well as to the client.
  context.errors.push_back(text);
  Answer(context, status, "{\"error\":" + util::JsonString(text) + "}");
}

}  // namespace

std::string FolderListingJson(const FolderListing& listing) {
  std::string out = "{" + PathFields("path", "ref", listing.path) + "," +
                    PathFields("parent", "parentRef", listing.parent) + ",\"entries\":[";
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const FolderEntry& e = listing.entries[i];
    if (i > 0) out += ",";
    // fmt writes a doubled brace as a single one.
    out += fmt::format("{{\"name\":{},{},\"dir\":{},\"size\":{}}}", util::JsonString(e.name),
                       PathFields("path", "ref", e.path), e.dir ? "true" : "false", e.size);
  }
  return out + "]}";
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME gives "/", because ListFolder refuses a path that is not
  // absolute.
  return home != nullptr && home[0] == '/' ? home : "/";
}

void FolderList(const std::string& homeFolder, RouteContext& context) {
  QueryValue path = FindQueryValue(context.request.query, "path");
  if (!path.valid) return AnswerError(context, 400, "path is not percent-encoded correctly");
  // "%00" is a correct escape, so it passes the check above. System calls take the path as a C
  // string, which would end at the NUL: "/a%00b" would list "/a".
  if (path.value.find('\0') != std::string::npos) {
    return AnswerError(context, 400, "path holds a NUL byte");
  }
  FolderListing listing = ListFolder(path.value.empty() ? homeFolder : path.value);
  if (listing.kind != FolderError::kNone) {
    return AnswerError(context, StatusFor(listing.kind), listing.error);
  }
  Answer(context, 200, FolderListingJson(listing));
}

}  // namespace core::host
