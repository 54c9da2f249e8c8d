// Tree-taking forms of product functions, for tests and fuzzers: they build a request or a list
// as a nlohmann tree and read a reply back as one. Each goes through the product's own entry
// point (the document form), so what is tested is what the programs run. Header only: a test
// includes it beside the product headers it already links.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/framing.h"
#include "json/reader.h"
#include "json/tree.h"

namespace tintdock::framing {

// readFrame, the object as a tree: nothing unless a frame was read.
inline std::optional<json::Json> readMessage(int fd, const ReaderOptions& options,
                                             int wakeFd = -1) {
  ReadResult read = readFrame(fd, options, wakeFd);
  if (read.status != ReadStatus::Frame) return std::nullopt;
  return json::toTree(read.document.root());
}

// sendFrame for a message held as a tree: its compact text is the body.
inline SendStatus sendMessage(int fd, const json::Json& message, std::mutex* lock = nullptr) {
  std::optional<std::string> body = json::dumpCompact(message);
  if (!body) return SendStatus::NotSerialisable;
  return sendFrame(fd, *body, lock);
}

}  // namespace tintdock::framing
