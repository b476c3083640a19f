// Saves whose writes fail: the result says so, the file holds no torn or doubled line, and the
// lines not written go out with the next save.
#include "log_fixture.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class FailingWrites : public LogTest {};

namespace {

// Files of this process may not grow beyond `bytes` while it lives; a write past that falls
// short and then fails (SIGXFSZ ignored) as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, previous_);
    }

  private:
    struct rlimit old_;
    void (*previous_)(int);
};

// The box a failed save shows.
std::string NotSaved(const std::string& file, const std::string& reason) {
    return "The log could not be saved to " + file + ":\n" + reason +
           ".\n\nThe lines not saved stay in the log for the next save.";
}

// The size of a file and its last `count` bytes.
std::uintmax_t SizeOf(const std::string& path) {
    return std::filesystem::file_size(path);
}
std::string Tail(const std::string& path, std::streamoff count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(-count, std::ios::end);
    std::string bytes((size_t)count, 0);
    in.read(bytes.data(), count);
    return in ? bytes : "(unreadable)";
}

const std::uintmax_t TwoGiB = 1ull << 31;

} // namespace

TEST_F(FailingWrites, SaveToAFullDeviceFailsAndKeepsTheLines) {
    UseLogFile("/dev/full");
    AddLines(3);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(Session->firstUnsaved, 0);

    std::string path = TempPath("good.log");
    UseLogFile(path);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "line 0\r\nline 1\r\nline 2\r\n");
}

// A write that stops anywhere, inside a line or exactly at a line's end, leaves the whole lines
// before that point in the file and every other line in the log for the next save.
TEST_F(FailingWrites, WriteFailingInsideALineLeavesOnlyWholeLines) {
    const std::string before = "earlier\r\n"; // 9 bytes
    const struct {
        size_t room; // bytes the file may grow by
        int whole;   // lines of the three in the file after the save
    } cases[] = {
        {5, 0}, {6, 1}, {7, 1}, {9, 1}, {11, 1}, {12, 2}, {17, 2}, {18, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        std::string path = TempPath("limited" + std::to_string(c.room) + ".log");
        WriteFile(path, before);
        UseLogFile(path);
        int first = Session->currentLine;
        Add("aaaa\r\nbbbb\r\ncccc\r\n"); // 6 bytes each in the file
        const std::string all = "aaaa\r\nbbbb\r\ncccc\r\n";
        {
            FileSizeLimit limit(before.size() + c.room);
            EXPECT_EQ(LogSave(MainWindow, 0), c.whole == 3 ? 1 : 0);
        }
        EXPECT_EQ(ReadFile(path), before + all.substr(0, 6 * (size_t)c.whole));
        EXPECT_EQ(Session->firstUnsaved, first + c.whole);

        EXPECT_EQ(LogSave(MainWindow, 0), 1);
        EXPECT_EQ(ReadFile(path), before + all) << "each line once";
        EXPECT_EQ(Session->firstUnsaved, first + 3);
    }
}

TEST_F(FailingWrites, WriteFailingInTheFirstLineLeavesTheFileAsItWas) {
    std::string path = TempPath("limited.log");
    UseLogFile(path);
    Add(std::string(100, 'l') + "\r\nnext\r\n");
    {
        FileSizeLimit limit(50);
        EXPECT_EQ(LogSave(MainWindow, 0), 0);
    }
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(Session->firstUnsaved, 0);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), std::string(100, 'l') + "\r\nnext\r\n");
}

// The line end and its line go out in one write: a limit that falls between them cuts both.
TEST_F(FailingWrites, LineEndIsNeverWrittenWithoutItsLine) {
    std::string path = TempPath("limited.log");
    UseLogFile(path);
    Add("abc\r\n");
    {
        FileSizeLimit limit(4); // "abc" and the CR fit, the LF does not
        EXPECT_EQ(LogSave(MainWindow, 0), 0);
    }
    EXPECT_EQ(ReadFile(path), "");
}

// Files that are no log file: the save never blocks on one, fails, tells the user once with the
// reason, and keeps every line for a save to a good file.
struct HostileFile {
    const char* what;
    std::string (*make)(const std::string& folder); // the log file's path
    const char* reason;
};

class HostileLogFile : public LogTest, public ::testing::WithParamInterface<HostileFile> {};

static const HostileFile HostileFiles[] = {
    {"FullDevice", [](const std::string&) { return std::string("/dev/full"); },
     "No space left on device"},
    {"Folder",
     [](const std::string& folder) {
         std::filesystem::create_directory(folder + "/dir.log");
         return folder + "/dir.log";
     },
     "Is a directory"},
    {"LinkToAFolder",
     [](const std::string& folder) {
         std::filesystem::create_directory(folder + "/real");
         std::filesystem::create_directory_symlink(folder + "/real", folder + "/link.log");
         return folder + "/link.log";
     },
     "Is a directory"},
    {"NamedPipe",
     [](const std::string& folder) {
         EXPECT_EQ(mkfifo((folder + "/fifo.log").c_str(), 0600), 0);
         return folder + "/fifo.log";
     },
     "It is a named pipe, not a file"},
    {"Socket",
     [](const std::string& folder) {
         std::string path = folder + "/socket.log";
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         EXPECT_EQ(bind(s, (sockaddr*)&address, sizeof address), 0);
         close(s); // the socket file stays, with nobody behind it
         return path;
     },
     "No such device or address"},
};

TEST_P(HostileLogFile, SaveFailsTellsOnceAndKeepsEveryLine) {
    const HostileFile& hostile = GetParam();
    std::string path = hostile.make(folder);
    UseLogFile(path);
    AddLines(3);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(Session->firstUnsaved, 0);
    // Failing again, also at every call in crash mode, tells nothing more.
    AddLines(1, 3);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    Session->crashMode = 1;
    EXPECT_EQ(Add("line 4\r\n"), 1);
    Session->crashMode = 0;
    EXPECT_EQ(BoxesShown(), std::vector<std::string>{NotSaved(path, hostile.reason)});
    EXPECT_EQ(Session->firstUnsaved, 0);

    std::string good = TempPath("good.log");
    UseLogFile(good);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(good), "line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\n");

    // After a save that worked, the next failure is told again.
    UseLogFile(path);
    AddLines(1, 5);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(BoxesShown().size(), 2u);
    EXPECT_EQ(Session->firstUnsaved, 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileLogFile, ::testing::ValuesIn(HostileFiles),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FailingWrites, FileChosenAnewInTheDialogIsToldAboutAfresh) {
    std::filesystem::create_directory(TempPath("first.log"));
    std::filesystem::create_directory(TempPath("second.log"));
    UseLogFile(TempPath("first.log"));
    AddLines(2);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    AnswerSave(TempPath("second.log"));
    EXPECT_EQ(LogSave(MainWindow, 1), 0);
    EXPECT_EQ(BoxesShown(), (std::vector<std::string>{
                                NotSaved(TempPath("first.log"), "Is a directory"),
                                NotSaved(TempPath("second.log"), "Is a directory"),
                            }));
}

TEST_F(FailingWrites, CancelledDialogTellsNothingAFailedOneDoes) {
    AddLines(1);
    CancelSave();
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_TRUE(BoxesShown().empty());
    // A name that does not fit into the 256 bytes of the file name.
    AnswerSave(TempPath(std::string(300, 'n')));
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(BoxesShown(), std::vector<std::string>{NotSaved(
                                "*.log", "The chosen name is longer than 255 characters")});
    EXPECT_EQ(Session->firstUnsaved, 0);
}

// A write error that the system reports only at the close (a network file system does so):
// this save's lines are taken out of the file again and stay unsaved, so that the next save
// writes each of them once.
TEST_F(FailingWrites, ErrorAtTheCloseCountsLikeAFailedWrite) {
    std::string path = TempPath("network.log");
    WriteFile(path, "earlier\r\n");
    UseLogFile(path);
    AddLines(2);
    W16FailCloses(1);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    W16FailCloses(0);
    EXPECT_EQ(ReadFile(path), "earlier\r\n");
    EXPECT_EQ(Session->firstUnsaved, 0);
    EXPECT_EQ(BoxesShown(), std::vector<std::string>{NotSaved(path, "Input/output error")});

    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), "earlier\r\nline 0\r\nline 1\r\n");
}

// A log file of 2 GiB or more is appended to like any other (a sparse file: no disk is used).
TEST_F(FailingWrites, FileOfMoreThanTwoGiBIsAppendedTo) {
    std::string path = TempPath("large.log");
    WriteFile(path, "");
    std::filesystem::resize_file(path, TwoGiB + 3);
    UseLogFile(path);
    AddLines(2);
    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(SizeOf(path), TwoGiB + 3 + 16);
    EXPECT_EQ(Tail(path, 16), "line 0\r\nline 1\r\n");
    EXPECT_TRUE(BoxesShown().empty());
}

// The save counts its bytes past 2 GiB: a write that fails there is cut back to the end of the
// last whole line.
TEST_F(FailingWrites, WriteFailingPastTwoGiBLeavesOnlyWholeLines) {
    std::string path = TempPath("large.log");
    WriteFile(path, "");
    std::filesystem::resize_file(path, TwoGiB - 5);
    UseLogFile(path);
    Add("aaaa\r\nbbbb\r\ncccc\r\n"); // 6 bytes each: ends at 2 GiB + 1, + 7, + 13
    {
        FileSizeLimit limit(TwoGiB + 8);
        EXPECT_EQ(LogSave(MainWindow, 0), 0);
    }
    EXPECT_EQ(SizeOf(path), TwoGiB + 7);
    EXPECT_EQ(Tail(path, 12), "aaaa\r\nbbbb\r\n");
    EXPECT_EQ(Session->firstUnsaved, 2);
    EXPECT_EQ(BoxesShown(), std::vector<std::string>{NotSaved(path, "File too large")});
}

// The shut-down save tells its failure even after an earlier box, since the lines it cannot
// save go with the window; it counts them.
TEST_F(FailingWrites, ShutDownSaveAlwaysTellsWhatIsLost) {
    UseLogFile("/dev/full");
    AddLines(1);
    EXPECT_EQ(LogSave(MainWindow, 0), 0);
    EXPECT_EQ(LogSaveLast(MainWindow), 0);
    AddLines(1, 1);
    EXPECT_EQ(LogSaveLast(MainWindow), 0);
    const std::string head =
        "The log could not be saved to /dev/full:\nNo space left on device.\n\n";
    EXPECT_EQ(BoxesShown(), (std::vector<std::string>{
                                NotSaved("/dev/full", "No space left on device"),
                                head + "1 line that was not saved is lost.",
                                head + "2 lines that were not saved are lost.",
                            }));
}
