// The OS half of PageBuffer: whole pages taken from and given back to the
// OS directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace tf::platform::pages {

/// The granularity of Map, Drop and Unmap.
size_t PageSize();

/// `bytes` (a multiple of PageSize()) of zero-filled memory that costs
/// only once written; large ranges ask for huge pages.
[[nodiscard]] Result<uint8_t*> Map(size_t bytes);

/// Gives the pages of [at, at + bytes) back; they must not be used again.
void Drop(uint8_t* at, size_t bytes);

/// Backs [at, at + bytes) with memory now, as writing would, without
/// touching a byte; may do nothing where the OS can't.
void Populate(uint8_t* at, size_t bytes);

/// Returns a whole range from Map.
void Unmap(uint8_t* at, size_t bytes);

}  // namespace tf::platform::pages
