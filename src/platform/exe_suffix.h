// The suffix that turns a tool's name into its executable's file name.
#pragma once

namespace core::platform {

#if defined(_WIN32)
inline constexpr const char kExeSuffix[] = ".exe";
#else
inline constexpr const char kExeSuffix[] = "";
#endif

}  // namespace core::platform
