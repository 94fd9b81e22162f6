// The run subcommand: a script of JSON-RPC envelopes executed in order, one reply per line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/connection.hpp"
#include "api/envelope.hpp"
#include "api/refusal.hpp"
#include "zuv_cli/transport/command_line.hpp"

namespace zuv::kernel {
class Document;
}
namespace zuv::api::host {
class Host;
}

namespace zuv::zuv_cli::live {
class LiveSession;
}

namespace zuv::zuv_cli {

/// `zuv-cli run <script> [--out <file.zuv>] [--live ...]`; returns the exit code.
[[nodiscard]] int run_subcommand(Args args);

namespace run {

/// What printing a reply came to.
enum class Recorded {
  ok,            ///< a success reply, printed
  error_reply,   ///< an error reply; its error object went to standard error, printed or not
  output_closed  ///< a success reply that standard output could not take (errno tells why)
};

/// The reply's line: `compact(reply.to_json())` and a line feed, written without copying the
/// result (a scene reply runs to megabytes).
[[nodiscard]] std::string reply_line(const api::Response& reply);
/// Writes `reply_line(reply)` on standard output in pieces of a megabyte, never holding the
/// whole line; false when standard output did not take it all (errno tells why).
[[nodiscard]] bool print_reply(const api::Response& reply);
[[nodiscard]] bool print_reply(const api::TextReply& reply);

/// A reply served by `dispatch_printed`, part of whose line may be printed already.
struct PrintedReply {
  std::optional<api::TextReply> reply;
  bool begun = false;  ///< the envelope's head and the first pieces of the result are printed
  int failed = 0;      ///< the errno of a print that standard output did not take, else 0
};

/// Serves `request` as `Connection::dispatch_text` does, a text result being printed 256 KiB at
/// a time as it is written (after the envelope's head) once it can no longer fail: a reply of
/// many megabytes is never held whole. `print_reply` and `record_reply` print the rest.
[[nodiscard]] PrintedReply dispatch_printed(api::Connection& connection, kernel::Document& document,
                                            api::host::Host& host, const api::Request& request);
/// The rest of the reply's line; false when standard output did not take all of the line.
[[nodiscard]] bool print_reply(const PrintedReply& reply);

/// Prints the reply as one compact line on standard output; an error reply also prints its
/// error object ({code, message, data} in that order) on standard error, even when standard
/// output could not be written.
[[nodiscard]] Recorded record_reply(const api::Response& reply);
[[nodiscard]] Recorded record_reply(const api::TextReply& reply);
[[nodiscard]] Recorded record_reply(const PrintedReply& reply);
/// Answers a request whose reply could not be made or printed for want of memory: -32003 with
/// the document as it was. Its line is printed (after ending a line a broken-off reply left
/// open) unless `reply_printed` says the request's own reply went out already; its error object
/// goes to standard error.
[[nodiscard]] Recorded record_out_of_memory(const std::optional<api::RequestId>& id, bool reply_printed);

/// Sends one internal request (id "internal-{method}") and drops a success reply. An error
/// reply gives its refusal explanation when it has one, else its message.
[[nodiscard]] std::expected<void, std::string> run_silently(api::Connection& connection, kernel::Document& document,
                                                            api::host::Host& host, std::string_view method,
                                                            nlohmann::json params);

/// Attaches a live session to the application's open document: "zuv.doc.attach" with {} and
/// the id "live-attach". Error texts "zuv.doc.attach: {}" (a live error) and
/// "zuv.doc.attach was refused: {} (code {})" (an error reply).
[[nodiscard]] std::expected<void, std::string> attach_live(live::LiveSession& session);

/// {"detail":..,"explanation":..,"refusal":..}: how the front end prints a refusal of its own steps.
[[nodiscard]] nlohmann::json refusal_data(const api::Refusal& refusal);

}  // namespace run
}  // namespace zuv::zuv_cli
