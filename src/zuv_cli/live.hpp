// Live mode: the options the command line gives and the error live mode reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuv::zuv_cli {

/// What a subcommand passes on to live mode when --live was given.
struct LiveOptions {
  std::optional<std::uint32_t> instance;  ///< --instance <pid>
  bool launch = false;                    ///< --launch
};

/// Why live mode could not serve a request; `text` is what every caller shows.
struct LiveError {
  std::string text;
};

/// The answer of this build to every live request: driving a running application is not
/// built in yet, so each subcommand reports this error and exits with 1.
[[nodiscard]] LiveError live_unavailable();

}  // namespace zuv::zuv_cli
