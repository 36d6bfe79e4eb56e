// Pieces of the Windows file system code that more than one file uses.
#pragma once

#include "platform/fs.h"

namespace tf::platform {

/// The type of an entry from its attributes and, for a reparse point, its
/// tag. Only symbolic links and junctions count as links; other reparse
/// points (deduplicated files, cloud placeholders) are what they hold.
FileType FileTypeFromAttributes(unsigned long attributes, unsigned long reparse_tag);

}  // namespace tf::platform
