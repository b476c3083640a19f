// Saves whose writes fail: the result says so, the file holds no torn or doubled line, and the
// lines not written go out with the next save.
#include "log_fixture.h"

#include <csignal>
#include <sys/resource.h>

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

TEST_F(FailingWrites, WriteFailingInsideALineLeavesOnlyWholeLines) {
    std::string path = TempPath("limited.log");
    const std::string before = "earlier\r\n"; // 9 bytes
    WriteFile(path, before);
    UseLogFile(path);
    Add("aaaa\r\nbbbb\r\ncccc\r\n"); // 6 bytes each in the file
    {
        FileSizeLimit limit(before.size() + 6 + 3); // room for "aaaa\r\n" and half of "bbbb"
        EXPECT_EQ(LogSave(MainWindow, 0), 0);
    }
    EXPECT_EQ(ReadFile(path), before + "aaaa\r\n");
    EXPECT_EQ(Session->firstUnsaved, 1);

    EXPECT_EQ(LogSave(MainWindow, 0), 1);
    EXPECT_EQ(ReadFile(path), before + "aaaa\r\nbbbb\r\ncccc\r\n");
    EXPECT_EQ(Session->firstUnsaved, 3);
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
