// What a client remembers of the releases it accepted, beside its local
// list, and the check its loads of the server list make with it.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "internal/listfile/accepted_releases.h"
#include "internal/listfile/list_signature.h"
#include "settings.h"

namespace tf {

/// "<filea>.accepted": the highest release statement accepted per verify
/// key and channel, for the local list at `filea`.
std::string acceptedPath(const std::string& filea);

/// What this client accepted before beside settings.filea: nothing for a
/// URL filea, or with no verify key. Fails for a record that can't be read.
[[nodiscard]] Result<AcceptedReleases> acceptedReleases(const Settings& settings);

/// The check for a load of the server list (`fileb`): its signature with
/// the verify key, and its release statement against settings.release and
/// `accepted` (null: nothing remembered); the statement goes to
/// `*statement` when given.
SignatureCheck serverListCheck(const Settings& settings, const AcceptedReleases* accepted,
                               std::optional<ReleaseStatement>* statement);

/// Records `statement` (when there is one) as accepted for the verify key
/// and its channel, once the local list it came with is stored at filea;
/// nothing in a dry run or for a URL filea. Logs a failure; false then.
bool rememberRelease(const Settings& settings, const std::optional<ReleaseStatement>& statement);

}  // namespace tf
