#include "cli/server_include.h"

#include <chrono>
#include <unordered_set>

#include "cli/server_call.h"
#include "rpc.pb.h"

namespace core::cli {
namespace {

// A folder of a hundred thousand images takes seconds to walk; a server that has not answered
// in this time is not going to.
constexpr std::chrono::minutes kIncludeLimit{10};
constexpr std::chrono::seconds kListLimit{30};

}  // namespace

IncludeOutcome IncludeInServer(uint16_t port, const std::vector<std::string>& paths) {
  IncludeOutcome outcome;
  IncludeRequest request;
  for (const std::string& path : paths) request.add_paths(path);
  CallAnswer included = CallServer(port, "Include", request.SerializeAsString(), kIncludeLimit);
  if (!included.err.empty()) {
    outcome.err = "Include: " + included.err;
    return outcome;
  }
  std::unordered_set<uint64_t> added;
  for (const std::string& bytes : included.messages) {
    IncludeProgressResponse message;
    if (!message.ParseFromString(bytes)) {
      outcome.err = "Include: an answer message cannot be decoded";
      return outcome;
    }
    for (const TaskImageInfo& image : message.images()) added.insert(image.id());
  }
  outcome.added = added.size();

  CallAnswer listed = CallServer(port, "List", EmptyRequest().SerializeAsString(), kListLimit);
  ListResponse list;
  if (listed.err.empty() &&
      (listed.messages.size() != 1 || !list.ParseFromString(listed.messages[0]))) {
    listed.err = "the answer cannot be decoded";
  }
  if (!listed.err.empty()) {
    outcome.err = "List: " + listed.err;
    return outcome;
  }
  // A file given again is already in the list: Include adds nothing for it, and the person who
  // handed it over still wants to see it. Include keeps a file argument's path as given.
  const std::unordered_set<std::string> given(paths.begin(), paths.end());
  outcome.instanceId = list.instance_id();
  for (const ListedImage& listedImage : list.images()) {
    const TaskImageInfo& image = listedImage.image();
    if (added.contains(image.id()) || given.contains(image.path())) {
      outcome.selected.push_back(image.id());
    }
  }
  return outcome;
}

std::string PageAddress(const std::string& base, const IncludeOutcome& outcome) {
  if (outcome.selected.empty()) return base;
  std::string address = base + "#instance=" + outcome.instanceId + "&select=";
  for (size_t i = 0; i < outcome.selected.size(); ++i) {
    if (i > 0) address += ',';
    address += std::to_string(outcome.selected[i]);
  }
  return address;
}

}  // namespace core::cli
