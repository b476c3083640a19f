// Across machines the monitor socket is forwarded (OpenSSH's ssh -R, keldra/monitorlink's
// README). The same path on this machine: a relay (socat) listens in a second private runtime
// folder, as sshd would on the far machine, and connects to vexlo's socket; kessa runs with that
// folder as its own, and vexlo stops it at its breakpoint, naming kessa's own process.
#include "tests/e2e/e2e_fixture.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

// socat between the two sockets, until the test ends.
class Relay {
  public:
    Relay(const std::string& listen, const std::string& target) {
        std::string from = "UNIX-LISTEN:" + listen + ",fork,mode=600";
        std::string to = "UNIX-CONNECT:" + target;
        pid_ = fork();
        if (pid_ == 0) {
            execlp("socat", "socat", from.c_str(), to.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~Relay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

bool HaveSocat() {
    return std::system("command -v socat >/dev/null 2>&1") == 0;
}

TEST_F(EndToEnd, AKessaBehindAForwardedSocketIsSteppedLikeALocalOne) {
    if (!HaveSocat()) GTEST_SKIP() << "socat is not installed (scripts/ensure-deps installs it)";
    place.Profile(VexloProfile(kSetTitle) + KessaProfile());
    Process vexlo(place, Vexlo, "vexlo",
                  "menu 568\n"
                  "await \"dialog \\\"Atom Single Step\\\"\"\n"
                  "screen $DIR/v-held.pic\n"
                  "click 4192\n"
                  "await file $DIR/done\n");
    ASSERT_TRUE(place.AwaitMonitor());

    // The far machine's runtime folder, private as the user makes it there.
    std::string far = place.Path("far-runtime");
    ASSERT_EQ(mkdir(far.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((far + "/keldra").c_str(), 0700), 0);
    std::string farSocket = far + "/keldra/monitor.sock";
    Relay relay(farSocket, place.MonitorSocket());
    ASSERT_TRUE(Await([&] { return std::filesystem::is_socket(farSocket); }, 15000));

    Process kessa(place, Kessa, "kessa", "await \"second line\"\nscreen $DIR/k-end.pic\n",
                  {"XDG_RUNTIME_DIR=" + far});
    ASSERT_TRUE(AwaitFile(place, "v-held.pic", {}, 60000)) << vexlo.Errors() << kessa.Errors();
    std::string held = place.Read("v-held.pic");
    EXPECT_TRUE(Has(held, "combobox 4128 \"[pid " + kessa.PidText() +
                              "] form_set_title \\\"Desk ready\\\"\" sel 0 of 1"))
        << held;
    ASSERT_TRUE(AwaitFile(place, "k-end.pic", {}, 60000));
    EXPECT_TRUE(Has(place.Read("k-end.pic"), "vexlo: attached"));
    place.Write("done", "");
    EXPECT_EQ(kessa.Wait(60000), 0) << kessa.Errors();
    EXPECT_EQ(vexlo.Wait(60000), 0) << vexlo.Errors();
}

} // namespace
} // namespace e2e
