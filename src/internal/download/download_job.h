// What the download client is asked to do, and what it hands back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "internal/download/download_batch.h"
#include "internal/lists/file_list.h"
#include "internal/lists/progress_sink.h"

namespace tf {

/// One request of a batch, formed before any transfer starts.
struct DownloadJob {
  std::string url;          // canonical text: what the log shows
  std::string wire_url;     // what is requested (no fragment)
  /// Why this key can't be requested at all: it fails like a transfer,
  /// and the download client never sees it.
  std::optional<Error> refusal;
  std::string destination;  // the file to write
  std::string folder;       // below which it is written, reached without links
  std::string relative;     // its path below `folder` ("." for the folder itself)
  RequestTag tag;
  /// The file whose permission bits the written file takes when it exists
  /// (the destination itself, or the running executable for its ".new").
  std::string keep_mode_of;
  /// When set, the body must have this size and (unless empty) this MD5.
  std::optional<FileEntry> expected;
  /// The list key, and where its landing is told the moment its verified
  /// file is in place (not for the self-update, whose file lands later).
  std::string key;
  ProgressSink* progress = nullptr;
  /// The partial file an interrupted run left for this key's entry: the
  /// transfer asks for the rest while the server serves the same body.
  std::optional<PartialResume> resume;
};

/// The outcome of one transfer, read after it ended.
struct TransferResult {
  std::optional<Error> error;
  double share = 0;  // of the expected bytes received, 0 to 1
  double rate = 0;   // bytes per second over the whole transfer
};

}  // namespace tf
