/*
 * Keeps a record of accepted releases in a file beside the local list. acceptedReleases loads it,
 * serverListCheck hands it to a signature check along with a place for the release statement, and
 * rememberRelease then stores that statement's serial under its key and channel. The record is
 * read and written only when the list is a named local file and a verify key is set.
 */
#include "release_memory.h"

#include "internal/listfile/list_file.h"
#include "log/logger.h"

namespace tf {
namespace {

bool RemembersReleases(const Settings& settings) {
  return !IsUrl(settings.filea) && !settings.filea.empty() && settings.verifykey.key() != nullptr;
}

}  // namespace

std::string acceptedPath(const std::string& filea) { return filea + kAcceptedSuffix; }

Result<AcceptedReleases> acceptedReleases(const Settings& settings) {
  if (!RemembersReleases(settings)) return AcceptedReleases{};
  auto accepted = AcceptedReleases::Load(acceptedPath(settings.filea));
  if (!accepted) {
    log::AppLog().Error("failed to load accepted releases", {log::Err(accepted.error())});
  }
  return accepted;
}

SignatureCheck serverListCheck(const Settings& settings, const AcceptedReleases* accepted,
                               std::optional<ReleaseStatement>* statement) {
  SignatureCheck check = settings.verifykey.Check(settings.release);
  check.accepted = accepted;
  check.statement = statement;
  return check;
}

bool rememberRelease(const Settings& settings, const std::optional<ReleaseStatement>& statement) {
  // Nothing to remember counts as success; false means that loading or saving failed.
  if (!statement || settings.dry_run || !RemembersReleases(settings)) return true;
  // Read from disk again, so the new serial joins what the file holds now.
  auto accepted = acceptedReleases(settings);
  if (!accepted) return false;
  accepted->Accept(settings.verifykey.key()->Id(), statement->channel, statement->serial);
  if (const Status saved = accepted->Save(acceptedPath(settings.filea)); !saved) {
    log::AppLog().Error("failed to save accepted releases",
                        {log::Err(saved.error()), log::Str("path", acceptedPath(settings.filea))});
    return false;
  }
  return true;
}

}  // namespace tf
