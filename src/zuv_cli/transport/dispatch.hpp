// The dispatch subcommand: one command sent to a document file (saved back when it changes
// the document) or to a running application.
#pragma once

#include "zuv_cli/transport/command_line.hpp"

namespace zuv::zuv_cli {

/// `zuv-cli dispatch <method> [params-json] (--file <model.zuv> | --live ...)`; the exit code.
[[nodiscard]] int dispatch_subcommand(Args args);

}  // namespace zuv::zuv_cli
