// Finding running applications: instance files in the runtime folder, what makes one usable,
// stale announcements removed, other users' files left alone, choosing an instance, the
// error texts, and launching with ZUV_APP.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "live_helpers.hpp"
#include "zuv_cli/transport/live.hpp"
#include "zuv_cli/transport/live_session.hpp"

namespace zuv::test {
namespace {

namespace live = zuv_cli::live;
namespace fs = std::filesystem;
using live::LiveErrorKind;

/// The pid of a process that has ended and been reaped.
std::uint32_t dead_pid() {
  const pid_t pid = ::fork();
  // _exit skips the atexit handlers and stdio buffers copied from the parent, which would
  // otherwise run or be flushed a second time in the child.
  if (pid == 0) _exit(0);
  // The wait matters: an unreaped child stays in the process table as a zombie, and its pid would
  // still look alive to a signal probe.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

// Creates the runtime folder up front. Tests that need it to be absent use LiveTest directly, as
// RuntimeFolderRules does.
class Discovery : public LiveTest {
 protected:
  Discovery() { make_zuv_dir(); }

  /// Writes an instance file; its socket is a plain file, which is all discovery looks at.
  std::string announce(const std::string& name, const std::string& pid_json, const std::string& socket,
                       const std::string& version = "1.2.3") const {
    write_text(socket, "");
    const std::string path = zuv() + "/" + name;
    // The pid goes in as raw JSON text, so a case can supply 4242.0, -1 or a quoted string. The
    // "extra" member checks that unknown fields do not make a file unusable.
    write_text(path, fmt::format(R"({{"socket":"{}","token":"t","pid":{},"version":"{}","extra":[1]}})", socket,
                                 pid_json, version));
    return path;
  }
};

TEST_F(Discovery, UsableFilesAndNames) {
  // The test's own pid is certain to be alive, so a rejected file that carries it was rejected for
  // its name.
  const std::string me = std::to_string(::getpid());
  const std::string sock = zuv() + "/app.sock";
  struct Case {
    std::string name;
    std::string pid;
    bool found;
  };
  // A name needs the "instance-" prefix and must end in ".json"; the part between may be empty. A
  // pid must be a positive JSON integer no greater than INT_MAX, so 4242.0 fails although its
  // value is whole.
  const Case cases[] = {
      {"instance-a.json", me, true},
      {"instance-.json", me, true},
      {"instance.json", me, false},
      {"instance-1.json.bak", me, false},
      {"instance-b.json", "4242.0", false},
      {"instance-c.json", "-1", false},
      {"instance-d.json", "\"1\"", false},
      // Never signalled: 0 and values past a pid's range address process groups.
      {"instance-e.json", "0", false},
      {"instance-f.json", std::to_string(std::uint64_t{INT_MAX} + 1), false},
      {"instance-g.json", std::to_string(std::uint64_t{UINT32_MAX}), false},
      // Not cut to its low 32 bits, which would name this very process.
      {"instance-h.json", std::to_string((std::uint64_t{1} << 32) + static_cast<std::uint64_t>(::getpid())), false},
  };
  // One file exists at a time: each is removed at the end of its turn, so the expected count is 0
  // or 1 whatever ran before.
  for (const Case& c : cases) {
    const std::string path = announce(c.name, c.pid, sock);
    const auto found = live::discover();
    EXPECT_EQ(found.size(), c.found ? 1u : 0u) << c.name << " pid " << c.pid;
    // The size is tested again because the EXPECT above does not stop the test, and found[0] on an
    // empty result would be undefined.
    if (c.found && found.size() == 1) {
      EXPECT_EQ(found[0].path, path);
      EXPECT_EQ(found[0].pid, static_cast<std::uint32_t>(::getpid()));
      EXPECT_EQ(found[0].socket, sock);
      EXPECT_EQ(found[0].token, "t");
      EXPECT_EQ(found[0].version, "1.2.3");
    }
    // Whatever is skipped stays where it was.
    EXPECT_TRUE(fs::exists(path)) << c.name;
    fs::remove(path);
  }
  // The third text is well-formed JSON that lacks a token. Unreadable files are skipped but kept,
  // since without a usable pid nothing shows that their application has ended.
  for (const char* text : {"not json", "[1]", R"({"socket":"s","pid":1,"version":"v"})", ""}) {
    write_text(zuv() + "/instance-x.json", text);
    EXPECT_TRUE(live::discover().empty()) << text;
    EXPECT_TRUE(fs::exists(zuv() + "/instance-x.json"));
  }
  // A pipe under an instance file's name is not waited on.
  fs::remove(zuv() + "/instance-x.json");
  // Opening a pipe for reading normally blocks until a writer appears, so a discovery that opened
  // it that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((zuv() + "/instance-x.json").c_str(), 0600), 0);
  EXPECT_TRUE(live::discover().empty());
}

TEST_F(Discovery, StaleAnnouncementsAreRemoved) {
  const std::uint32_t gone = dead_pid();
  // The two announcements share a dead pid and differ in where the socket lies: this one inside
  // the runtime folder, the second outside it.
  const std::string inside = zuv() + "/gone.sock";
  const std::string a = announce("instance-1.json", std::to_string(gone), inside);
  const std::string outside = file("outside.sock");
  const std::string b = announce("instance-2.json", std::to_string(gone), outside);
  // Discovery does the cleanup as a side effect, so the existence checks below have to come after
  // this call.
  EXPECT_TRUE(live::discover().empty());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(outside)) << "a socket outside the runtime folder is not ours to remove";
}

TEST_F(Discovery, LivenessNeedsNoProgramOnThePath) {
  // Asking about a process must not depend on finding a helper program: with an empty PATH a
  // live application's announcement is found and kept.
  ScopedEnv path("PATH", "");
  // The pid is that of the running test, so if the liveness check failed for want of a program,
  // the file would be lost or go unreported.
  const std::string a = announce("instance-1.json", std::to_string(::getpid()), zuv() + "/a.sock");
  EXPECT_EQ(live::discover().size(), 1u);
  EXPECT_TRUE(fs::exists(a));

  using live::Liveness;
  EXPECT_EQ(live::process_liveness(static_cast<std::uint32_t>(::getpid())), Liveness::alive);
  EXPECT_EQ(live::process_liveness(1), Liveness::alive);  // alive even when not ours to signal
  // Gone is the answer that lets discovery delete an announcement, so it has to be certain.
  EXPECT_EQ(live::process_liveness(dead_pid()), Liveness::gone);
  // 0, 2147483648 and 4294967295 are not usable as single pids. They give unknown rather than
  // gone, which fits the files with such pids being left in place above.
  for (std::uint32_t pid : {0u, std::uint32_t{INT_MAX} + 1, UINT32_MAX})
    EXPECT_EQ(live::process_liveness(pid), Liveness::unknown) << pid;
}

TEST_F(Discovery, OrderSelectionAndTexts) {
  const auto me = static_cast<std::uint32_t>(::getpid());
  announce("instance-me.json", std::to_string(me), zuv() + "/me.sock", "2.0");
  // Pid 1 is a second process sure to be running, so two live instances can be announced without
  // starting anything. It is written last yet expected first in the result.
  announce("instance-init.json", "1", zuv() + "/init.sock", "1.0");
  const auto found = live::discover();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].pid, 1u);
  EXPECT_EQ(found[1].pid, me);

  // With two candidates and no pid given, selection fails and lists both rather than picking one.
  auto ambiguous = live::select(found, std::nullopt);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().text(),
            fmt::format("multiple Zuv instances are running; pass --instance <pid> to pick one:\n"
                        "  pid 1 \u2014 version 1.0\n  pid {} \u2014 version 2.0",
                        me));
  EXPECT_EQ(live::select(found, me)->version, "2.0");
  // Selection looks at the list it is given, so it makes no difference whether a process 5 exists
  // on the machine.
  EXPECT_EQ(live::select(found, 5).error().text(), "no running Zuv instance has pid 5");
  EXPECT_EQ(live::select({}, std::nullopt).error().kind, LiveErrorKind::NoInstance);
  // A single candidate is taken without a pid.
  EXPECT_EQ(live::select({found[1]}, std::nullopt)->pid, me);
}

TEST(LiveErrorText, EveryKind) {
  using live::LiveError;
  struct Case {
    LiveError error;
    const char* text;
  };
  // Io, timeout and protocol errors print their message unchanged, while other kinds wrap it:
  // NoSuchPid holds just "5", and Broken embeds the text of the failure that came first.
  const Case cases[] = {
      {LiveError::io("connecting to /s: No such file or directory"), "connecting to /s: No such file or directory"},
      {LiveError::timeout("waiting for a reply timed out after 60s"), "waiting for a reply timed out after 60s"},
      {LiveError::protocol("the first live frame must be zuv.meta.hello"),
       "the first live frame must be zuv.meta.hello"},
      {LiveError{LiveErrorKind::HelloRefused, "bad token (code -32001)", {}},
       "the running instance refused hello: bad token (code -32001)"},
      {LiveError::of(LiveErrorKind::ConnectionClosed), "the connection closed before a reply arrived"},
      {LiveError::of(LiveErrorKind::NoInstance),
       "no running Zuv instance was found. Start Zuv and try again, or pass --launch to start it automatically."},
      {LiveError{LiveErrorKind::NoSuchPid, "5", {}}, "no running Zuv instance has pid 5"},
      {LiveError::launch_failed("x"), "--launch failed: x"},
      {LiveError{LiveErrorKind::Broken, "waiting for a reply timed out after 60s", {}},
       "the live connection is no longer usable after an earlier failure (waiting for a reply timed out after "
       "60s); start again to reconnect"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text) << kernel::error_name(c.error.kind);
}

TEST_F(LiveTest, RuntimeFolderRules) {
  EXPECT_EQ(live::runtime_dir(), zuv());
  {
    // With this variable unset the folder is "zuv" below XDG_RUNTIME_DIR. With both unset it falls
    // back to a per-user folder in /tmp, for uid 1000 /tmp/zuv-run-1000/zuv.
    ScopedEnv z("ZUV_RUNTIME_DIR", std::nullopt);
    ScopedEnv x("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(live::runtime_dir(), "/run/user/77/zuv");
    // Declared after x and therefore destroyed before it, so the two overrides of the same
    // variable come off in reverse order.
    ScopedEnv x2("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(live::runtime_dir(), fmt::format("/tmp/zuv-run-{}/zuv", ::getuid()));
  }
  EXPECT_EQ(live::current_uid(), static_cast<std::uint32_t>(::getuid()));
  // No runtime folder at all: nothing found, nothing created.
  EXPECT_TRUE(live::discover().empty());
  // This is why the test uses the plain LiveTest fixture: Discovery would already have made the
  // folder.
  EXPECT_FALSE(fs::exists(zuv()));
}

TEST_F(Discovery, AnotherUsersFilesAreIgnored) {
  if (::getuid() != 0) GTEST_SKIP() << "needs to hand files to another user";
  // chown takes a bare number, so no account with this uid has to exist.
  constexpr uid_t other = 54321;
  // Both announcements name the same live process, which leaves file ownership as the one reason
  // for discovery to treat them differently.
  const std::string mine = announce("instance-1.json", std::to_string(::getpid()), zuv() + "/1.sock");
  const std::string theirs = announce("instance-2.json", std::to_string(::getpid()), zuv() + "/2.sock");
  ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
  EXPECT_EQ(live::discover().size(), 1u);
  // A live instance whose socket belongs to someone else is skipped, not removed.
  ASSERT_EQ(::chown((zuv() + "/1.sock").c_str(), other, other), 0);
  // Now both are unusable, the first for its socket's owner and the second for its own.
  EXPECT_TRUE(live::discover().empty());
  EXPECT_TRUE(fs::exists(mine));
  // Another user's stale file is not removed either.
  const std::string stale = announce("instance-3.json", std::to_string(dead_pid()), zuv() + "/3.sock");
  ASSERT_EQ(::chown(stale.c_str(), other, other), 0);
  EXPECT_TRUE(live::discover().empty());
  EXPECT_TRUE(fs::exists(stale));
  // A runtime folder of another user: nothing in it is looked at.
  ASSERT_EQ(::chown((zuv() + "/1.sock").c_str(), 0, 0), 0);
  // The first socket was just handed back to root, which makes instance-1 usable again. The empty
  // result below therefore comes from the folder's owner alone.
  ASSERT_EQ(::chown(zuv().c_str(), other, other), 0);
  EXPECT_TRUE(live::discover().empty());
  EXPECT_TRUE(fs::exists(theirs));
}

TEST_F(LiveTest, LaunchFailuresAreQuickAndClear) {
  const auto hello = zuv_cli::live::build_hello_request("zuv-cli:dispatch");
  // No particular pid is asked for, and launching is allowed.
  const live::LiveOptions launch{std::nullopt, true};
  // Without the launch option an empty runtime folder is reported as NoInstance, and no program is
  // started.
  EXPECT_EQ(live::connect_live({}, hello).error().kind, LiveErrorKind::NoInstance);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      live::connect_live(launch, hello).error().text(),
      "--launch failed: no default launch command on this platform \u2014 set ZUV_APP to the Zuv executable path");
  {
    // The error names both the path and the variable it came from, so a mistyped ZUV_APP can be
    // recognised from the message.
    ScopedEnv app("ZUV_APP", file("no-such-app"));
    EXPECT_EQ(live::connect_live(launch, hello).error().text(),
              fmt::format("--launch failed: launching \"{}\" (from ZUV_APP): No such file or directory",
                          file("no-such-app")));
  }
  // Covers both failures above: neither may sit out the launch deadline, since no program was
  // started that could announce itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // A program that never announces itself: the wait ends at the deadline, polling meanwhile.
  ScopedEnv app("ZUV_APP", "true");
  // Short limits keep the test fast: 600 ms with a poll every 50 ms leaves room for about 12 looks
  // at the runtime folder. The error text quotes the limit in force.
  live::Limits limits;
  limits.launch = std::chrono::milliseconds(600);
  limits.poll = std::chrono::milliseconds(50);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(live::connect_live(launch, hello, limits).error().text(),
            "--launch failed: timed out waiting for the launched instance to become ready (600ms)");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The program "true" exits at once, so the lower bound shows that its early end does not cut the
  // wait short. The upper bound leaves slack for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

}  // namespace
}  // namespace zuv::test
