// The support names nearly every test of files and folders uses; a test
// takes them all with `using namespace tf::testing::common;` and names any
// others it needs one by one.
#pragma once

#include "known_digests.h"
#include "test_support.h"

namespace tf::testing::common {

using tf::testing::Exists;
using tf::testing::kAbc;
using tf::testing::kXyz;
using tf::testing::NativePath;
using tf::testing::ReadFile;
using tf::testing::ScopedRecordingLogger;
using tf::testing::TempDir;
using tf::testing::WriteFile;

}  // namespace tf::testing::common
