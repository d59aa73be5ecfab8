// The "%v" form of a float in diagnostic lines: the shortest decimal that reads back to the
// same value, in exponent form (1e+06, 1.5e-05) when the exponent is below -4 or 6 or more.
#pragma once

#include <string>

namespace core::util {

std::string FormatFloatV(double value);

}  // namespace core::util
