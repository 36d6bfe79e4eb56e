/*
 * Defines ProcessDownloads without any transfer: the arguments are ignored and a default
 * DownloadOutcome is returned.
 */
#include "internal/download/download_batch.h"

namespace tf {
Result<DownloadOutcome> ProcessDownloads(const std::string&, const std::vector<std::string>&,
                                         const std::string&, int32_t, bool, ReplyWriter*,
                                         const FileList*) {
  return DownloadOutcome{};
}
}  // namespace tf
