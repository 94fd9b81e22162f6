// Live mode: the options the command line gives and the error live mode reports.
#include "zuv_cli/live.hpp"

namespace zuv::zuv_cli {

LiveError live_unavailable() {
  return LiveError{"live mode is not available in this build: no running Zuv application can be "
                   "reached; work on a file instead (--file, or run headless)"};
}

}  // namespace zuv::zuv_cli
