// The input readers of the dump tools as functions: hex pairs, lines in pieces of any size,
// and the record parsers.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tests/decoder/run_tool.h"
#include "tools/atomdump/streams.h"
#include "tools/dumpcommon/input.h"
#include "tools/linkdump/capture.h"

namespace {

// The plain reading of hex pairs, one character at a time, to hold the fast one against.
int ReferenceHex(const std::string& text, std::vector<BYTE>& out) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (i + 1 >= text.size() || value(c) < 0 || value(text[i + 1]) < 0) return 0;
        out.push_back((BYTE)(value(c) * 16 + value(text[i + 1])));
        i += 2;
    }
    return 1;
}

TEST(DumpParseHex, ReadsPairsAsThePlainReadingDoes) {
    // Every byte value next to digits, so that each lands at every place of a 16-byte word.
    std::mt19937 random(15);
    const std::string alphabet = "0123456789abcdefABCDEF    0123456789ABCDEF";
    for (int round = 0; round < 20000; round++) {
        std::string text;
        int length = (int)(random() % 80);
        for (int i = 0; i < length; i++)
            text += random() % 50 ? alphabet[random() % alphabet.size()] : (char)(random() % 256);
        std::vector<BYTE> fast = {0xAA}, plain;
        std::string error;
        int ok = DumpParseHex(text.data(), text.size(), fast, error);
        ASSERT_EQ(ok, ReferenceHex(text, plain)) << text;
        if (!ok) {
            ASSERT_NE(error, "") << text;
            ASSERT_EQ(fast, std::vector<BYTE>{0xAA}) << "a failed parse appends nothing";
            continue;
        }
        plain.insert(plain.begin(), 0xAA);
        ASSERT_EQ(fast, plain) << text;
    }
}

TEST(DumpParseHex, NamesTheFault) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0123456g", "'g' is not a hexadecimal digit"},
        {"01234567 0", "hexadecimal digits must come in pairs"},
        {"0 1", "hexadecimal digits must come in pairs"},
        {"\x10\x11\x12\x13\x14\x15\x16\x17", "'\x10' is not a hexadecimal digit"},
        {"abcdef0:", "':' is not a hexadecimal digit"},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> out;
        std::string error;
        EXPECT_EQ(DumpParseHex(c.text, strlen(c.text), out, error), 0) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(CaptureParseTextLine, RecordsAndTheirFaults) {
    CaptureRecord record;
    std::string error;
    const char line[] = "  KIND=2051 00AB | 0D  # a comment";
    ASSERT_EQ(CaptureParseTextLine(line, strlen(line), record, error), 1) << error;
    EXPECT_EQ(record.record,
              (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x08, 2, 0, 0x00, 0xAB}));
    EXPECT_TRUE(record.continued);
    EXPECT_EQ(record.continuation, (std::vector<BYTE>{0, 0, 0, 0, 1, 0, 0x0D}));
    EXPECT_EQ(CaptureParseTextLine(" # nothing", 10, record, error), 0);
    EXPECT_EQ(CaptureParseTextLine("IN 00 | 1", 9, record, error), -1);
    EXPECT_EQ(error, "hexadecimal digits must come in pairs");
    // A zero byte in a line is a character like any other, not its end.
    const char nul[] = "IN 00\0 01";
    EXPECT_EQ(CaptureParseTextLine(nul, sizeof nul - 1, record, error), -1);
}

TEST(StreamParseHexLine, OneStreamALineAtMost32767Bytes) {
    std::vector<BYTE> stream;
    std::string error;
    std::string longest(2 * STREAM_MAX, 'e');
    EXPECT_EQ(StreamParseHexLine(longest.data(), longest.size(), stream, error), 1);
    EXPECT_EQ(stream.size(), (size_t)STREAM_MAX);
    longest += "ee";
    EXPECT_EQ(StreamParseHexLine(longest.data(), longest.size(), stream, error), -1);
    EXPECT_EQ(error, "a stream of more than 32767 bytes");
}

// Lines that arrive through a pipe in pieces of every size come out whole.
TEST(DumpInput, LinesFromAPipeInAnyPieces) {
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; i++) {
        lines.push_back(std::string((size_t)(i * 37 % 700), (char)('a' + i % 26)) +
                        (i % 3 ? "\r" : ""));
        text += lines.back() + "\n";
    }
    text += "last without its end";
    lines.push_back("last without its end");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread feeder([&] {
        std::mt19937 random(3);
        for (size_t at = 0; at < text.size();) {
            size_t n = std::min(text.size() - at, (size_t)(random() % 5000 + 1));
            ASSERT_EQ(write(ends[1], text.data() + at, n), (ssize_t)n);
            at += n;
        }
        close(ends[1]);
    });
    int saved = dup(0);
    dup2(ends[0], 0);
    close(ends[0]);
    DumpInput input;
    DumpFault fault;
    ASSERT_EQ(input.Open(nullptr, fault), 1) << fault.message;
    for (size_t i = 0; i < lines.size(); i++) {
        const char* line;
        size_t size;
        ASSERT_EQ(input.NextLine(line, size, fault), 1) << i;
        std::string expected = lines[i];
        if (!expected.empty() && expected.back() == '\r') expected.pop_back();
        ASSERT_EQ(std::string(line, size), expected) << i;
        EXPECT_EQ(input.LineNumber(), (long)i + 1);
    }
    const char* line;
    size_t size;
    EXPECT_EQ(input.NextLine(line, size, fault), 0);
    feeder.join();
    dup2(saved, 0);
    close(saved);
}

} // namespace
