// The pcapng reader (kessa's replay, linkdump's captures) on any bytes, handed over in reads of
// a size the first byte picks. It ends (a packet at a time, never more than a block held), every
// packet it gives is of our link type and within a block, an error says what is wrong, and the
// packets it read, written again by the writer, read back the same.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/common/fuzz_files.h"
#include "fuzz/common/fuzz_require.h"
#include "keldra/pcapng.h"

namespace {

std::string CopyPath;

bool Same(const keldra::RecordedPacket& a, const keldra::RecordedPacket& b) {
    return a.micros == b.micros && a.direction == b.direction && a.bytes == b.bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CopyPath = FuzzFolder() + "/copy.pcapng";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = 1 + data[0] % 61;
    const uint8_t* bytes = data + 1;
    size_t left = size - 1, total = left;
    keldra::PcapngReader reader([&](uint8_t* into, size_t max) -> long {
        size_t n = std::min({piece, max, left});
        std::memcpy(into, bytes, n);
        bytes += n;
        left -= n;
        return (long)n;
    });
    std::vector<keldra::RecordedPacket> packets;
    std::string error;
    keldra::PcapngReader::Result result;
    for (;;) {
        keldra::RecordedPacket packet;
        result = reader.Next(packet, error);
        if (result != keldra::PcapngReader::Result::Packet) break;
        // Every packet takes a block of its own, of at least 32 bytes.
        FUZZ_REQUIRE(packets.size() < total / 32 + 1);
        FUZZ_REQUIRE(packet.bytes.size() <= keldra::kPcapngBlockMax);
        packets.push_back(std::move(packet));
    }
    if (result == keldra::PcapngReader::Result::Error) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    FUZZ_REQUIRE(reader.Truncated() <= total);

    keldra::PcapngWriter writer;
    FUZZ_REQUIRE(writer.Open(CopyPath, "fuzz", error));
    for (const keldra::RecordedPacket& p : packets)
        FUZZ_REQUIRE(writer.Write(p, error));
    writer.Close();
    size_t at = 0;
    size_t truncated = 0;
    FUZZ_REQUIRE(keldra::ReadPcapngFile(
        CopyPath,
        [&](keldra::RecordedPacket& p) {
            FUZZ_REQUIRE(at < packets.size() && Same(p, packets[at]));
            ++at;
        },
        error, &truncated));
    FUZZ_REQUIRE(at == packets.size() && truncated == 0);
    return 0;
}
