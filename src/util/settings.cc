/*
 * Defines the process-wide settings, empty and off until start-up sets them.
 */
#include "util/settings.h"

namespace core::util {

std::string BinDir;
std::string CacheDir;
bool Debug = false;

}  // namespace core::util
