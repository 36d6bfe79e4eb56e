// The download progress reply line.
#pragma once

#include <cstddef>
#include <string>

namespace tf {

/// A rate with six decimals; a rate measured over no time prints as "NaN"
/// (nothing received) or "+Inf".
std::string FormatRate(double rate);

/// "[%]<completed>/<total>/<rate>\n"
std::string ProgressLine(size_t completed, size_t total, double rate);

}  // namespace tf
