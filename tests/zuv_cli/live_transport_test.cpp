// The live connection against a scripted peer in this process: the exact lines sent, the
// hello's token, one reply per request, time-outs with short limits, and every way a peer
// can answer wrongly.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "live_helpers.hpp"
#include "zuv_cli/transport/live_session.hpp"
#include "zuv_cli/host/output.hpp"

namespace zuv::test {
namespace {

namespace live = zuv_cli::live;
using live::LiveErrorKind;
using nlohmann::json;
using namespace std::chrono_literals;

/// Reads one line (without its line feed) from a blocking descriptor; empty at the end.
std::string read_line(int fd) {
  // Reading byte by byte takes nothing past the line feed, so the next call starts at the next
  // line. A line cut short by a closed connection comes back as the part that arrived.
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The assertion returns from this helper only; a `serve` function whose write failed records the
// failure and carries on.
void write_text_to(int fd, std::string_view text) { ASSERT_TRUE(zuv_cli::write_all(fd, text)); }

/// A peer listening on a socket in a temporary folder; `serve` runs on its own thread with
/// the accepted connection, which is closed when `serve` returns.
class Peer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect before
  // the thread reaches accept4; the connection waits in the queue. An empty `serve` starts no
  // thread, and then nothing is ever accepted.
  explicit Peer(std::function<void(int)> serve, int backlog = 4) {
    path_ = dir_.file("peer.sock");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy leaves out the terminating zero, which the zero-filled `addr` supplies as long as
    // the path is shorter than `sun_path`.
    std::memcpy(addr.sun_path, path_.data(), path_.size());
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, backlog) != 0)
      std::abort();
    if (serve)
      thread_ = std::thread([this, serve = std::move(serve)] {
        // One connection is accepted in the peer's whole life, so each test makes one session per
        // peer.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        serve(fd);
        ::close(fd);
      });
  }
  ~Peer() {
    // The join comes first because the thread still uses `listener_`. It returns only once a
    // client has connected and `serve` has ended. Where `serve` waits for the client to close, the
    // session must therefore be gone already: declare it after its Peer, so that it is destroyed
    // first.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  live::Instance instance() const { return {path_, "T0K3N", "9.9", dir_.file("instance-1.json"), 1}; }
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

/// A peer that answers the hello, then runs `rest`.
std::function<void(int)> after_hello(std::function<void(int)> rest) {
  // The returned function owns `rest` and hands it the same descriptor, positioned just after the
  // hello line. What the hello says is not checked here; the reply carries the id "live-hello",
  // which the client's hello uses.
  return [rest = std::move(rest)](int fd) {
    read_line(fd);
    write_text_to(fd, R"({"jsonrpc":"2.0","id":"live-hello","result":{"profile":"app"}})"
                      "\n");
    rest(fd);
  };
}

api::Request query(api::RequestId id) { return api::Request{"2.0", std::move(id), "zuv.query.scene", json::object()}; }

// These values also stand in the expected error texts ("timed out after 300ms") and in the sleeps
// of the late-reply test, so they have to change together.
live::Limits short_limits() {
  live::Limits limits;
  limits.connect = 300ms;
  limits.io = 300ms;
  return limits;
}

TEST(LiveHandshake, HelloLineCarriesTheToken) {
  struct Case {
    std::optional<json> params;
    std::string sent;
  };
  // The members of `params` come out in alphabetical order, since nlohmann's default object is a
  // sorted map; the token is therefore last although the handshake adds it.
  const std::string built =
      R"({"jsonrpc":"2.0","id":"live-hello","method":"zuv.meta.hello","params":{"client":{"name":"zuv-cli:mcp","version":"1.0.0"},"encodings":["json"],"protocol":1,"token":"T0K3N"}})";
  // The handshake puts the instance's token into whatever params it is given. An object keeps its
  // other members and has its own token replaced ("mine" is not sent); an array or absent params
  // give way to an object holding the token alone.
  const Case cases[] = {
      {live::build_hello_request("zuv-cli:mcp").params, built},
      {json::array({1, 2}),
       R"({"jsonrpc":"2.0","id":"live-hello","method":"zuv.meta.hello","params":{"token":"T0K3N"}})"},
      {std::nullopt, R"({"jsonrpc":"2.0","id":"live-hello","method":"zuv.meta.hello","params":{"token":"T0K3N"}})"},
      {json{{"protocol", 1}, {"token", "mine"}},
       R"({"jsonrpc":"2.0","id":"live-hello","method":"zuv.meta.hello","params":{"protocol":1,"token":"T0K3N"}})"},
  };
  for (const Case& c : cases) {
    std::string seen;
    {
      // The lambda writes `seen` on the peer's thread. The enclosing block ends before `seen` is
      // checked, so the join in the destructor comes between the write and the read. The reply
      // ends in CR LF to show that this ending is accepted too.
      Peer peer([&](int fd) {
        seen = read_line(fd);
        write_text_to(fd, "{\"jsonrpc\":\"2.0\",\"id\":\"live-hello\",\"result\":{\"profile\":\"core\"}}\r\n");
      });
      api::Request hello = live::build_hello_request("zuv-cli:mcp");
      hello.params = c.params;
      auto session = live::LiveSession::handshake(peer.instance(), std::move(hello));
      ASSERT_TRUE(session) << session.error().text();
      EXPECT_EQ(session->hello_reply().result, json({{"profile", "core"}}));
      EXPECT_EQ(session->instance().token, "T0K3N");
    }
    EXPECT_EQ(seen, c.sent);
  }
}

TEST(LiveHandshake, FailuresBeforeAndDuringTheHello) {
  api::Request wrong = live::build_hello_request("zuv-cli:run");
  wrong.method = "zuv.meta.capabilities";
  live::Instance nowhere{"/nonexistent/zuv.sock", "t", "1", "/nonexistent/instance-1.json", 1};
  // Nothing exists at this socket path, yet the error is about the method: the check on the first
  // frame comes before any attempt to connect.
  EXPECT_EQ(live::LiveSession::handshake(nowhere, wrong).error().text(), "the first live frame must be zuv.meta.hello");
  const auto hello = live::build_hello_request("zuv-cli:run");
  EXPECT_EQ(live::LiveSession::handshake(nowhere, hello).error().text(),
            "connecting to /nonexistent/zuv.sock: No such file or directory");
  live::Instance too_long = nowhere;
  // 5 + 200 = 205 characters, more than the 108 bytes Linux has in `sun_path`, so the path is
  // refused with an error text instead of being cut short.
  too_long.socket = "/tmp/" + std::string(200, 'x');
  auto failed = live::LiveSession::handshake(too_long, hello);
  EXPECT_EQ(failed.error().kind, LiveErrorKind::Io);
  EXPECT_EQ(failed.error().text(), fmt::format("connecting to {}: File name too long", too_long.socket));

  Peer refuses([](int fd) {
    read_line(fd);
    write_text_to(fd, R"({"jsonrpc":"2.0","id":"live-hello","error":{"code":-32001,"message":"bad token"}})"
                      "\n");
  });
  EXPECT_EQ(live::LiveSession::handshake(refuses.instance(), hello).error().text(),
            "the running instance refused hello: bad token (code -32001)");

  // The second read keeps the connection open without answering. Returning after the first would
  // close it, and the client would see a closed connection instead of a time-out.
  Peer silent([](int fd) {
    read_line(fd);
    read_line(fd);  // until the client gives up and closes
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(live::LiveSession::handshake(silent.instance(), hello, short_limits()).error().text(),
            "waiting for a reply timed out after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(LiveHandshake, ConnectTimesOutWhenNobodyAccepts) {
  // A listener that never accepts, with its queue filled: a connect cannot complete.
  Peer full(nullptr, 0);
  std::vector<int> fillers;
  // Even a backlog of 0 lets some connections wait, so sockets are added until one is turned away.
  // They are non-blocking, so the connect that finds the queue full fails at once instead of
  // hanging the test; 64 merely bounds the loop.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, full.path().data(), full.path().size());
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Stored before the result is looked at, so the socket whose connect failed is closed at the
    // end as well.
    fillers.push_back(fd);
    if (rc != 0) break;
  }
  // Counted with the listener and the fillers already open, so a difference afterwards can come
  // only from the handshake.
  const std::size_t fds = open_fd_count();
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = live::LiveSession::handshake(full.instance(), live::build_hello_request("zuv-cli:run"), short_limits());
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(failed.error().text(), fmt::format("connecting to {} timed out after 300ms", full.path()));
  // The lower bound shows that a full queue is waited on for the whole limit, not reported as an
  // error straight away.
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(open_fd_count(), fds) << "a failed connect leaves no descriptor open";
  for (int fd : fillers) ::close(fd);
}

TEST(LiveSession, RequestsWithoutIdAreNotSent) {
  std::string next;
  {
    Peer peer(after_hello([&](int fd) {
      // Holds the first line after the hello. Had the request without an id been sent, it would be
      // found here in place of the one with id 5.
      next = read_line(fd);
      write_text_to(fd, R"({"jsonrpc":"2.0","id":5,"result":{}})"
                        "\n");
    }));
    auto session = live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:run"));
    ASSERT_TRUE(session);
    auto none = session->dispatch(api::Request{"2.0", std::nullopt, "zuv.view.zoom_extents", std::nullopt});
    ASSERT_TRUE(none);
    // A request without an id succeeds with an empty optional: there is no error, and no reply to
    // wait for.
    EXPECT_FALSE(*none);
    auto reply = session->dispatch(query(api::RequestId::number(5)));
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ((*reply)->result, json::object());
  }
  EXPECT_EQ(next, R"({"jsonrpc":"2.0","id":5,"method":"zuv.query.scene","params":{}})");
}

TEST(LiveSession, RepliesThatDoNotFit) {
  struct Case {
    const char* name;
    std::string reply;  ///< written after reading the request; the connection then closes
    LiveErrorKind kind;
    std::string text;  ///< exact text, or its beginning when it ends with "..."
  };
  // Each reply answers a request with the id "mcp". An end of stream counts as ConnectionClosed
  // only when no byte of a reply has come; "dies mid-reply" leaves a partial line, which is
  // decoded and fails as Protocol. The nested case opens 200 arrays against a limit of 128.
  const Case cases[] = {
      {"closed", "", LiveErrorKind::ConnectionClosed, "the connection closed before a reply arrived"},
      {"wrong id",
       R"({"jsonrpc":"2.0","id":7,"result":{}})"
       "\n",
       LiveErrorKind::Protocol, R"(reply id Some(Number(7)) does not match request id Some(Text("mcp")))"},
      {"no id",
       R"({"jsonrpc":"2.0","result":{}})"
       "\n",
       LiveErrorKind::Protocol, R"(reply id None does not match request id Some(Text("mcp")))"},
      {"garbage", "hello there\n", LiveErrorKind::Protocol, "decoding reply: ..."},
      {"repeated member",
       R"({"jsonrpc":"2.0","id":"mcp","id":"mcp","result":{}})"
       "\n",
       LiveErrorKind::Protocol, "decoding reply: duplicate field `id`"},
      {"dies mid-reply", R"({"jsonrpc":"2.0","id":"mcp","res)", LiveErrorKind::Protocol, "decoding reply: ..."},
      {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\"}\n", LiveErrorKind::Io,
       "the reply line is not valid UTF-8 (..."},
      {"too deep", std::string(200, '[') + std::string(200, ']') + "\n", LiveErrorKind::Protocol,
       "decoding reply: nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    Peer peer(after_hello([&](int fd) {
      read_line(fd);
      write_text_to(fd, c.reply);
    }));
    auto session = live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:mcp"));
    ASSERT_TRUE(session) << c.name;
    auto failed = session->dispatch(query(api::RequestId::text("mcp")));
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().kind, c.kind) << c.name;
    const std::string text = failed.error().text();
    // The three dots are cut off before comparing, so "decoding reply: ..." accepts any text that
    // begins with "decoding reply: ", whatever detail follows.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.name;
    }
    // The stream is out of step with the requests now: later calls fail without reading.
    auto later = session->dispatch(query(api::RequestId::text("mcp")));
    ASSERT_FALSE(later) << c.name;
    EXPECT_EQ(later.error().kind, LiveErrorKind::Broken) << c.name;
    // The later error carries the text of the first failure as its detail, so the original cause
    // is not lost.
    EXPECT_EQ(later.error().detail, text) << c.name;
  }
}

TEST(LiveSession, ALateReplyIsNeverTakenForTheNextOne) {
  Peer peer(after_hello([](int fd) {
    read_line(fd);
    // Late by far more than the limit, so a slow machine cannot make it arrive in time.
    std::this_thread::sleep_for(900ms);
    (void)zuv_cli::write_all(fd, R"({"jsonrpc":"2.0","id":"mcp","result":{"late":true}})"
                                 "\n");
    read_line(fd);  // until the client closes
  }));
  auto session =
      live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:mcp"), short_limits());
  ASSERT_TRUE(session);
  // Both requests use the id "mcp", so comparing ids could not tell the late reply from an answer
  // to the second; only refusing further use of the session can.
  auto first = session->dispatch(query(api::RequestId::text("mcp")));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "waiting for a reply timed out after 300ms");
  // 300 ms of time-out and 800 ms here make about 1,100 ms, past the peer's 900 ms.
  std::this_thread::sleep_for(800ms);  // the late reply has arrived by now
  auto second = session->dispatch(query(api::RequestId::text("mcp")));
  ASSERT_FALSE(second) << "the late reply was taken for the second request";
  EXPECT_EQ(second.error().text(),
            "the live connection is no longer usable after an earlier failure (waiting for a reply timed out after "
            "300ms); start again to reconnect");
}

TEST(LiveSession, BytesAfterAReplyWaitForTheNextRequest) {
  Peer peer(after_hello([](int fd) {
    read_line(fd);
    // Both replies go out in one write, before the second request is read. The session has to keep
    // what follows the first line feed, or the second dispatch would find its reply gone.
    write_text_to(fd, R"({"jsonrpc":"2.0","id":1,"result":{"n":1}})"
                      "\n"
                      R"({"jsonrpc":"2.0","id":2,"result":{"n":2}})"
                      "\n");
    read_line(fd);
  }));
  auto session = live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:run"));
  ASSERT_TRUE(session);
  auto one = session->dispatch(query(api::RequestId::number(1)));
  auto two = session->dispatch(query(api::RequestId::number(2)));
  ASSERT_TRUE(one && *one && two && *two);
  EXPECT_EQ((*one)->result, json({{"n", 1}}));
  EXPECT_EQ((*two)->result, json({{"n", 2}}));
}

TEST(LiveSession, LongReplyLinesAndCrLf) {
  // Far longer than a socket usually buffers, so the line reaches the client in many pieces.
  // Declared before the peer, whose thread uses it by reference.
  const std::string big(3'000'000, 'A');
  Peer peer(after_hello([&](int fd) {
    read_line(fd);
    write_text_to(fd, R"({"jsonrpc":"2.0","id":1,"result":{"bytes_base64":")" + big + "\"}}\r\n");
  }));
  auto session = live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:run"));
  ASSERT_TRUE(session);
  auto reply = session->dispatch(query(api::RequestId::number(1)));
  ASSERT_TRUE(reply && *reply) << reply.error().text();
  EXPECT_EQ((*reply)->result->at("bytes_base64").get_ref<const std::string&>().size(), big.size());
}

TEST(LiveSession, FailedSessionsLeaveNoDescriptorsOpen) {
  const std::size_t before = open_fd_count();
  for (int i = 0; i < 20; ++i) {
    // The peer reads the request and returns, which closes the connection unanswered and makes the
    // dispatch fail.
    Peer peer(after_hello([](int fd) { read_line(fd); }));
    auto session = live::LiveSession::handshake(peer.instance(), live::build_hello_request("zuv-cli:run"));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->dispatch(query(api::RequestId::number(1))));
  }
  // Session and peer are both destroyed in each round, with the peer's thread joined, so even one
  // descriptor left per failure would show as 20 extra.
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
}  // namespace zuv::test
