// A stand-in for the desktop application, for end-to-end tests of live mode: it announces
// itself in the runtime folder like the real one, serves the protocol on a Unix socket with
// the headless engine behind it (one document shared by every client), and misbehaves on
// request.
//
//   zuv-live-standin [--fault KIND[@METHOD]] [--profile core|app] [--version TEXT] [--idle SECONDS]
//
// The same settings come from ZUV_STANDIN_FAULT, ZUV_STANDIN_PROFILE and ZUV_STANDIN_VERSION,
// for a stand-in started by `--launch`. A fault applies to every request whose method is
// METHOD (every request without one). Kinds: silence (never answer), close (close the
// connection), die (write half the reply, then exit, leaving the announcement behind),
// wrong_id (answer with id 7), garbage (a line that is not JSON), not_utf8, two_lines (the
// reply and a second copy in one write), crlf (end the reply with CR LF), refuse (an error
// reply), bad_base64 / no_bytes (spoil / drop the bytes of a save or export).
// Once announced it prints "ready <pid>" on standard output. It exits on SIGTERM or SIGINT, or
// after --idle seconds (default 60) without a client, removing its announcement.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>

#include <fmt/format.h>

#include "api/connection.hpp"
#include "live_app/standin_host.hpp"
#include "zuv_cli/host/atomic_file.hpp"
#include "zuv_cli/transport/live.hpp"
#include "zuv_cli/host/output.hpp"
#include "zuv_cli/host/text_util.hpp"

namespace {

using json = nlohmann::json;
using zuv::zuv_cli::write_all;

volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

struct Fault {
  std::string kind;
  std::string method;  ///< empty: every request
  bool applies(const std::string& m) const { return !kind.empty() && (method.empty() || method == m); }
};

struct Settings {
  Fault fault;
  std::string profile = "app";
  std::string version = "0.9.0-standin";
  int idle_seconds = 60;
};

Fault parse_fault(std::string text) {
  Fault f;
  const auto at = text.find('@');
  f.kind = text.substr(0, at);
  if (at != std::string::npos) f.method = text.substr(at + 1);
  return f;
}

Settings read_settings(int argc, char** argv) {
  Settings s;
  if (const char* v = std::getenv("ZUV_STANDIN_FAULT")) s.fault = parse_fault(v);
  if (const char* v = std::getenv("ZUV_STANDIN_PROFILE")) s.profile = v;
  if (const char* v = std::getenv("ZUV_STANDIN_VERSION")) s.version = v;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--fault")
      s.fault = parse_fault(value);
    else if (flag == "--profile")
      s.profile = value;
    else if (flag == "--version")
      s.version = value;
    else if (flag == "--idle")
      s.idle_seconds = std::atoi(value.c_str());
  }
  return s;
}

std::string random_token() {
  unsigned char bytes[16] = {};
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

/// One client: its socket, unread bytes and protocol conversation.
struct Client {
  int fd;
  std::string buffer;
  zuv::api::Connection connection;
  bool greeted = false;  ///< the first hello carried the token
};

class App {
 public:
  App(Settings settings, std::string token) : settings_(std::move(settings)), token_(std::move(token)) {}

  /// Serves one request line; false when the client's connection is to be closed.
  bool serve_line(Client& client, std::string_view line) {
    line = zuv::zuv_cli::trim_space(line);
    if (line.empty()) return true;
    auto value = zuv::zuv_cli::parse_json(line);
    if (!value) return send(client, R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
    auto request = zuv::api::read_request(*value);
    if (!request)
      return send(client, R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})");
    const Fault& fault = settings_.fault;
    const bool faulty = fault.applies(request->method);
    if (faulty && fault.kind == "silence") return true;
    if (faulty && fault.kind == "close") return false;

    std::optional<zuv::api::Response> reply;
    if (faulty && fault.kind == "refuse") {
      reply = zuv::api::Response::err(request->id, -32001, "refused by the stand-in");
    } else if (!client.greeted && !(request->method == "zuv.meta.hello" && token_matches(*request))) {
      reply = zuv::api::Response::err(request->id, -32001, "unknown discovery token");
    } else {
      client.greeted = true;
      reply = client.connection.dispatch(document_, host_, *request);
    }
    if (!reply) return true;
    json out = reply->to_json();
    if (faulty) spoil_bytes(out, fault.kind);
    std::string text = zuv::zuv_cli::compact(out);
    if (faulty && fault.kind == "wrong_id")
      text = zuv::zuv_cli::compact(json{{"jsonrpc", "2.0"}, {"id", 7}, {"result", {}}});
    if (faulty && fault.kind == "garbage") text = "this is not a reply";
    if (faulty && fault.kind == "not_utf8") text = "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\xfe\"}";
    if (faulty && fault.kind == "die") {
      (void)write_all(client.fd, std::string_view(text).substr(0, text.size() / 2));
      _exit(3);
    }
    if (faulty && fault.kind == "two_lines") return send(client, text + "\n" + text);
    if (faulty && fault.kind == "crlf") text += "\r";
    return send(client, text);
  }

 private:
  bool token_matches(const zuv::api::Request& request) const {
    if (!request.params || !request.params->is_object()) return false;
    auto t = request.params->find("token");
    return t != request.params->end() && t->is_string() && *t == token_;
  }

  static void spoil_bytes(json& reply, const std::string& kind) {
    for (const char* pointer : {"/result/results/0/bytes_base64", "/result/bytes_base64"}) {
      const json::json_pointer ptr(pointer);
      if (!reply.contains(ptr)) continue;
      if (kind == "bad_base64") reply[ptr] = "@@@@";
      if (kind == "no_bytes") reply[ptr.parent_pointer()].erase("bytes_base64");
    }
  }

  static bool send(Client& client, std::string text) {
    text.push_back('\n');
    return write_all(client.fd, text);
  }

  Settings settings_;
  std::string token_;
  zuv::kernel::Document document_;
  zuv::test::StandinHost host_;
};

}  // namespace

int main(int argc, char** argv) {
  zuv::zuv_cli::ignore_fatal_io_signals();
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  Settings settings = read_settings(argc, argv);
  if (settings.profile != "core" && settings.profile != "app") {
    std::fprintf(stderr, "zuv-live-standin: unknown profile %s\n", settings.profile.c_str());
    return 2;
  }

  const std::string dir = zuv::zuv_cli::live::runtime_dir();
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos) (void)::mkdir(dir.substr(0, slash).c_str(), 0700);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::perror("zuv-live-standin: runtime folder");
    return 1;
  }
  const int pid = static_cast<int>(::getpid());
  const std::string socket_path = fmt::format("{}/app-{}.sock", dir, pid);
  const std::string instance_path = fmt::format("{}/instance-{}.json", dir, pid);

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (listener < 0 || socket_path.size() >= sizeof addr.sun_path) return 1;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  (void)::unlink(socket_path.c_str());
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    std::perror("zuv-live-standin: socket");
    return 1;
  }
  const std::string token = random_token();
  const json announcement = {{"socket", socket_path}, {"token", token}, {"pid", pid}, {"version", settings.version}};
  if (!zuv::zuv_cli::write_file_atomic(instance_path, zuv::zuv_cli::compact(announcement))) return 1;
  (void)zuv::zuv_cli::print_line(fmt::format("ready {}", pid));

  App app(settings, token);
  std::list<Client> clients;
  int idle_ms = 0;
  char chunk[65536];
  while (!stop_requested && idle_ms < settings.idle_seconds * 1000) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), 100);
    if (n < 0 && errno != EINTR) break;
    idle_ms = clients.empty() && n == 0 ? idle_ms + 100 : 0;
    if (n <= 0) continue;
    std::size_t i = 1;
    for (auto it = clients.begin(); it != clients.end(); ++i) {
      bool keep = true;
      if (fds[i].revents != 0) {
        const ssize_t got = ::read(it->fd, chunk, sizeof chunk);
        if (got <= 0)
          keep = got < 0 && errno == EINTR;
        else
          it->buffer.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t nl; keep && (nl = it->buffer.find('\n')) != std::string::npos;) {
          const std::string line = it->buffer.substr(0, nl);
          it->buffer.erase(0, nl + 1);
          keep = app.serve_line(*it, line);
        }
      }
      if (keep) {
        ++it;
      } else {
        ::close(it->fd);
        it = clients.erase(it);
      }
    }
    // Accepted after the loop above, which walks the clients the poll set was made from.
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        Client& c = clients.emplace_back(Client{fd, {}, zuv::api::Connection(fmt::format("standin-client-{}", fd))});
        c.connection.set_profile(settings.profile == "core" ? zuv::api::Profile::Core : zuv::api::Profile::App);
      }
    }
  }
  for (const Client& c : clients) ::close(c.fd);
  ::close(listener);
  (void)::unlink(instance_path.c_str());
  (void)::unlink(socket_path.c_str());
  return 0;
}
