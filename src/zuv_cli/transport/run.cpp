// The run subcommand: a script of JSON-RPC envelopes executed in order, one reply per line.
#include "zuv_cli/transport/run.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "api/connection.hpp"
#include "kernel/base/json_free.hpp"
#include "kernel/base/out_of_memory.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/transport/client_write.hpp"
#include "zuv_cli/host/file_lock.hpp"
#include "zuv_cli/host/host.hpp"
#include "zuv_cli/transport/live_session.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/script.hpp"
#include "zuv_cli/host/text_util.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {
namespace run {

using json = nlohmann::json;

namespace {

/// The envelope of a success reply up to its result: "result" is the last of the envelope's keys
/// in order, so the rest is written first and the result appended inside its closing brace.
void envelope_head(std::string& out, const api::Response& reply) {
  api::Response rest;
  rest.jsonrpc = reply.jsonrpc;
  rest.id = reply.id;
  rest.error = reply.error;
  compact_into(out, rest.to_json());
  out.pop_back();
  out += ",\"result\":";
}

/// The reply's line appended to `out`, which goes to `drain` in pieces of `piece` bytes.
bool reply_into(std::string& out, const api::Response& reply, std::size_t piece,
                const std::function<bool(std::string&)>& drain) {
  if (!reply.result) {
    if (!compact_into(out, reply.to_json(), piece, drain)) return false;
    out += '\n';
    return true;
  }
  envelope_head(out, reply);
  if (!compact_into(out, *reply.result, piece, drain)) return false;
  out += "}\n";
  return true;
}

}  // namespace

std::string reply_line(const api::Response& reply) {
  std::string line;
  (void)reply_into(line, reply, std::numeric_limits<std::size_t>::max(), [](std::string&) { return true; });
  return line;
}

bool print_reply(const api::Response& reply) {
  // A reply of many megabytes is written in a few large writes through one buffer instead of
  // being held whole in a string that grows to its size.
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::string buffer;
  buffer.reserve(piece + piece / 16);
  const auto drain = [](std::string& bytes) {
    const bool written = print_raw(bytes);
    bytes.clear();
    return written;
  };
  return reply_into(buffer, reply, piece, drain) && drain(buffer);
}

bool print_reply(const api::TextReply& reply) {
  if (!reply.result_text) return print_reply(reply.reply);
  // The result's text is written as it is held, between the envelope's head and its closing brace.
  std::string head;
  envelope_head(head, reply.reply);
  return print_raw(head) && print_raw(*reply.result_text) && print_raw("}\n");
}

PrintedReply dispatch_printed(api::Connection& connection, kernel::Document& document, api::host::Host& host,
                              const api::Request& request) {
  PrintedReply out;
  const api::commands::TextOut::Drain drain = [&](std::string_view piece) {
    if (!out.begun) {
      out.begun = true;
      api::Response reply;
      reply.id = request.id;
      std::string head;
      envelope_head(head, reply);
      if (!print_raw(head)) out.failed = errno;
    }
    if (out.failed == 0 && !print_raw(piece)) out.failed = errno;
  };
  out.reply = connection.dispatch_text(document, host, request, &drain, std::size_t{1} << 18);
  return out;
}

bool print_reply(const PrintedReply& reply) {
  if (!reply.begun) return print_reply(*reply.reply);
  if (reply.failed != 0) {
    errno = reply.failed;
    return false;
  }
  // A reply that ran out of memory after its first pieces went out (its edit put back): the line
  // ends where it broke off, and the error goes to standard error.
  if (reply.reply->reply.error) return print_raw("\n");
  return print_raw(*reply.reply->result_text) && print_raw("}\n");
}

namespace {

/// What printing `reply` came to, its line printed or not; an error object goes to standard error.
Recorded recorded_after(const api::Response& reply, bool printed) {
  if (!reply.error) return printed ? Recorded::ok : Recorded::output_closed;
  // The error object in member order code, message, data: not key-sorted on purpose.
  nlohmann::ordered_json error;
  error["code"] = reply.error->code;
  error["message"] = reply.error->message;
  if (reply.error->data) error["data"] = nlohmann::ordered_json(*reply.error->data);
  eprint_line(error.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return Recorded::error_reply;
}

}  // namespace

Recorded record_reply(const api::Response& reply) { return recorded_after(reply, print_reply(reply)); }

Recorded record_reply(const api::TextReply& reply) { return recorded_after(reply.reply, print_reply(reply)); }

Recorded record_reply(const PrintedReply& reply) { return recorded_after(reply.reply->reply, print_reply(reply)); }

Recorded record_out_of_memory(const std::optional<api::RequestId>& id, bool reply_printed) {
  const api::Response reply = api::error_reply(id, api::transact::TxError::out_of_memory());
  const bool printed = !reply_printed && end_open_line() && print_reply(reply);
  return recorded_after(reply, printed);
}

std::expected<void, std::string> run_silently(api::Connection& connection, kernel::Document& document,
                                              api::host::Host& host, std::string_view method, json params) {
  api::Request request{"2.0", api::RequestId::text(fmt::format("internal-{}", method)), std::string(method),
                       std::move(params)};
  auto reply = connection.dispatch(document, host, request);
  if (!reply) return std::unexpected(fmt::format("{} is a request, not a notification", method));
  if (!reply->error) return {};
  const auto& data = reply->error->data;
  if (data && data->is_object()) {
    auto explanation = data->find("explanation");
    if (explanation != data->end() && explanation->is_string()) return std::unexpected(explanation->get<std::string>());
  }
  return std::unexpected(reply->error->message);
}

std::expected<void, std::string> attach_live(live::LiveSession& session) {
  api::Request request{"2.0", api::RequestId::text("live-attach"), "zuv.doc.attach", json::object()};
  auto reply = session.dispatch(std::move(request));
  if (!reply) return std::unexpected(fmt::format("zuv.doc.attach: {}", reply.error().text()));
  if (*reply && (*reply)->error)
    return std::unexpected(
        fmt::format("zuv.doc.attach was refused: {} (code {})", (*reply)->error->message, (*reply)->error->code));
  return {};
}

json refusal_data(const api::Refusal& refusal) {
  return {{"refusal", refusal.refusal}, {"explanation", refusal.explanation}, {"detail", refusal.detail}};
}

namespace {

struct RunArgs {
  std::string script;
  std::optional<std::string> out;
  std::optional<live::LiveOptions> live;
};

int run_headless(const RunArgs& args, std::vector<api::ReadJson>& frames) {
  // Dispatches on the --out file wait until it is written, so the script's save cannot
  // replace an edit they make meanwhile. The host keeps the lock across the script's own saves
  // of that file; a file not there yet is locked by the save that makes it.
  std::optional<FileLock> out_lock;
  if (args.out) {
    auto lock = FileLock::acquire(*args.out);
    if (!lock) {
      eprint_line(fmt::format("zuv-cli run: {}: {}", *args.out, lock.error()));
      return exit_failure;
    }
    out_lock = *lock ? std::move(*lock) : FileLock::unheld(*args.out);
  }
  api::Connection connection("zuv-cli:run");
  kernel::Document document;
  host::CliHost host;
  if (out_lock) host.hold_lock(std::move(*out_lock), host::LockUse::output);
  // Once standard output fails, the script still runs to its end and --out is still written:
  // the work does not depend on the replies being read.
  std::optional<int> output_error;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto request = api::read_request(frames[i].value, frames[i].repeated);
    if (!request) {
      eprint_line(fmt::format("zuv-cli run: frame {}: malformed envelope: {}", i, request.error()));
      return exit_failure;
    }
    // The frame is no longer needed once read; large scripts do not hold two copies.
    frames[i] = {};
    // The command answers running out of memory itself; the reply's printing is answered here.
    const auto recorded = kernel::unless_out_of_memory(
        [&]() -> std::optional<Recorded> {
          PrintedReply reply = dispatch_printed(connection, document, host, *request);
          if (!reply.reply) return std::nullopt;
          const Recorded done = record_reply(reply);
          if (reply.reply->reply.result) kernel::free_json(*reply.reply->reply.result);
          return done;
        },
        [&]() -> std::optional<Recorded> {
          if (!request->id) return std::nullopt;
          return record_out_of_memory(request->id, false);
        });
    if (!recorded) continue;
    switch (*recorded) {
      case Recorded::ok: break;
      case Recorded::output_closed:
        if (!output_error) output_error = errno;
        break;
      case Recorded::error_reply: return exit_failure;
    }
  }
  if (args.out) {
    auto saved = host.save_document(document, *args.out);
    if (!saved) {
      eprint_line(compact(refusal_data(saved.error())));
      return exit_failure;
    }
  }
  if (output_error) {
    eprint_line(
        fmt::format("zuv-cli run: the replies could not be written to standard output: {}; the script ran "
                    "to its end{}",
                    std::strerror(*output_error), args.out ? " and --out was saved" : ""));
    return exit_failure;
  }
  return exit_ok;
}

/// Live: frame 0 is the handshake's hello; every later frame goes to the application, and a
/// save or export to a path is written here from the bytes the application returns.
int run_live(const live::LiveOptions& options, std::vector<api::ReadJson>& frames) {
  constexpr std::string_view prefix = "zuv-cli run --live";
  if (frames.empty()) {
    eprint_line(fmt::format("{}: script is empty", prefix));
    return exit_failure;
  }
  auto hello = api::read_request(frames[0].value);
  if (!hello) {
    eprint_line(fmt::format("{}: frame 0: malformed envelope: {}", prefix, hello.error()));
    return exit_failure;
  }
  if (hello->method != "zuv.meta.hello") {
    eprint_line(
        fmt::format("{}: the script's first frame must be zuv.meta.hello \u2014 that is what carries the "
                    "live handshake's discovery token",
                    prefix));
    return exit_failure;
  }
  frames[0] = {};
  auto session = live::connect_live(options, std::move(*hello));
  if (!session) {
    eprint_line(fmt::format("{}: {}", prefix, session.error().text()));
    return exit_failure;
  }
  switch (record_reply((*session)->hello_reply())) {
    case Recorded::ok: break;
    case Recorded::error_reply:
    case Recorded::output_closed: return exit_failure;
  }
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // The application reads the params itself, from the plain values sent to it.
    auto request = api::read_request(frames[i].value);
    if (!request) {
      eprint_line(fmt::format("{}: frame {}: malformed envelope: {}", prefix, i, request.error()));
      return exit_failure;
    }
    frames[i] = {};
    auto [params, path] = take_client_write_path(request->method, request->params.value_or(json::object()));
    request->params = std::move(params);
    auto reply = (*session)->dispatch(std::move(*request));
    if (!reply) {
      eprint_line(fmt::format("{}: frame {}: {}", prefix, i, reply.error().text()));
      return exit_failure;
    }
    if (!*reply) continue;
    const api::Response& response = **reply;
    if (!path) {
      if (record_reply(response) != Recorded::ok) return exit_failure;
      continue;
    }
    const json value = response.to_json();
    if (response.is_error()) {
      (void)print_line(compact(value));
      return exit_failure;
    }
    if (auto written = write_live_bytes(value, *path); !written) {
      eprint_line(fmt::format("{}: frame {}: {}", prefix, i, written.error()));
      return exit_failure;
    }
    if (!print_line(compact(json{{"saved", *path}}))) return exit_failure;
  }
  return exit_ok;
}

}  // namespace
}  // namespace run

int run_subcommand(Args args) {
  bool print_failed = false;
  if (help_requested(args, run_usage, print_failed)) return print_failed ? exit_failure : exit_ok;
  constexpr std::string_view prefix = "zuv-cli run";
  if (args.empty() || args.front().starts_with("--"))
    return usage_error("zuv-cli run: missing <script.json|script.jsonl>");

  run::RunArgs parsed;
  parsed.script = args.front();
  LiveFlags flags;
  for (std::size_t pos = 1; pos < args.size();) {
    auto live_flag = try_parse_live_flag(args, pos, flags, prefix);
    if (!live_flag) return usage_error(live_flag.error());
    if (*live_flag) continue;
    if (args[pos] == "--out") {
      if (pos + 1 >= args.size()) return usage_error("zuv-cli run: --out needs a path");
      parsed.out = args[pos + 1];
      pos += 2;
      continue;
    }
    return usage_error(fmt::format("zuv-cli run: unrecognized argument \"{}\"", args[pos]));
  }
  auto options = flags.into_options(prefix);
  if (!options) return usage_error(options.error());
  parsed.live = *options;
  if (parsed.out && parsed.live)
    return usage_error(
        "zuv-cli run: --out is not available in live mode: add a zuv.doc.save frame with a path to your script, "
        "or run headless");

  auto text = read_file(parsed.script, max_script_bytes);
  if (!text) {
    eprint_line(fmt::format("zuv-cli run: {}: {}", parsed.script, text.error()));
    return exit_failure;
  }
  if (auto bad = utf8_error(*text)) {
    eprint_line(fmt::format("zuv-cli run: {}: stream did not contain valid UTF-8 ({})", parsed.script, *bad));
    return exit_failure;
  }
  auto frames = run::parse_script(*text);
  if (!frames) {
    eprint_line(fmt::format("zuv-cli run: {}: {}", parsed.script, frames.error()));
    return exit_failure;
  }
  text->clear();
  text->shrink_to_fit();

  if (parsed.live) return run::run_live(*parsed.live, *frames);
  return run::run_headless(parsed, *frames);
}

}  // namespace zuv::zuv_cli
