#include "internal/lists/list_file.h"

namespace tf {
bool IsUrl(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}
Status SaveList(const FileList&, const std::string&) { return Fail(ErrorCode::kOther, "not built yet"); }
Result<FileList> LoadList(const std::string&) { return Fail(ErrorCode::kOther, "not built yet"); }
}  // namespace tf
