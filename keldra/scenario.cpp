#include "keldra/scenario.h"

#include "keldra/input_file.h"
#include "keldra/link.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace keldra {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    // Holds the first digit of a pair, or -1 between pairs. Blanks are skipped even inside a pair,
    // so "4 1" gives the byte 0x41, while "41 4" leaves a digit over and fails.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        int v = HexValue(c);
        if (v < 0) return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return high < 0;
}

} // namespace

bool ParseScenario(const std::string& text, std::vector<ScenarioPacket>& packets,
                   std::string& error) {
    packets.clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The file is read in binary, so a line may still end in a carriage return, which ParseHex
        // would refuse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            packets.clear();
            return false;
        };
        ScenarioPacket packet;
        std::string rest;
        if (line.compare(start, 5, "SEND ") == 0) {
            rest = line.substr(start + 5);
        } else if (line.compare(start, 3, "ON ") == 0 && line.size() >= start + 6 &&
                   line[start + 5] == ' ') {
            // In "ON tk 746B" the token is at offsets 3 and 4, the blank at 5 and the digits from
            // 6.
            packet.on = line.substr(start + 3, 2);
            rest = line.substr(start + 6);
        } else {
            return fail("a line starts with SEND or ON and a two-character token");
        }
        if (!ParseHex(rest, packet.payload)) return fail("the payload is not hexadecimal pairs");
        if (packet.payload.size() < 2) return fail("a payload starts with a two-character token");
        if (packet.payload.size() > kPayloadMax)
            return fail("a payload of " + std::to_string(packet.payload.size()) +
                        " bytes does not fit a packet");
        packets.push_back(std::move(packet));
    }
    return true;
}

bool LoadScenario(const std::string& path, std::vector<ScenarioPacket>& packets,
                  std::string& error) {
    packets.clear();
    int fd = OpenInputFile(path, kScenarioMaxBytes, error);
    if (fd < 0) return false;
    // Read to the limit and one byte past it: a file that grows after it was looked at is
    // refused as well.
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > kScenarioMaxBytes) {
            error =
                path + ": larger than the limit of " + std::to_string(kScenarioMaxBytes) + " bytes";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    if (!ParseScenario(text, packets, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace keldra
