// The link's defences: a private folder and socket, peers of other users refused at both ends,
// and malformed frames that drop only their own connection.
#include "tests/monitorlink/link_fixture.h"

#include "keldra/monitorlink/endpoint.h"

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace linktest {
namespace {

// Serves as both user id and group id, for the folder's foreign owner and for the child processes.
constexpr uid_t kOtherUser = 65534;
// Exit status of a child that could not change its user. It differs from the 0 to 3 that the child
// bodies return, so the parent can skip the test instead of failing it.
constexpr int kCannotSwitch = 77;

using Security = LinkTest;

// Uses lstat, so a symbolic link is reported as itself and not as its target. If nothing is at the
// path the mode stays 0, which is neither folder nor socket.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// A socket file at path that nobody listens on any more, as a crashed monitor leaves it.
void LeaveStaleSocket(const std::string& path) {
    // bind creates the file and close does not remove it. As listen was never called and the
    // descriptor is gone, a later connect to the path is refused.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

TEST_F(Security, TheFolderIsPrivateAndTheSocketOnlyTheUsers) {
    std::string folder = MonitorFolder();
    EXPECT_EQ(folder, runtime_->path() + "/keldra");
    EXPECT_EQ(ListeningPath(), folder + "/monitor.sock");
    EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
    // The mask keeps the permission bits together with setuid, setgid and sticky, so none of those
    // may be set either. The file type is checked apart from it.
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(ModeOf(ListeningPath())));
    EXPECT_EQ(ModeOf(ListeningPath()) & 07777, 0600u);
}

TEST_F(Security, WithoutARuntimeFolderThePlaceIsInTmpNamedForTheUser) {
    std::string expected = "/tmp/keldra-" + std::to_string(geteuid());
    // Three unusable values in turn: none at all, a relative path, and one of 201 characters,
    // which is more than the 108 bytes of sun_path on Linux. Each must lead to the same place in
    // /tmp.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(MonitorFolder(), expected);
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(MonitorFolder(), expected);
    setenv("XDG_RUNTIME_DIR", ("/" + std::string(200, 'r')).c_str(), 1); // no room for a socket
    EXPECT_EQ(MonitorFolder(), expected);
}

TEST_F(Security, AFolderOthersCouldEnterOrReplaceIsRefused) {
    // The fixture's monitor has to go first, so that each Register below is a new attempt that
    // meets the spoiled folder.
    KeldraReleaseMonitor();
    std::string folder = MonitorFolder();
    // make spoils a folder that the loop has just created in good order. needsRoot marks a case
    // that has to give the folder to another user, which an ordinary user may not do.
    struct Case {
        const char* name;
        std::function<void()> make;
        bool needsRoot;
    };
    const Case cases[] = {
        {"open to the group", [&] { chmod(folder.c_str(), 0750); }, false},
        {"open to everybody", [&] { chmod(folder.c_str(), 0777); }, false},
        {"another owner", [&] { ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0); },
         true},
        {"a link to a private folder",
         [&] {
             // The target is a folder with mode 0700, which would be accepted in its own right.
             // Only the link in its place can be the reason for the refusal.
             rmdir(folder.c_str());
             mkdir((folder + ".real").c_str(), 0700);
             ASSERT_EQ(symlink((folder + ".real").c_str(), folder.c_str()), 0);
         },
         false},
        {"a file",
         [&] {
             // The file is open to its owner alone, so the refusal must come from its not being a
             // folder.
             rmdir(folder.c_str());
             close(open(folder.c_str(), O_CREAT | O_WRONLY, 0600));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;
        // Clears what the case before left. Removing a link leaves its target in place, so the
        // target is removed by its own name.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder + ".real");
        // Each case starts from an acceptable folder, so what make changes is the only cause of a
        // failure.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        c.make();
        EXPECT_FALSE(Register());
        // The error has to name the folder, and after a refusal nothing may be listening.
        EXPECT_NE(RegistrationError().find(folder), std::string::npos) << RegistrationError();
        EXPECT_EQ(ListeningPath(), "");
    }
}

TEST_F(Security, AStaleSocketIsReplacedAndALiveOneLeftAlone) {
    KeldraReleaseMonitor();
    std::string path = MonitorSocketPath();
    // The file is in the way of a plain bind, so Register succeeds only if it finds out that
    // nobody answers there and replaces it.
    LeaveStaleSocket(path);
    ASSERT_TRUE(Register()) << RegistrationError();
    RawPeer engine;
    engine.SendAtom(1, Record(1, 1, 1));
    EXPECT_EQ(engine.AwaitVerdict(1), 0);

    // Another monitor is listening there: a second registration must not take its place.
    KeldraReleaseMonitor();
    // Plays the other monitor from within this process. It listens on the very path that Register
    // is going to want.
    Listener other;
    std::string why;
    ASSERT_TRUE(Listen(path, other, why)) << why;
    EXPECT_FALSE(Register());
    EXPECT_NE(RegistrationError().find("another monitor"), std::string::npos);
    // A connection made through the path must come out at the other listener's descriptor. Had
    // Register replaced the socket file, nothing would be waiting to be accepted there.
    int fd = ConnectTo(path);
    EXPECT_GE(fd, 0);
    EXPECT_GE(AcceptFrom(other.fd), 0); // the one that answered is still the old monitor
    close(fd);
    CloseListener(other);
}

// A first monitor that quits must not take a second one's socket with it.
TEST_F(Security, TheReleaseLeavesASocketThatIsNoLongerItsOwn) {
    std::string path = MonitorSocketPath();
    ASSERT_EQ(ListeningPath(), path);
    // Another listener takes the path (as a second vexlo would, had the first one died).
    TempFolder elsewhere;
    // The fixture's monitor still holds the path, so this one is set up elsewhere and then renamed
    // over it. The rename swaps the file in one step, and the moved socket goes on listening under
    // its new name.
    Listener other;
    std::string why;
    ASSERT_TRUE(Listen(elsewhere / "monitor.sock", other, why)) << why;
    ASSERT_EQ(rename(other.path.c_str(), path.c_str()), 0);
    // Keeps the listener's record in step with where its socket now stands.
    other.path = path;
    KeldraReleaseMonitor();
    // The release must notice that the file at its path is another socket and leave it there. The
    // connection below shows that it still leads to the other listener.
    EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
    int fd = ConnectTo(path);
    EXPECT_GE(fd, 0);
    EXPECT_GE(AcceptFrom(other.fd), 0); // the one that answers is the other listener
    if (fd >= 0) close(fd);
    CloseListener(other);
}

// Starts body in a child process under another user id that keeps only the right to pass
// through folders (so that it can reach the socket at all, as root's test folder is private).
pid_t StartAsOtherUser(const std::function<int()>& body) {
    // The child leaves by _exit, whatever happens, so it never returns into the test run it was
    // copied from and runs none of the parent's exit handlers. body's result becomes the exit
    // status that Finish reads.
    pid_t pid = fork();
    if (pid == 0) {
        // Process id 0 means the caller itself. Version 3 of this interface takes two 32-bit
        // halves, hence two elements; CAP_DAC_OVERRIDE falls in the first.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        caps[0].effective = caps[0].permitted = 1u << CAP_DAC_OVERRIDE;
        // The order matters. Keeping capabilities must be asked for before the user changes, or
        // leaving root clears them all. Groups are changed while still root, since afterwards the
        // right to do so is gone. The change of user empties the effective set even so, so capset
        // comes last: it brings back the one right and drops the others.
        if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 ||
            setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            syscall(SYS_capset, &header, caps) != 0)
            _exit(kCannotSwitch);
        _exit(body());
    }
    return pid;
}

// The child's exit status; with pump, the w16 loop runs while it is waited for.
int Finish(pid_t pid, bool pump) {
    // If the pumping runs out of time, status stays -1, which does not count as a normal exit, so
    // the result is -1. A child killed by a signal also gives -1.
    int status = -1;
    if (pump)
        PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
    else
        waitpid(pid, &status, 0);
    // The monitor is served by this thread's loop, so a test whose child talks to the monitor must
    // pump here; a blocking wait would keep the monitor from ever answering.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to five seconds for the socket to be readable; then 0 at its end, 1 when bytes came.
int HowItEnds(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Returns 2 when nothing happened in time, so a peer that neither speaks nor hangs up is told
    // apart from one that closed.
    if (poll(&p, 1, 5000) <= 0) return 2;
    uint8_t byte;
    ssize_t n = recv(fd, &byte, 1, 0);
    // A failed recv counts as the end too. On Linux a Unix socket closed with unread bytes gives
    // its peer a connection reset instead of a plain end.
    return n > 0 ? 1 : 0;
}

TEST_F(Security, TheMonitorRefusesAnEngineOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another user id";
    std::string path = ListeningPath();
    // The child's status tells what happened: 0 when the monitor hung up, 1 when it sent
    // something, 2 when it did nothing for five seconds, 3 when the connection itself failed.
    pid_t child = StartAsOtherUser([&] {
        int fd = ConnectTo(path);
        if (fd < 0) return 3;
        std::vector<uint8_t> hello;
        // Both the hello and the atom are well formed, so the user id is the only ground for
        // refusal. The atom would show up in the calls if it got through.
        AppendHello(hello, Role::Engine);
        AppendAtom(hello, 1, Record(1, 1, 1));
        WriteSome(fd, hello.data(), hello.size());
        return HowItEnds(fd); // the monitor says nothing and hangs up
    });
    int status = Finish(child, true);
    if (status == kCannotSwitch) GTEST_SKIP() << "cannot switch to another user id here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Calls().calls.empty());
    EXPECT_EQ(AttachedEngines(), 0u);
    // An engine of this user is still welcome.
    RawPeer own;
    own.SendAtom(2, Record(1, 1, 2));
    EXPECT_EQ(own.AwaitVerdict(2), 0);
}

TEST_F(Security, TheEngineRefusesAMonitorOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another user id";
    TempFolder folder;
    std::string path = folder / "monitor.sock";
    // The child writes one byte here once it listens, so the engine's attempt cannot come too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = StartAsOtherUser([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0 || write(ready[1], "r", 1) != 1)
            return 3;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return 2;
        int peer = accept(fd, nullptr, nullptr);
        // A hello from the engine would make this 1, so status 0 also proves that the engine sent
        // nothing before it hung up.
        return peer < 0 ? 3 : HowItEnds(peer); // the engine hangs up without its hello
    });
    // With the parent's copy of the writing end closed, the read below returns 0 if the child
    // exits without writing. Otherwise it would wait for ever.
    close(ready[1]);
    char byte = 0;
    if (read(ready[0], &byte, 1) == 1) {
        EngineLinkOptions options;
        options.socketPath = path;
        // The link made its attempt and reached the listener, yet must not count it as an attach.
        EngineLink link({}, options);
        EXPECT_FALSE(link.Watching());
        EXPECT_EQ(link.Counters().attempts, 1u);
        EXPECT_EQ(link.Counters().attaches, 0u);
    }
    close(ready[0]);
    // No pumping is needed: the child deals with the engine link alone, and that is already
    // destroyed here.
    int status = Finish(child, false);
    if (status == kCannotSwitch) GTEST_SKIP() << "cannot switch to another user id here";
    EXPECT_EQ(status, 0);
}

// ---- Malformed frames.

// A valid atom frame with one register, and the place of its record in the frame.
constexpr size_t kRecordAt = kHeaderBytes + 4;

// Ticket 9 with argument "arg", one register with text "abc" and three data bytes. The malformed
// cases change one thing in it, and the end of the test sends it unchanged.
std::vector<uint8_t> AtomFrame() {
    static const uint8_t data[] = {1, 2, 3};
    AtomRecord record = Record(1, 2, 3, {'a', 'r', 'g'});
    record.registerCount = 1;
    record.registerText[0] = "abc";
    record.registerData[0] = data;
    record.registerDataLength[0] = sizeof data;
    std::vector<uint8_t> frame;
    AppendAtom(frame, 9, record);
    return frame;
}

// Overwrites bytes at a place counted from the start of the frame, so callers add kRecordAt for a
// field of the record. The length stays as it was.
std::vector<uint8_t> Patched(size_t at, std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> frame = AtomFrame();
    std::copy(bytes.begin(), bytes.end(), frame.begin() + (ptrdiff_t)at);
    return frame;
}

// Here the place is counted from the start of the record; kRecordAt is added inside, unlike in
// Patched.
std::vector<uint8_t> Patched32(size_t field, uint32_t value) {
    std::vector<uint8_t> frame = AtomFrame();
    Put32(frame.data() + kRecordAt + field, value);
    return frame;
}

// The version stands four bytes into the body and is overwritten after the frame is built, so the
// same helper makes valid and foreign versions.
std::vector<uint8_t> Hello(uint16_t version, Role role) {
    std::vector<uint8_t> frame;
    AppendHello(frame, role);
    Put16(frame.data() + kHeaderBytes + 4, version);
    return frame;
}

struct BadFrame {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    bool hello = true;   // the peer says hello first
    bool cutOff = false; // the peer ends the stream after the bytes
};

TEST_F(Security, AMalformedFrameDropsOnlyItsOwnConnection) {
    uint32_t bodyEnd = (uint32_t)(AtomFrame().size() - kHeaderBytes);
    const BadFrame cases[] = {
        {"a length above the cap",
         [] {
             std::vector<uint8_t> header(kHeaderBytes, 0);
             Put32(header.data(), (uint32_t)kMaxBody + 1);
             Put16(header.data() + 4, (uint16_t)FrameType::Debug);
             return header;
         }},
        {"an unknown type",
         [] {
             std::vector<uint8_t> frame;
             AppendWord(frame, (FrameType)42, 0);
             return frame;
         }},
        {"flags set",
         [] {
             std::vector<uint8_t> frame;
             AppendDebug(frame, "text");
             frame[6] = 1;
             return frame;
         }},
        {"an atom shorter than its record",
         [] {
             std::vector<uint8_t> frame = AtomFrame();
             frame.resize(kHeaderBytes + 100);
             Put32(frame.data(), 100);
             return frame;
         }},
        {"an argument past the end", [=] { return Patched32(ATOM_RECORD_ARGUMENT, bodyEnd - 1); }},
        {"an argument offset far out", [] { return Patched32(ATOM_RECORD_ARGUMENT, 0xFFFFFFF0u); }},
        {"an argument inside the record", [] { return Patched32(ATOM_RECORD_ARGUMENT, 20); }},
        {"a negative argument length",
         [] {
             return Patched(kRecordAt + ATOM_RECORD_ARGUMENT_LENGTH, {0xFF, 0xFF});
         }},
        {"register count 5",
         [] {
             return Patched(kRecordAt + ATOM_RECORD_REGISTER_COUNT, {5, 0});
         }},
        {"a register text past the end",
         [=] { return Patched32(ATOM_RECORD_REGISTER_TEXT, bodyEnd); }},
        {"a register text without its zero",
         [] {
             // The text "abc" and its zero stand last but for the three data bytes; point the
             // text at the data, which has no zero behind it.
             std::vector<uint8_t> frame = AtomFrame();
             uint32_t data = Get32(frame.data() + kRecordAt + ATOM_RECORD_REGISTER_DATA);
             Put32(frame.data() + kRecordAt + ATOM_RECORD_REGISTER_TEXT, data);
             return frame;
         }},
        {"register data past the end",
         [] {
             return Patched(kRecordAt + ATOM_RECORD_REGISTER_DATA_LENGTH, {0x60, 0xEA});
         }},
        {"frames before the hello", [] { return AtomFrame(); }, false},
        {"a hello cut short",
         [] {
             std::vector<uint8_t> frame = Hello(kVersion, Role::Engine);
             Put32(frame.data(), 3);
             frame.resize(kHeaderBytes + 3);
             return frame;
         },
         false},
        {"a hello from a monitor", [] { return Hello(kVersion, Role::Monitor); }, false},
        {"a second hello", [] { return Hello(kVersion, Role::Engine); }},
        {"a frame only a monitor sends",
         [] {
             std::vector<uint8_t> frame;
             AppendVerdict(frame, 1, 0);
             return frame;
         }},
        {"a dump record whose count runs past its bytes",
         [] {
             std::vector<uint8_t> record(CIRCDUMP_RECORD_DATA + 2, 0);
             Put16(record.data() + CIRCDUMP_RECORD_COUNT, 2);
             std::vector<uint8_t> frame;
             AppendDumpRecord(frame, 1, record.data(), nullptr);
             Put16(frame.data() + kHeaderBytes + 8 + CIRCDUMP_RECORD_COUNT, 3);
             return frame;
         }},
        {"a dump record with a continuation of 3 bytes, short of its 6-byte header",
         [] {
             std::vector<uint8_t> record(CIRCDUMP_RECORD_DATA + 2, 0);
             Put16(record.data() + CIRCDUMP_RECORD_COUNT, 2);
             std::vector<uint8_t> frame;
             AppendDumpRecord(frame, 1, record.data(), nullptr);
             frame.insert(frame.end(), {0, 0, 0});
             Put32(frame.data(), (uint32_t)(frame.size() - kHeaderBytes));
             return frame;
         }},
        {"a bad header behind a whole frame of the same write",
         [] {
             std::vector<uint8_t> frame;
             AppendDebug(frame, "kept?");
             AppendWord(frame, (FrameType)42, 0);
             return frame;
         }},
        {"a frame cut short by the end of the stream",
         [] {
             std::vector<uint8_t> frame = AtomFrame();
             frame.resize(frame.size() - 5);
             return frame;
         },
         true, true},
    };
    RawPeer good;
    ASSERT_TRUE(AwaitEngines(1));
    uint32_t ticket = 100;
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = Calls().calls.size();
        {
            RawPeer bad(c.hello);
            if (c.hello) {
                ASSERT_TRUE(AwaitEngines(2));
            }
            bad.Send(c.bytes());
            if (c.cutOff)
                bad.Close();
            else
                EXPECT_TRUE(bad.AwaitClosed());
            EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }));
        }
        EXPECT_EQ(Calls().calls.size(), before);
        ++ticket;
        good.SendAtom(ticket, Record(7, 7, 7));
        EXPECT_EQ(good.AwaitVerdict(ticket), 0);
    }
    // The valid frame the cases start from is taken.
    RawPeer fine;
    fine.Send(AtomFrame());
    EXPECT_EQ(fine.AwaitVerdict(9), 0);
    ASSERT_FALSE(Calls().atoms.empty());
    EXPECT_EQ(Calls().atoms.back().texts[0], "abc");
}

// An engine of another release is refused like a broken one, but the person is told why, in
// the log, once for its connection; the engine beside it goes on.
TEST_F(Security, AnEngineOfAnotherVersionIsRefusedWithItsReason) {
    RawPeer good;
    ASSERT_TRUE(AwaitEngines(1));
    uint32_t ticket = 200;
    for (uint16_t version : {uint16_t(kVersion - 1), uint16_t(kVersion + 1)}) {
        SCOPED_TRACE(version);
        size_t before = Calls().calls.size();
        {
            RawPeer old(false);
            old.Send(Hello(version, Role::Engine));
            EXPECT_TRUE(old.AwaitClosed());
            EXPECT_TRUE(PumpUntil([] { return AttachedEngines() == 1; }));
        }
        ASSERT_EQ(Calls().calls.size(), before + 1);
        const std::string& said = Calls().calls.back();
        EXPECT_NE(said.find("speaks monitor link version " + std::to_string(version) +
                            " and this program version " + std::to_string(kVersion)),
                  std::string::npos)
            << said;
        ++ticket;
        good.SendAtom(ticket, Record(7, 7, 7));
        EXPECT_EQ(good.AwaitVerdict(ticket), 0);
    }
}

// The readers at the exact end of a body: what ends on its last byte is taken, what runs one
// byte past it is refused. Each body is held in a block of exactly its size, so that a read
// past it is also a fault the sanitizer build reports.
TEST(FrameEdges, WhatEndsOnTheLastByteIsTakenAndOneBytePastIsNot) {
    auto atom = [](int registers, bool data) {
        static const uint8_t bytes[] = {1, 2, 3};
        AtomRecord record = Record(1, 2, 3, {'a', 'r', 'g'});
        record.registerCount = (uint16_t)registers;
        if (registers) record.registerText[0] = "abc";
        if (registers && data) {
            record.registerData[0] = bytes;
            record.registerDataLength[0] = sizeof bytes;
        }
        std::vector<uint8_t> frame;
        AppendAtom(frame, 9, record);
        return frame;
    };
    auto dump = [](size_t packet, int continuation) {
        std::vector<uint8_t> record(CIRCDUMP_RECORD_DATA + packet, 'p');
        Put16(record.data() + CIRCDUMP_RECORD_COUNT, (uint16_t)packet);
        std::vector<uint8_t> rest(CIRCDUMP_CONTINUATION_DATA + 2, 'c');
        Put16(rest.data() + CIRCDUMP_CONTINUATION_COUNT, 2);
        std::vector<uint8_t> frame;
        AppendDumpRecord(frame, 1, record.data(), continuation ? rest.data() : nullptr);
        return frame;
    };
    // Changes one field of the frame's body (offset into the body).
    auto set16 = [](std::vector<uint8_t> f, size_t at, int by) {
        Put16(f.data() + kHeaderBytes + at, (uint16_t)(Get16(f.data() + kHeaderBytes + at) + by));
        return f;
    };
    auto set32 = [](std::vector<uint8_t> f, size_t at, int by) {
        Put32(f.data() + kHeaderBytes + at, (uint32_t)(Get32(f.data() + kHeaderBytes + at) + by));
        return f;
    };
    const size_t record = 4;     // the atom's record in its body
    const size_t dumpRecord = 8; // the dump record in its body
    const size_t firstBytes = 4; // the dump body's count of record bytes
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        bool taken;
    } cases[] = {
        {"an argument ending on the last byte", atom(0, false), true},
        {"an argument a byte past the end", set32(atom(0, false), record + ATOM_RECORD_ARGUMENT, 1),
         false},
        {"an argument a byte longer than the rest",
         set16(atom(0, false), record + ATOM_RECORD_ARGUMENT_LENGTH, 1), false},
        {"register data ending on the last byte", atom(1, true), true},
        {"register data a byte past the end",
         set16(atom(1, true), record + ATOM_RECORD_REGISTER_DATA_LENGTH, 1), false},
        {"a register text whose zero is the last byte", atom(1, false), true},
        {"a register text that runs to the end without its zero",
         [&] {
             std::vector<uint8_t> f = atom(1, false);
             f.back() = 'd';
             return f;
         }(),
         false},
        {"a dump record ending on the last byte", dump(5, 0), true},
        {"a dump record whose bytes run one past the body",
         set16(set32(dump(5, 0), firstBytes, 1), dumpRecord + CIRCDUMP_RECORD_COUNT, 1), false},
        {"a dump record whose bytes run far past the body",
         set16(set32(dump(5, 0), firstBytes, 9), dumpRecord + CIRCDUMP_RECORD_COUNT, 9), false},
        {"a continuation ending on the last byte", dump(5, 1), true},
        {"a continuation whose count runs one past the body",
         set16(dump(5, 1), dumpRecord + CIRCDUMP_RECORD_DATA + 5 + CIRCDUMP_CONTINUATION_COUNT, 1),
         false},
        {"a continuation a byte short of its header",
         [&] {
             std::vector<uint8_t> f = dump(5, 0);
             f.insert(f.end(), CIRCDUMP_CONTINUATION_DATA - 1, 0);
             Put32(f.data(), (uint32_t)(f.size() - kHeaderBytes));
             return f;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Get32(c.frame.data()), c.frame.size() - kHeaderBytes);
        Frame frame;
        frame.type = (FrameType)Get16(c.frame.data() + 4);
        frame.body.assign(c.frame.begin() + kHeaderBytes, c.frame.end()); // exactly its size
        EXPECT_EQ(EngineFrameValid(frame, true), c.taken);
    }
}

} // namespace
} // namespace linktest
