// Files: the search for bare names, OF_EXIST and OF_CREATE, honest write results, truncation.
#include "temp_folder.h"
#include "w16/testing.h"
#include "w16/windows.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// _lread and _lwrite return an unsigned count, so their failure is -1 turned into UINT; a cast
// constant keeps the comparisons between equal types.
constexpr UINT Failed = static_cast<UINT>(-1);

// A program folder with its data folder beside it, and a separate current folder.
class KernelFiles : public ::testing::Test {
  protected:
    // Only bin is told to the library. The data folder share/w16 has to be found from it, as its
    // neighbour.
    void SetUp() override {
        std::filesystem::create_directories(root / "bin");
        std::filesystem::create_directories(root / "share/w16");
        std::filesystem::create_directories(root / "work");
        W16SetProgramFolder((root / "bin").c_str());
    }
    // The program folder is a setting of the whole process, so it is cleared lest a later test
    // search this one's folders.
    void TearDown() override { W16SetProgramFolder(nullptr); }

    // A file of the current folder with the given content, opened with `style`.
    HFILE Open(const std::string& name, const std::string& content, UINT style) {
        // The path is absolute, so the search for bare names plays no part in tests that open
        // files this way.
        WriteTextFile(root / "work" / name, content);
        OFSTRUCT of{};
        return OpenFile((root / "work" / name).c_str(), &of, style);
    }

    // Reads at most 256 bytes, enough for the short files here, and gives a marker on failure so
    // that it differs from an empty file.
    std::string ReadAll(HFILE file) {
        char buffer[256];
        UINT n = _lread(file, buffer, sizeof buffer);
        return n == Failed ? "<error>" : std::string(buffer, n);
    }

    TempFolder temp;
    // Must stay below temp: members are built in the order they are declared, and this one takes
    // its path from it.
    std::filesystem::path root = temp.path();
};

// Says which folders hold a copy of the same file and which copy must win. Each copy contains the
// name of its own folder, so the text read back tells which one was opened.
struct SearchCase {
    const char* name;
    bool inCurrent, inProgram, inData;
    const char* expectedFolder; // "" when nothing should be found
};

// Lets the test framework print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const SearchCase& c) {
    return out << c.name;
}

// KernelFiles is already a test class, so only the parameter part is added to it.
class KernelFileSearch : public KernelFiles, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(KernelFileSearch, BareNameIsFoundInOrder) {
    const SearchCase& c = GetParam();
    if (c.inCurrent) WriteTextFile(root / "work/ATOMS.BIN", "work");
    if (c.inProgram) WriteTextFile(root / "bin/ATOMS.BIN", "bin");
    if (c.inData) WriteTextFile(root / "share/w16/ATOMS.BIN", "share/w16");
    InFolder inWork((root / "work").string());
    OFSTRUCT of{};
    HFILE file = OpenFile("ATOMS.BIN", &of, OF_READ);
    if (!*c.expectedFolder) {
        EXPECT_EQ(file, HFILE_ERROR);
        // 2 is the DOS code for a file that was not found.
        EXPECT_EQ(of.nErrCode, 2);
        return;
    }
    ASSERT_NE(file, HFILE_ERROR);
    // 0 is not a handle; BadHandlesFailQuietly below uses it as a bad one.
    EXPECT_GT(file, 0);
    EXPECT_EQ(ReadAll(file), c.expectedFolder);
    // Both sides are normalised because the path found may contain steps such as "..", which name
    // the same file in other words.
    EXPECT_EQ(std::filesystem::path(of.szPathName).lexically_normal(),
              (root / c.expectedFolder / "ATOMS.BIN").lexically_normal());
    EXPECT_EQ(_lclose(file), 0);
}

// Each case takes away the folder that won before it, so the next in the order must be found:
// work, bin, share/w16, then nothing. The last argument turns the case name into part of the test
// name, so it must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, KernelFileSearch,
                         ::testing::Values(SearchCase{"currentFirst", true, true, true, "work"},
                                           SearchCase{"programFolder", false, true, true, "bin"},
                                           SearchCase{"dataFolder", false, false, true,
                                                      "share/w16"},
                                           SearchCase{"nowhere", false, false, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelFiles, ExistOnAMissingFileFailsAndOnAPresentOneKeepsNothingOpen) {
    InFolder inWork((root / "work").string());
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile("missing.log", &of, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 2);
    EXPECT_FALSE(std::filesystem::exists(root / "work/missing.log")) << "OF_EXIST makes nothing";

    WriteTextFile(root / "work/present.log", "x");
    // OF_EXIST gives a number that is not negative when the file is there, but the file is closed
    // again before the call returns; that is why the _lclose below has to fail.
    HFILE exists = OpenFile("present.log", &of, OF_EXIST);
    EXPECT_GE(exists, 0);
    EXPECT_EQ(std::string(of.szPathName), (root / "work/present.log").string());
    EXPECT_EQ(_lclose(exists), HFILE_ERROR) << "the file must not be left open";
}

TEST_F(KernelFiles, CreateMakesABareNameInTheCurrentFolderAndTruncates) {
    // A file of this name in the program folder would be found by a search, so it shows that
    // creating does not search: it must keep its text.
    WriteTextFile(root / "bin/new.log", "program folder copy");
    InFolder inWork((root / "work").string());
    OFSTRUCT of{};
    HFILE file = OpenFile("new.log", &of, OF_CREATE | OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "fresh", 5), 5u);
    _lclose(file);
    EXPECT_EQ(ReadTextFile(root / "work/new.log"), "fresh");
    EXPECT_EQ(ReadTextFile(root / "bin/new.log"), "program folder copy");

    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat((root / "work/new.log").c_str(), &info), 0);
    // With a mask of 022, for example, the new file must have mode 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    file = OpenFile("new.log", &of, OF_CREATE | OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    _lclose(file);
    EXPECT_EQ(std::filesystem::file_size(root / "work/new.log"), 0u) << "OF_CREATE truncates";
}

TEST_F(KernelFiles, ReadWriteAppendsAfterSeekingToTheEnd) {
    HFILE file = Open("log.txt", "line one\r\n", OF_READWRITE);
    std::string path = root / "work/log.txt";
    ASSERT_NE(file, HFILE_ERROR);
    // The last argument is the origin: 0 the start, 1 the current position, 2 the end. The file
    // holds 10 bytes, the line end counted as two.
    EXPECT_EQ(_llseek(file, 0, 2), 10);
    EXPECT_EQ(_lwrite(file, "line two\r\n", 10), 10u);
    EXPECT_EQ(ReadTextFile(path), "line one\r\nline two\r\n") << "nothing is held back in a buffer";
    EXPECT_EQ(_llseek(file, 5, 0), 5);
    // From 5 back by 2 is 3, so the three bytes read next are the "e" of "line", the space and the
    // "o" of "one".
    EXPECT_EQ(_llseek(file, -2, 1), 3);
    char buffer[4] = {};
    EXPECT_EQ(_lread(file, buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer), "e o");
    EXPECT_EQ(_llseek(file, 0, 3), -1) << "no such origin";
    EXPECT_EQ(_llseek(file, -100, 0), -1);
    _lclose(file);
}

// A read that meets the end gives the number of bytes it got, 3 of the 10 asked for, and the next
// one gives 0, which is not a failure.
TEST_F(KernelFiles, ReadOnlyRefusesWritesAndShortReadsCountWhatCame) {
    HFILE file = Open("data.bin", "abc", OF_READ);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "zz", 2), Failed);
    char buffer[10];
    EXPECT_EQ(_lread(file, buffer, sizeof buffer), 3u);
    EXPECT_EQ(_lread(file, buffer, sizeof buffer), 0u) << "at the end";
    _lclose(file);
}

TEST_F(KernelFiles, WriteToAFullDiskReportsFailure) {
    OFSTRUCT of{};
    // On Linux every write to /dev/full fails for want of space, so a full disk needs no real one.
    HFILE file = OpenFile("/dev/full", &of, OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "some text\r\n", 11), Failed);
    _lclose(file);
}

// A write of no bytes moves the end of the file to the current position: at 4 the ten digits are
// cut to "0123", and at 6 the file grows by two zero bytes.
TEST_F(KernelFiles, WriteOfNothingSetsTheEndAtThePosition) {
    HFILE file = Open("torn.log", "0123456789", OF_READWRITE);
    std::string path = root / "work/torn.log";
    ASSERT_NE(file, HFILE_ERROR);
    _llseek(file, 4, 0);
    EXPECT_EQ(_lwrite(file, "", 0), 0u);
    EXPECT_EQ(ReadTextFile(path), "0123") << "cut back";
    _llseek(file, 6, 0);
    EXPECT_EQ(_lwrite(file, "", 0), 0u);
    // The length is given because a string made from the literal alone would stop at the first
    // zero.
    EXPECT_EQ(ReadTextFile(path), std::string("0123\0\0", 6)) << "extended";
    _lclose(file);
}

TEST_F(KernelFiles, BadHandlesFailQuietly) {
    char buffer[4];
    // None of these was given out by OpenFile, and each call must answer with its own failure
    // value.
    for (HFILE bad : {HFILE(0), HFILE(-1), HFILE(999)}) {
        EXPECT_EQ(_lread(bad, buffer, 4), Failed) << bad;
        EXPECT_EQ(_lwrite(bad, "x", 1), Failed) << bad;
        EXPECT_EQ(_llseek(bad, 0, 0), -1) << bad;
        EXPECT_EQ(_lclose(bad), HFILE_ERROR) << bad;
    }
    std::string path = root / "work/once.txt";
    OFSTRUCT of{};
    HFILE file = OpenFile(path.c_str(), &of, OF_CREATE | OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(_lclose(file), HFILE_ERROR) << "closing twice";
}

TEST_F(KernelFiles, AFolderIsNotAFile) {
    // A folder with the wanted name stands first in the search order, and the search must go on to
    // the real file in bin. Given by its full path, a folder is refused.
    std::filesystem::create_directories(root / "work/ATOMS.BIN");
    WriteTextFile(root / "bin/ATOMS.BIN", "bin");
    InFolder inWork((root / "work").string());
    OFSTRUCT of{};
    HFILE file = OpenFile("ATOMS.BIN", &of, OF_READ);
    ASSERT_NE(file, HFILE_ERROR) << "the folder of that name is passed over";
    EXPECT_EQ(ReadAll(file), "bin");
    _lclose(file);
    EXPECT_EQ(OpenFile((root / "work").c_str(), &of, OF_READ), HFILE_ERROR);
}

// No open waits: a named pipe with no writer is refused at once (a plain open for reading would
// wait for a writer for good), with its reason in words; a character device opens.
// A block device (a loop device that holds nothing, so that nothing could ever be written on a
// disk) is no file either: a log must never land on a disk device. Making one needs root.
TEST_F(KernelFiles, ANamedPipeIsRefusedWithoutWaitingADeviceOpens) {
    std::string pipe = root / "work/pipe.log";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string disk = root / "work/disk.log";
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // Asks the kernel for the number of a free loop device; without access to the control file the
    // result is -1 and the disk case drops out.
    int free = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0) close(control);
    // 7 is the major number of loop devices on Linux. Where the process may not make a device
    // node, mknod fails and the case is skipped.
    bool haveDisk = free >= 0 && mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, free)) == 0;
    const struct {
        std::string path;
        const char* reason;
        bool there;
    } cases[] = {
        {pipe, "It is a named pipe, not a file", true},
        {disk, "It is a block device, not a file", haveDisk},
    };
    for (const auto& c : cases) {
        if (!c.there) continue;
        // OF_CREATE is among the styles because a path that already exists as a pipe or device
        // must be refused then too, not opened for truncation.
        for (UINT style : {OF_EXIST, OF_READ, OF_READWRITE, OF_CREATE | OF_READWRITE}) {
            SCOPED_TRACE(c.path + " " + std::to_string(style));
            OFSTRUCT of{};
            HFILE file = OpenFile(c.path.c_str(), &of, style);
            EXPECT_EQ(file, HFILE_ERROR);
            if (file != HFILE_ERROR) _lclose(file);
            // 5 is the DOS code for access denied; it is the same for both kinds, so the text
            // below has to say which it was.
            EXPECT_EQ(of.nErrCode, 5);
            EXPECT_STREQ(W16FileErrorText(), c.reason);
        }
    }
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile((root / "work").c_str(), &of, OF_READWRITE), HFILE_ERROR);
    EXPECT_STREQ(W16FileErrorText(), "Is a directory");
    HFILE null = OpenFile("/dev/null", &of, OF_READWRITE);
    ASSERT_NE(null, HFILE_ERROR);
    EXPECT_EQ(_lwrite(null, "gone\r\n", 6), 6u);
    EXPECT_EQ(_lclose(null), 0);
}

TEST_F(KernelFiles, FailuresGiveTheSystemsReason) {
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile((root / "work/missing/x").c_str(), &of, OF_READ), HFILE_ERROR);
    // The function takes no handle and tells of the last failure, so it is read directly after the
    // call that failed.
    EXPECT_STREQ(W16FileErrorText(), "No such file or directory");
    HFILE full = OpenFile("/dev/full", &of, OF_READWRITE);
    ASSERT_NE(full, HFILE_ERROR);
    EXPECT_EQ(_lwrite(full, "x", 1), Failed);
    EXPECT_STREQ(W16FileErrorText(), "No space left on device");
    _lclose(full);
}

// Offsets past 2 GiB: the 64-bit seek reaches them; the LONG one says -1 rather than a wrong
// position. A sparse file, so no disk is used.
TEST_F(KernelFiles, SeekPastTwoGiB) {
    // 2147483648, one more than a LONG can hold. Two bytes written at 2147483647 end the file at
    // 2147483649, which the 64-bit seek reports and the LONG one must refuse.
    const int64_t twoGiB = int64_t(1) << 31;
    HFILE file = Open("large.log", "", OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_llseek64(file, twoGiB - 1, 0), twoGiB - 1);
    EXPECT_EQ(_llseek(file, 0, 1), INT32_MAX) << "the last position a LONG holds";
    EXPECT_EQ(_lwrite(file, "ab", 2), 2u);
    EXPECT_EQ(_llseek64(file, 0, 2), twoGiB + 1);
    EXPECT_EQ(_llseek(file, 0, 2), -1);
    EXPECT_STREQ(W16FileErrorText(), std::strerror(EOVERFLOW));
    // The position is still the end of the file, so two back is where "ab" was written.
    EXPECT_EQ(_llseek64(file, -2, 1), twoGiB - 1);
    char bytes[2];
    EXPECT_EQ(_lread(file, bytes, 2), 2u);
    EXPECT_EQ(std::string(bytes, 2), "ab");
    _lclose(file);
}

TEST_F(KernelFiles, ErrorReportedAtTheCloseIsReturned) {
    HFILE file = Open("network.log", "", OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    // Makes the next close report an error, as a network file system may do when delayed writes
    // fail.
    W16FailCloses(1);
    EXPECT_EQ(_lclose(file), HFILE_ERROR);
    EXPECT_STREQ(W16FileErrorText(), "Input/output error");
    EXPECT_EQ(_lclose(file), HFILE_ERROR) << "the handle is gone all the same";
    // Opened again to show that the failure asked for was used up by the one close.
    file = Open("network.log", "", OF_READWRITE);
    EXPECT_EQ(_lclose(file), 0) << "only the one close failed";
}

TEST_F(KernelFiles, ALongNameOpensAndItsPathNameIsCut) {
    std::filesystem::path folder = root / "work";
    // Six folder names of 40 characters, each with its slash, add 246 characters to the path; the
    // check below makes sure that this is past the limit.
    for (int i = 0; i < 6; ++i)
        folder /= std::string(40, char('a' + i));
    std::filesystem::create_directories(folder);
    std::string path = (folder / "long.log").string();
    ASSERT_GT(path.size(), size_t(OFS_MAXPATHNAME));
    OFSTRUCT of{};
    // Filled with 'x' so that the closing zero must come from OpenFile; without one the string
    // below would not end at the cut.
    std::memset(of.szPathName, 'x', sizeof of.szPathName);
    HFILE file = OpenFile(path.c_str(), &of, OF_CREATE | OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    EXPECT_EQ(_lwrite(file, "ok", 2), 2u);
    _lclose(file);
    EXPECT_EQ(ReadTextFile(path), "ok");
    // The field holds OFS_MAXPATHNAME bytes with its closing zero, so one character fewer of the
    // path remains. Opening itself uses the full path.
    EXPECT_EQ(std::string(of.szPathName), path.substr(0, OFS_MAXPATHNAME - 1));
}

TEST_F(KernelFiles, OpenFilesAreNotPassedToStartedPrograms) {
    OFSTRUCT of{};
    HFILE file = OpenFile((root / "work/f").c_str(), &of, OF_CREATE | OF_READWRITE);
    ASSERT_NE(file, HFILE_ERROR);
    // Find our descriptor for the file among /proc/self/fd and check its close-on-exec flag.
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        // Entries whose link can no longer be read are passed over, as are descriptors that belong
        // to other files.
        if (error || target != root / "work/f") continue;
        int fd = std::stoi(entry.path().filename().string());
        // With this flag the system closes the descriptor when another program is started in the
        // process.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        found = true;
    }
    // Without this the test would pass even if the loop had not met the file at all.
    EXPECT_TRUE(found);
    _lclose(file);
}

} // namespace
