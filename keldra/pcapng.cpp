#include "keldra/pcapng.h"

#include "keldra/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace keldra {

const char kPcapngInterfaceName[] = "keldra-link";

namespace {

// The bytes 0A 0D 0D 0A read the same in both directions, so a section header is recognised before
// its byte order is known.
constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptEnd = 0;
constexpr uint16_t kOptShbUserAppl = 4;
constexpr uint16_t kOptIfName = 2;
constexpr uint16_t kOptIfDescription = 3;
constexpr uint16_t kOptIfTsresol = 9;
// Option codes count per block type, which is why this 2 does not clash with kOptIfName.
constexpr uint16_t kOptEpbFlags = 2;

const char kInterfaceDescription[] =
    "keldra link protocol packets (start, CRC, length, TX, RX, type, payload, end), as the "
    "client's engine sent and received them";

// Blocks are written little-endian.
struct Block {
    std::vector<uint8_t> bytes;
    explicit Block(uint32_t type) {
        U32(type);
        U32(0); // total length, set by Finish
    }
    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    // Padding goes by the size of the whole block, which works because what stands before the data
    // is a multiple of 4. 5 bytes of data get 3 zeros; an option's stated length leaves them out.
    void Raw(const void* data, size_t count) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count);
        while (bytes.size() % 4)
            bytes.push_back(0);
    }
    void Option(uint16_t code, const void* value, size_t count) {
        U16(code);
        U16(static_cast<uint16_t>(count));
        Raw(value, count);
    }
    void Text(uint16_t code, const std::string& text) { Option(code, text.data(), text.size()); }
    // To be called once and last, as it appends. The total counts both length fields: a packet of
    // 5 bytes gives 8 for the head, 20 fixed, 8 padded data, 8 for the flags option, 4 for the end
    // option and 4 for the trailing length, so 52.
    const std::vector<uint8_t>& Finish() {
        U16(kOptEnd);
        U16(0);
        uint32_t total = static_cast<uint32_t>(bytes.size() + 4);
        U32(total);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<uint8_t>(total >> (8 * i));
        return bytes;
    }
};

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

bool LooksLikePcapng(const uint8_t* bytes, size_t count) {
    return count >= 4 && bytes[0] == 0x0A && bytes[1] == 0x0D && bytes[2] == 0x0D &&
           bytes[3] == 0x0A;
}

// ---- Writing.

bool PcapngWriter::Open(const std::string& path, const std::string& application,
                        std::string& error) {
    Close();
    // O_NOFOLLOW on the last part only would still refuse a link the person chose on purpose;
    // the path is theirs, as a save dialog's is.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) {
        error = path + ": " + Reason(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        Close();
        return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    written_ = 0;

    Block section(kSectionHeader);
    section.U32(kByteOrderMagic);
    section.U16(1); // version 1.0
    section.U16(0);
    section.U32(0xFFFFFFFF); // section length not given
    section.U32(0xFFFFFFFF);
    section.Text(kOptShbUserAppl, application);

    Block interface(kInterfaceBlock);
    interface.U16(kPcapngLinkType);
    interface.U16(0);
    interface.U32(0); // no snap length: packets are whole
    interface.Text(kOptIfName, kPcapngInterfaceName);
    interface.Text(kOptIfDescription, kInterfaceDescription);
    const uint8_t micro = 6;
    interface.Option(kOptIfTsresol, &micro, 1);

    std::vector<uint8_t> head = section.Finish();
    const std::vector<uint8_t>& second = interface.Finish();
    head.insert(head.end(), second.begin(), second.end());
    if (!Put(head, error)) {
        error = path + ": " + error;
        Close();
        return false;
    }
    return true;
}

bool PcapngWriter::Write(const RecordedPacket& packet, std::string& error) {
    if (fd_ < 0) {
        error = "no recording is open";
        return false;
    }
    Block block(kEnhancedPacket);
    block.U32(0); // the one interface
    block.U32(static_cast<uint32_t>(packet.micros >> 32));
    block.U32(static_cast<uint32_t>(packet.micros));
    block.U32(static_cast<uint32_t>(packet.bytes.size()));
    block.U32(static_cast<uint32_t>(packet.bytes.size()));
    block.Raw(packet.bytes.data(), packet.bytes.size());
    uint32_t flags = static_cast<uint32_t>(packet.direction) & 3;
    uint8_t value[4] = {static_cast<uint8_t>(flags), 0, 0, 0};
    block.Option(kOptEpbFlags, value, 4);
    return Put(block.Finish(), error);
}

bool PcapngWriter::Put(const std::vector<uint8_t>& block, std::string& error) {
    // The file must still end where the last block did: another program that cut or wrote it
    // has made it something else, and blocks written on would be no capture.
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        error = Reason(errno);
        return false;
    }
    if (st.st_nlink == 0 || static_cast<uint64_t>(st.st_size) != written_) {
        error = st.st_nlink == 0
                    ? "another program removed the file"
                    : "another program changed the file (" + std::to_string(st.st_size) +
                          " bytes, not " + std::to_string(written_) + ")";
        return false;
    }
    off_t before = static_cast<off_t>(written_);
    if (::lseek(fd_, before, SEEK_SET) != before) {
        error = Reason(errno);
        return false;
    }
    size_t done = 0;
    while (done < block.size()) {
        ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? Reason(errno) : "nothing written";
            // A block that went down in part would make the rest of the file unreadable.
            if (::ftruncate(fd_, before) != 0)
                error += " (and the part written could not be cut away)";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    written_ += block.size();
    return true;
}

// May be called again or with nothing open. The format has no trailer, so the file is complete
// after its last block.
void PcapngWriter::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- Reading.

uint32_t PcapngReader::U32(const uint8_t* p) const {
    // swapped_ means the file is big-endian, whatever the host is, since the value is put together
    // byte by byte.
    if (swapped_) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint16_t PcapngReader::U16(const uint8_t* p) const {
    return swapped_ ? static_cast<uint16_t>(p[0] << 8 | p[1])
                    : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// Loops because a read may give fewer bytes than asked. False has two meanings: a read error when
// failed is set, otherwise the input's end. At an end the partial piece is added to truncated_: 3
// bytes where a head of 8 was due add 3, none at all add nothing.
bool PcapngReader::Fill(uint8_t* into, size_t count, bool& failed, std::string& error) {
    size_t got = 0;
    while (got < count) {
        long n = read_(into + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            error = Reason(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    offset_ += got;
    if (got == count) return true;
    truncated_ += got;
    return false;
}

// Goes through blocks until one holds a packet or the input ends; sections and interfaces are
// taken in on the way. packet has meaning only when Result::Packet is returned.
PcapngReader::Result PcapngReader::Next(RecordedPacket& packet, std::string& error) {
    for (;;) {
        blockAt_ = offset_;
        uint8_t head[8];
        bool failed = false;
        auto at = [&] { return " (block at byte " + std::to_string(blockAt_) + ")"; };
        if (!Fill(head, 8, failed, error)) {
            if (failed) return Result::Error;
            if (!inSection_) {
                error = "not a pcapng capture: too short for a section header";
                return Result::Error;
            }
            return Result::End;
        }
        bool isSection = head[0] == 0x0A && head[1] == 0x0D && head[2] == 0x0D && head[3] == 0x0A;
        std::vector<uint8_t> body;
        if (isSection) {
            uint8_t magic[4];
            // The length cannot be read before the byte order is known, so the magic is fetched
            // first.
            if (!Fill(magic, 4, failed, error)) {
                truncated_ += 8;
                return failed ? Result::Error : Result::End;
            }
            if (magic[0] == 0x4D && magic[1] == 0x3C && magic[2] == 0x2B && magic[3] == 0x1A)
                swapped_ = false;
            else if (magic[0] == 0x1A && magic[1] == 0x2B && magic[2] == 0x3C && magic[3] == 0x4D)
                swapped_ = true;
            else {
                error = "a section header without the byte-order magic" + at();
                return Result::Error;
            }
            body.assign(magic, magic + 4);
        } else if (!inSection_) {
            error = "not a pcapng capture: it does not start with a section header";
            return Result::Error;
        }
        uint32_t type = U32(head), total = U32(head + 4);
        // 12 is the head plus the trailing length; a section adds the 4 bytes of magic already
        // read, so 16. The limits keep the sizes below from wrapping and bound what is allocated.
        if (total < 12 + body.size() || total % 4 != 0 || total > kPcapngBlockMax) {
            error = "a block of length " + std::to_string(total) + at();
            return Result::Error;
        }
        size_t already = body.size();
        // Still includes the trailing length: a block of 52 leaves 44 bytes here and 40 after the
        // check.
        body.resize(total - 8);
        if (!Fill(body.data() + already, body.size() - already, failed, error)) {
            if (failed) return Result::Error;
            // Fill counted the bytes it got; head and magic are added so that truncated_ covers
            // the whole unfinished block. That is an end and not an error, so packets read before
            // it stand.
            truncated_ += 8 + already;
            return Result::End;
        }
        if (U32(body.data() + body.size() - 4) != total) {
            error = "a block whose two lengths differ" + at();
            return Result::Error;
        }
        body.resize(body.size() - 4); // the trailing length

        if (isSection) {
            if (!Section(body, error)) return Result::Error;
            continue;
        }
        if (type == kInterfaceBlock) {
            if (!NewInterface(body, error)) {
                error += at();
                return Result::Error;
            }
            continue;
        }
        if (type == kEnhancedPacket || type == kSimplePacket) {
            Result r = Packet(body, type == kEnhancedPacket, packet, error);
            if (r == Result::Error) error += at();
            return r;
        }
        // Name resolution, statistics, custom blocks: nothing of ours.
    }
}

bool PcapngReader::Section(const std::vector<uint8_t>& body, std::string& error) {
    if (body.size() < 16) {
        error = "a section header too short for its fields";
        return false;
    }
    if (U16(body.data() + 4) != 1) {
        error = "a section of pcapng version " + std::to_string(U16(body.data() + 4)) +
                " (only version 1 is known)";
        return false;
    }
    inSection_ = true;
    interfaces_.clear(); // a new section numbers its interfaces afresh
    return true;
}

bool PcapngReader::NewInterface(const std::vector<uint8_t>& body, std::string& error) {
    if (body.size() < 8) {
        error = "an interface block too short for its fields";
        return false;
    }
    Interface interface;
    interface.linkType = U16(body.data());
    size_t at = 8;
    while (at + 4 <= body.size()) {
        uint16_t code = U16(body.data() + at), length = U16(body.data() + at + 2);
        at += 4;
        if (code == kOptEnd) break;
        if (length > body.size() - at) {
            error = "an interface option runs past its block";
            return false;
        }
        // Top bit set means a power of 2, clear a power of 10: 6 gives 1000000 units per second,
        // 0x8A gives 1024. The limits keep units within 64 bits and above zero, as Packet divides
        // by it.
        if (code == kOptIfTsresol && length >= 1) {
            uint8_t v = body[at];
            uint8_t exponent = v & 0x7F;
            if ((v & 0x80) ? exponent > 63 : exponent > 18) {
                error = "an interface with a timestamp resolution out of range";
                return false;
            }
            uint64_t units = 1;
            for (int i = 0; i < exponent; ++i)
                units = (v & 0x80) ? units * 2 : units * 10;
            interface.unitsPerSecond = units;
        }
        // Values are padded to 4 bytes: length 1 advances 4, length 5 advances 8.
        at += (length + 3u) & ~3u;
    }
    if (interfaces_.size() >= 4096) {
        error = "more than 4096 interfaces in one section";
        return false;
    }
    interfaces_.push_back(interface);
    return true;
}

PcapngReader::Result PcapngReader::Packet(const std::vector<uint8_t>& body, bool enhanced,
                                          RecordedPacket& packet, std::string& error) {
    // Enhanced: interface, two halves of the time, captured and original length, data, options.
    // Simple: original length, then the data of the first interface (as much as the block holds).
    size_t fixed = enhanced ? 20 : 4;
    if (body.size() < fixed) {
        error = "a packet block too short for its fields";
        return Result::Error;
    }
    uint32_t interfaceId = enhanced ? U32(body.data()) : 0;
    if (interfaceId >= interfaces_.size()) {
        error = "a packet of interface " + std::to_string(interfaceId) + ", which is not described";
        return Result::Error;
    }
    const Interface& interface = interfaces_[interfaceId];
    if (interface.linkType != kPcapngLinkType) {
        error = "a packet of link type " + std::to_string(interface.linkType) + ", not " +
                std::to_string(kPcapngLinkType) + " (" + kPcapngInterfaceName + ")";
        return Result::Error;
    }
    size_t captured = enhanced ? U32(body.data() + 12) : U32(body.data());
    // A simple block states the original length, which may exceed what was stored, so it is capped
    // here. For an enhanced block the same excess is an error.
    if (!enhanced && captured > body.size() - fixed) captured = body.size() - fixed;
    if (captured > body.size() - fixed) {
        error = "a packet longer than its block";
        return Result::Error;
    }
    packet.bytes.assign(body.begin() + static_cast<long>(fixed),
                        body.begin() + static_cast<long>(fixed + captured));
    packet.direction = PacketDirection::Unknown;
    packet.micros = 0;
    if (!enhanced) return Result::Packet;

    uint64_t stamp = uint64_t(U32(body.data() + 4)) << 32 | U32(body.data() + 8);
    uint64_t units = interface.unitsPerSecond;
    // 128 bits, as stamp times a million can pass 64. With 1000000000 units per second, a stamp of
    // 1500000000 becomes 1500000; a remainder is dropped.
    packet.micros = static_cast<uint64_t>(static_cast<unsigned __int128>(stamp) * 1000000 / units);
    // Options start behind the padded data: 5 bytes captured put them at 20 + 8 = 28.
    size_t at = fixed + ((captured + 3) & ~size_t(3));
    while (at + 4 <= body.size()) {
        uint16_t code = U16(body.data() + at), length = U16(body.data() + at + 2);
        at += 4;
        if (code == kOptEnd) break;
        if (length > body.size() - at) {
            error = "a packet option runs past its block";
            return Result::Error;
        }
        if (code == kOptEpbFlags && length >= 4)
            packet.direction = static_cast<PacketDirection>(U32(body.data() + at) & 3);
        at += (length + 3u) & ~3u;
    }
    if (static_cast<uint8_t>(packet.direction) == 3) packet.direction = PacketDirection::Unknown;
    return Result::Packet;
}

bool ReadPcapngFile(const std::string& path, const std::function<void(RecordedPacket&)>& each,
                    std::string& error, size_t* truncated) {
    int fd = OpenInputFile(path, UINT64_MAX, error);
    if (fd < 0) return false;
    PcapngReader reader(ReadFrom(fd));
    RecordedPacket packet;
    PcapngReader::Result r;
    while ((r = reader.Next(packet, error)) == PcapngReader::Result::Packet)
        each(packet);
    ::close(fd);
    if (truncated) *truncated = reader.Truncated();
    if (r == PcapngReader::Result::Error) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

PcapngReader::Source ReadFrom(int fd) {
    // Read in large pieces: a block is asked for in two small ones.
    struct Buffered {
        int fd;
        std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 1024);
        size_t at = 0, end = 0;
    };
    auto held = std::make_shared<Buffered>(Buffered{fd});
    return [held](uint8_t* into, size_t max) -> long {
        Buffered& b = *held;
        if (b.at == b.end) {
            ssize_t n = ::read(b.fd, b.bytes.data(), b.bytes.size());
            if (n <= 0) return static_cast<long>(n);
            b.at = 0;
            b.end = static_cast<size_t>(n);
        }
        size_t n = std::min(max, b.end - b.at);
        std::memcpy(into, b.bytes.data() + b.at, n);
        b.at += n;
        return static_cast<long>(n);
    };
}

} // namespace keldra
