/*
 * Formats a progress reply; NaN and infinities are spelled out by hand because printf writes them
 * differently. A rate of 1.5 gives "1.500000".
 */
#include "internal/download/progress_line.h"

#include <cmath>
#include <cstdio>

namespace tf {

std::string FormatRate(double rate) {
  if (std::isnan(rate)) return "NaN";
  if (std::isinf(rate)) return rate > 0 ? "+Inf" : "-Inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", rate);
  return text;
}

std::string ProgressLine(size_t completed, size_t total, double rate) {
  return "[%]" + std::to_string(completed) + "/" + std::to_string(total) + "/" + FormatRate(rate) + "\n";
}

}  // namespace tf
