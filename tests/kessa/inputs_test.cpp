// The files kessa's settings name (Scenario=, Replay=, Record=) are outside input: a path too
// long for its setting is refused, never cut; only a regular file of a stated size is read, and
// opened without waiting; a recording of any size is read as it plays.
#include "keldra/pcapng.h"
#include "keldra/scenario.h"
#include "tests/e2e/programs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;

class Inputs : public ::testing::Test {
  protected:
    int Run(const std::string& script, const std::string& profile) {
        place.Profile(profile);
        Process kessa(place, Kessa, "kessa", script);
        int status = kessa.Wait();
        events = kessa.Events();
        errors = kessa.Errors();
        peakKb = kessa.PeakResidentKb();
        return status;
    }
    // The first event when it is kessa's message box, else "".
    std::string Box() const {
        return !events.empty() && events[0].rfind("messagebox", 0) == 0 ? events[0] : "";
    }
    // A path of exactly `length` characters in folders made for it (the file is not made).
    std::string PathOfLength(size_t length) const {
        std::string path = place.Dir();
        while (length - path.size() > 250) {
            path += "/" + std::string(200, 'd');
            std::filesystem::create_directories(path);
        }
        return path + "/" + std::string(length - path.size() - 1, 'f');
    }
    Place place;
    std::vector<std::string> events;
    std::string errors;
    long peakKb = -1;
};

const char* const KessaSection = "[Kessa]\nMonitor=0\n";

std::string Refusal(const std::string& key) {
    return "messagebox \"Kessa\" \"The setting " + key +
           "= in [Kessa] of WIN.INI is longer than 1023 characters; no file is opened for it.\"";
}

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// 1023 characters are taken; 1024 are refused, and the file that the first 1023 of them name
// (what a cut would open) is left alone.
TEST_F(Inputs, APathOneCharacterTooLongForItsSettingIsRefusedNotCut) {
    std::string fits = PathOfLength(1023), tooLong = fits + "x";
    Copy(LONG_SCENARIO, fits);
    ASSERT_EQ(Run("wait 1500\nscreen $DIR/main.pic\n",
                  KessaSection + std::string("Scenario=") + fits + "\n"),
              0)
        << errors;
    EXPECT_EQ(Box(), "");
    EXPECT_TRUE(Has(place.Read("main.pic"), "\"At the end\"")) << place.Read("main.pic");

    for (const char* key : {"Scenario", "Replay"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(
            Run("screen $DIR/none.pic\n", KessaSection + std::string(key) + "=" + tooLong + "\n"),
            0)
            << errors;
        EXPECT_EQ(Box(), Refusal(key) + " -> 1");
        EXPECT_EQ(place.Read("none.pic"), "");
    }
    // A replay of 1023 characters is opened (and refused for what it holds).
    ASSERT_EQ(Run("", KessaSection + std::string("Replay=") + fits + "\n"), 0) << errors;
    EXPECT_TRUE(Has(Box(), "The recording " + fits + ": not a pcapng capture")) << Box();

    std::ofstream(fits) << "precious";
    ASSERT_EQ(Run("wait 500\nscreen $DIR/main.pic\n",
                  KessaSection + std::string("Record=") + tooLong + "\n"),
              0)
        << errors;
    EXPECT_TRUE(Has(place.Read("main.pic"),
                    "Recording not started: The setting Record= in [Kessa] of WIN.INI"))
        << place.Read("main.pic");
    std::ifstream kept(fits);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()),
              "precious");
    ASSERT_EQ(Run("wait 500\n", KessaSection + std::string("Record=") + fits + "\n"), 0) << errors;
    std::ifstream recorded(fits, std::ios::binary);
    char magic[4] = {};
    recorded.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("\x0A\x0D\x0D\x0A", 4));
}

// A number setting too long for its buffer (62 characters) is none, not the number its first
// characters make: the default holds.
TEST_F(Inputs, ANumberSettingTooLongForItsBufferIsTakenAsNone) {
    for (size_t zeros : {62u, 63u}) {
        SCOPED_TRACE(zeros);
        ASSERT_EQ(Run("wait 300\nscreen $DIR/main.pic\n",
                      "[Kessa]\nMonitor=" + std::string(zeros, '0') + "\n"),
                  0)
            << errors;
        std::string text = WindowText(place.Read("main.pic"), KessaWindow);
        EXPECT_TRUE(HasLine(text, zeros == 62 ? " vexlo: off" : " vexlo: not running")) << text;
    }
}

// File > Record...: a name chosen in the dialog that does not fit is said, not cut.
TEST_F(Inputs, ARecordingNameChosenOneCharacterTooLongIsSaid) {
    std::string fits = PathOfLength(1023 - 7) + ".pcapng",
                tooLong = PathOfLength(1024 - 7) + ".pcapng";
    ASSERT_EQ(fits.size(), 1023u);
    for (const std::string& path : {tooLong, fits}) {
        SCOPED_TRACE(path.size());
        ASSERT_EQ(Run("wait 300\nmenu 206\nsave " + path + "\nwait 500\nscreen $DIR/main.pic\n",
                      KessaSection),
                  0)
            << errors;
        std::string text = WindowText(place.Read("main.pic"), KessaWindow);
        bool refused = path.size() > 1023;
        EXPECT_EQ(Has(text, " Recording not started: the chosen name is longer than 1023 "
                            "characters"),
                  refused)
            << text;
        EXPECT_EQ(std::filesystem::exists(path), !refused);
    }
}

// Only a regular file is read, and a scenario only up to its limit; anything else is refused
// in the message box with the reason, at once (a named pipe with no writer never blocks).
TEST_F(Inputs, OnlyARegularFileOfAtMostTheLimitIsRead) {
    std::string pipe = place.Path("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string big = place.Path("big.scenario");
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)keldra::kScenarioMaxBytes + 1), 0);
    close(fd);
    struct Case {
        const char* key;
        std::string path, box;
    } cases[] = {
        {"Scenario", "/dev/zero", "The scenario /dev/zero: a device, not a regular file"},
        {"Scenario", place.Dir(), "The scenario " + place.Dir() + ": a folder, not a regular file"},
        {"Scenario", pipe, "The scenario " + pipe + ": a named pipe, not a regular file"},
        {"Replay", pipe, "The recording " + pipe + ": a named pipe, not a regular file"},
        {"Replay", "/dev/zero", "The recording /dev/zero: a device, not a regular file"},
        {"Scenario", big,
         "The scenario " + big + ": 16777217 bytes, larger than the limit of 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string("=") + c.path);
        ASSERT_EQ(Run("", KessaSection + std::string(c.key) + "=" + c.path + "\n"), 0) << errors;
        EXPECT_EQ(Box(), "messagebox \"Kessa\" \"" + c.box + "\" -> 1");
    }
    // A scenario of exactly the limit is read (comments alone: the session plays nothing).
    {
        std::ofstream out(big, std::ios::binary | std::ios::trunc);
        std::string line = "#" + std::string(1022, '-') + "\n";
        for (size_t i = 0; i < keldra::kScenarioMaxBytes / line.size(); i++)
            out << line;
    }
    ASSERT_EQ(std::filesystem::file_size(big), keldra::kScenarioMaxBytes);
    ASSERT_EQ(Run("screen $DIR/main.pic\n", KessaSection + std::string("Scenario=") + big + "\n"),
              0)
        << errors;
    EXPECT_EQ(Box(), "");
    EXPECT_TRUE(Has(place.Read("main.pic"), KessaWindow)) << place.Read("main.pic");
}

// A recording's bytes: the file's head, and one packet that went out (no data for a replay).
void RecordingPieces(const std::string& path, std::string& head, std::string& packet) {
    std::string error;
    {
        keldra::PcapngWriter writer;
        ASSERT_TRUE(writer.Open(path, "test", error)) << error;
    }
    std::ifstream in(path, std::ios::binary);
    head.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    {
        keldra::PcapngWriter writer;
        ASSERT_TRUE(writer.Open(path, "test", error)) << error;
        keldra::RecordedPacket p;
        p.direction = keldra::PacketDirection::Outbound;
        p.bytes.assign(4000, 0x41);
        ASSERT_TRUE(writer.Write(p, error)) << error;
    }
    std::ifstream again(path, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    packet = whole.substr(head.size());
}

// A replay of 150 MB and more takes no more memory than one of a few packets: it is read a block at
// a time, and refused once read through for holding no data that came in.
TEST_F(Inputs, AHugeReplayIsReadAsAStreamInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory aside: peak memory tells nothing";
#endif
    std::string head, packet;
    RecordingPieces(place.Path("one.pcapng"), head, packet);
    auto write = [&](const std::string& path, size_t packets) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << head;
        std::string chunk;
        for (int i = 0; i < 256; i++)
            chunk += packet;
        for (size_t i = 0; i < packets; i += 256)
            out << chunk;
    };
    write(place.Path("small.pcapng"), 256);
    write(place.Path("huge.pcapng"), 40000);
    ASSERT_GT(std::filesystem::file_size(place.Path("huge.pcapng")), 150u << 20);
    long peak[2];
    const char* names[2] = {"small.pcapng", "huge.pcapng"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(Run("", KessaSection + std::string("Replay=$DIR/") + names[i] + "\n"), 0)
            << errors;
        EXPECT_EQ(Box(), "messagebox \"Kessa\" \"The recording " + place.Path(names[i]) +
                             ": the recording holds no data that came in\" -> 1");
        peak[i] = peakKb;
    }
    EXPECT_LT(peak[1] - peak[0], 16 * 1024) << peak[0] << " KB for the small file";
}

} // namespace
