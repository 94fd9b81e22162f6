// The dispatch subcommand: one command sent to a document file (saved back when it changes
// the document) or to a running application.
#include "zuv_cli/transport/dispatch.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "api/connection.hpp"
#include "api/registry.hpp"
#include "kernel/base/json_free.hpp"
#include "kernel/base/out_of_memory.hpp"
#include "kernel/document/document.hpp"
#include "zuv_cli/transport/client_write.hpp"
#include "zuv_cli/host/file_lock.hpp"
#include "zuv_cli/host/host.hpp"
#include "zuv_cli/transport/live_session.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/transport/run.hpp"
#include "zuv_cli/transport/saved_ids.hpp"
#include "zuv_cli/host/text_util.hpp"
#include "zuv_cli/transport/texts.hpp"

namespace zuv::zuv_cli {
namespace {

using json = nlohmann::json;

/// Serves the one request of a dispatch on a file and prints its reply; a command that changed
/// the document and succeeded is saved back. `printed` is set once the reply has gone out.
int answer(api::Connection& connection, kernel::Document& document, host::CliHost& host, const api::Request& request,
           bool mutates, bool& printed) {
  // A reply that is printed as it comes may bring its result as text; one that is saved after
  // is renamed first, as a value.
  run::PrintedReply text_reply = mutates ? run::PrintedReply{connection.dispatch(document, host, request)}
                                         : run::dispatch_printed(connection, document, host, request);
  // A request with an id always gets a reply; its absence is a broken invariant of the connection.
  if (!text_reply.reply) {
    eprint_line("zuv-cli dispatch: internal error: envelope dropped unexpectedly");
    return exit_failure;
  }
  const api::Response* reply = &text_reply.reply->reply;
  const bool save_back = !reply->error && mutates;
  bool printed_ok = false;
  if (save_back) {
    // Sketch parts are renumbered when the saved file is opened again; the ids printed are the
    // ones that will name the same parts then.
    json line = reply->to_json();
    rename_sketch_parts_as_saved(document, line);
    printed_ok = print_line(compact(line));
    kernel::free_json(line);
  } else {
    printed_ok = run::print_reply(text_reply);
  }
  printed = true;
  const int print_errno = errno;

  // The edit is saved even when its reply could not be printed: the work is not lost.
  if (save_back) {
    auto saved = host.save_document(document, std::nullopt);
    if (!saved) {
      eprint_line(compact(run::refusal_data(saved.error())));
      return exit_failure;
    }
  }
  if (!printed_ok) {
    eprint_line(fmt::format("zuv-cli dispatch: the reply could not be written to standard output: {}{}",
                            std::strerror(print_errno), save_back ? "; the document was saved" : ""));
    return exit_failure;
  }
  return reply->error ? exit_failure : exit_ok;
}

int dispatch_file(const std::string& method, api::ReadJson params, const std::string& file) {
  // The lock is held from before the file is read until after it is written back, so that
  // dispatches on one file take turns and none writes back a copy that misses another's edit.
  // The bytes the lock reads to take the file's digest are the ones opened: the file is read once.
  auto lock = FileLock::acquire(file, lock_wait, FileLock::KeepBytes::yes);
  if (!lock) {
    eprint_line(fmt::format("zuv-cli dispatch: {}: {}", file, lock.error()));
    return exit_failure;
  }
  api::Connection connection("zuv-cli:dispatch");
  kernel::Document document;
  host::CliHost host;
  if (*lock) {
    // The host keeps the lock across every save of the file, by whatever name: a save by the
    // command itself (a transaction that saves) is followed by the save-back, whose check expects
    // the bytes the first wrote.
    host.supply_bytes(file, (*lock)->take_bytes());
    host.hold_lock(std::move(**lock), host::LockUse::edited);
  }
  if (auto hello = run::run_silently(connection, document, host, "zuv.meta.hello", json{{"protocol", 1}}); !hello) {
    eprint_line(fmt::format("zuv-cli dispatch: hello: {}", hello.error()));
    return exit_failure;
  }
  if (auto open = run::run_silently(connection, document, host, "zuv.doc.open", json{{"path", file}}); !open) {
    eprint_line(fmt::format("zuv-cli dispatch: open {}: {}", file, open.error()));
    return exit_failure;
  }
  api::Request request{"2.0", api::RequestId::text("dispatch"), method, std::move(params.value),
                       std::move(params.repeated)};
  const api::CommandDecl* decl = connection.registry().get(method);
  const bool mutates = decl != nullptr && decl->mutates_document;
  // The command answers running out of memory itself; the reply's printing and the save-back are
  // answered here, the file left as it was unless its save went through.
  bool printed = false;
  return kernel::unless_out_of_memory([&] { return answer(connection, document, host, request, mutates, printed); },
                                      [&] {
                                        (void)run::record_out_of_memory(request.id, printed);
                                        return exit_failure;
                                      });
}

/// Live: the command goes to the application's open document; nothing is saved here except
/// the file of a save or export to a path, written from the bytes the application returns.
int dispatch_live(const std::string& method, json params, const live::LiveOptions& options) {
  auto fail = [](std::string_view text) {
    eprint_line(fmt::format("zuv-cli dispatch --live: {}", text));
    return exit_failure;
  };
  auto session = live::connect_live(options, live::build_hello_request("zuv-cli:dispatch"));
  if (!session) return fail(session.error().text());
  if (auto attached = run::attach_live(**session); !attached) return fail(attached.error());
  auto [sent, path] = run::take_client_write_path(method, std::move(params));
  api::Request request{"2.0", api::RequestId::text("dispatch"), method, std::move(sent)};
  auto reply = (*session)->dispatch(std::move(request));
  if (!reply) return fail(reply.error().text());
  // A request with an id always gets a reply or a live error.
  if (!*reply) return fail("internal error: envelope dropped unexpectedly");
  const json value = (*reply)->to_json();
  if ((*reply)->is_error()) {
    (void)print_line(compact(value));
    return exit_failure;
  }
  if (path) {
    if (auto written = run::write_live_bytes(value, *path); !written) return fail(written.error());
    return print_line(compact(json{{"saved", *path}})) ? exit_ok : exit_failure;
  }
  return print_line(compact(value)) ? exit_ok : exit_failure;
}

}  // namespace

int dispatch_subcommand(Args args) {
  bool print_failed = false;
  if (help_requested(args, dispatch_usage, print_failed)) return print_failed ? exit_failure : exit_ok;
  constexpr std::string_view prefix = "zuv-cli dispatch";
  if (args.empty()) return usage_error("zuv-cli dispatch: missing <method>");
  const std::string method = args.front();
  std::size_t pos = 1;
  api::ReadJson params{json::object(), {}};
  if (args.size() > 1 && !args[1].starts_with("--")) {
    auto parsed = parse_json_noting_repeats(args[1]);
    if (!parsed) return usage_error(fmt::format("zuv-cli dispatch: params is not valid JSON: {}", parsed.error()));
    params = std::move(*parsed);
    pos = 2;
  }
  LiveFlags flags;
  std::optional<std::string> file;
  while (pos < args.size()) {
    auto live_flag = try_parse_live_flag(args, pos, flags, prefix);
    if (!live_flag) return usage_error(live_flag.error());
    if (*live_flag) continue;
    if (args[pos] == "--file") {
      if (pos + 1 >= args.size()) return usage_error("zuv-cli dispatch: --file needs a path");
      file = args[pos + 1];
      pos += 2;
      continue;
    }
    return usage_error(fmt::format("zuv-cli dispatch: unrecognized argument \"{}\"", args[pos]));
  }
  auto options = flags.into_options(prefix);
  if (!options) return usage_error(options.error());
  if (file && *options) return usage_error("zuv-cli dispatch: --file and --live are mutually exclusive");
  if (!file && !*options) return usage_error("zuv-cli dispatch: neither --file nor --live was given");
  if (file) return dispatch_file(method, std::move(params), *file);
  // The application reads the params itself, from the plain value sent to it.
  return dispatch_live(method, std::move(params.value), **options);
}

}  // namespace zuv::zuv_cli
