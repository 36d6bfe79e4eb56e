// Appends an update's progress to the record beside the local list while
// the update runs (progress_record.h). Every fact is written the moment it
// is reported, so a killed process loses none; a helper thread makes the
// folder's changes durable in batches (one flush of the file system per
// batch, not one per file) and marks them so, so a power cut costs at most
// the facts of the last batch, which are then fetched or removed again.
//
// The end of a run does not wait for the last batch: Finish() hands its
// facts back, the list stored then leaves them out, and they go back into
// the record after the save, believed until the machine restarts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "internal/listfile/progress_record.h"
#include "internal/lists/progress_sink.h"
#include "platform/record_file.h"

namespace tf {

class ProgressWriter final : public ProgressSink {
 public:
  /// Opens (or carries on) the record of the list at `list_path`: a torn
  /// tail an earlier writer left is cut off first. A batch is made durable
  /// `batch_interval` after its first fact at the latest.
  [[nodiscard]] static Result<std::unique_ptr<ProgressWriter>> Open(
      const std::string& list_path,
      std::chrono::milliseconds batch_interval = std::chrono::milliseconds(1000));
  /// Stops (as Finish(), dropping what it gives).
  ~ProgressWriter() override;
  ProgressWriter(const ProgressWriter&) = delete;
  ProgressWriter& operator=(const ProgressWriter&) = delete;

  void Landed(std::string_view key, const FileEntry& entry, const std::string& os_path,
              const std::string& partial = "") override;
  void Gone(std::string_view key, const std::string& os_path, const std::string& moved_to) override;
  /// Each partial file an earlier run left is handed out once, and only
  /// for the very entry it was fetched for.
  std::optional<PartialResume> ResumeFor(std::string_view key, const FileEntry& entry) override;
  Status PartialStarted(std::string_view key, const FileEntry& entry, const std::string& path,
                        const std::string& validator) override;
  void PartialEnded(const std::string& path) override;

  /// Removes the partial files earlier runs left whose key is no longer to
  /// be fetched as listed (`wanted(key, entry)` says no), and those a
  /// restart may have damaged. The one place such files are cleaned: by
  /// the name the record gives, never by the look of a name.
  void CleanPartials(const std::function<bool(std::string_view, const FileEntry&)>& wanted);

  /// Makes everything reported so far durable and marks it so.
  [[nodiscard]] Status Sync();

  /// Stops the writer and gives the landings and removals not yet marked
  /// durable, in the order they were reported. Nothing may be reported
  /// after. Does not wait for a flush under way: that one is left to end
  /// on its own, unmarked.
  std::vector<ProgressEntry> Finish();

 private:
  struct Core;
  explicit ProgressWriter(std::shared_ptr<Core> core);

  // Shared with the helper thread, which may outlive the writer by the
  // flush it is in when the writer finishes.
  std::shared_ptr<Core> core_;
};

}  // namespace tf
