// Adobe RGB colours as Little CMS's transicc converts them into sRGB: the reference the
// colour-managed paths (conversion, preview) are checked against.
#pragma once
#include <cstdio>
#include <string>

#include "media/MediaTestUtil.h"

namespace qvtest {

inline const char* const kAdobeIcc = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

struct TRgb {
  int r, g, b;
};

// The colour converted from Adobe RGB into sRGB by transicc (clipped, rounded).
inline TRgb Transicc(const TRgb& c) {
  std::string out;
  RunTool({"sh", "-c",
           "echo " + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) +
               " | transicc -n -s -i " + kAdobeIcc + " -o '*sRGB' 2>/dev/null"},
          &out);
  double r = -1, g = -1, b = -1;
  const size_t line = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
  std::sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1), "%lf %lf %lf", &r, &g, &b);
  return TRgb{int(r + 0.5), int(g + 0.5), int(b + 0.5)};
}

}  // namespace qvtest
