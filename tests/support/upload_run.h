// The old names of the harness, while tests written against them move to
// harness.h.
#pragma once

#include <string>

#include "harness.h"

namespace ktest {

inline PtyOptions UploadRun(const std::string& /*program*/, const TempDir& dir,
                            const std::string& archive, const std::string& line_path) {
  return UploadRun(dir, archive, line_path);
}

inline Banners BannerWording(const std::string& /*source_dir*/) {
  return BannerWording();
}

}  // namespace ktest
