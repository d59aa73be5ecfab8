// A grey ICC profile built by tests with lcms2, so that no profile file is added to the tree.
// Header-only, so that only the test executables that include it link lcms2. Tests only.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace core::testing {

// A grey profile of linear light (gamma 1) and a D50 white: stored values that a
// colour-managed viewer shows much lighter than they read (128 as about 188), so a result
// that ignored the profile shows.
inline std::vector<uint8_t> LinearGreyProfile() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

}  // namespace core::testing
