// The tool's version, shown by `zuv-cli --version` and in hello replies.
#pragma once

namespace zuv {
inline constexpr const char* kVersion = "1.0.0";
}
