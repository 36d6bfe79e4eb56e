// The batch commands the dispatcher runs. Each reads the Settings, writes
// its results to standard output and its complaints to standard error.
#pragma once

#include "settings.h"

namespace tf {

void bld(const Settings& settings);
void cmp(const Settings& settings);
void rep(const Settings& settings);
void upd(const Settings& settings);
void shw(const Settings& settings);
void noob(const Settings& settings);

}  // namespace tf
