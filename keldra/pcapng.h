// Link packets in a pcapng file, the format packet tools read: one section, one interface of
// link type 147 (the first of the user range) whose name says what it carries, one Enhanced
// Packet Block per packet with a microsecond timestamp and the direction in epb_flags.
//
// The writer puts each block down with one write and cuts a block that did not go down whole,
// so a recording that stops at any point (a kill, a full disk) is readable to its last block.
// The reader takes any byte order, more than one section or interface, skips blocks it does not
// know, and holds one block at a time, never more than kPcapngBlockMax bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace keldra {

constexpr uint16_t kPcapngLinkType = 147;
constexpr size_t kPcapngBlockMax = 1 << 20;
extern const char kPcapngInterfaceName[];

enum class PacketDirection : uint8_t { Unknown = 0, Inbound = 1, Outbound = 2 };

struct RecordedPacket {
    uint64_t micros = 0; // since 1970, UTC
    PacketDirection direction = PacketDirection::Unknown;
    std::vector<uint8_t> bytes;
};

// True when the first bytes are a pcapng section header's block type.
bool LooksLikePcapng(const uint8_t* bytes, size_t count);

class PcapngWriter {
  public:
    PcapngWriter() = default;
    ~PcapngWriter() { Close(); }
    PcapngWriter(const PcapngWriter&) = delete;
    PcapngWriter& operator=(const PcapngWriter&) = delete;

    // Creates (or empties) the file and writes the section and interface. The application
    // name goes into the section header.
    bool Open(const std::string& path, const std::string& application, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }
    // One packet. False, with the reason, when it could not be written whole (the file then
    // ends with the last block that was), or when the file no longer ends with the last block
    // written (another program cut or wrote it).
    bool Write(const RecordedPacket& packet, std::string& error);
    void Close();

  private:
    bool Put(const std::vector<uint8_t>& block, std::string& error);
    int fd_ = -1;
    uint64_t written_ = 0; // bytes of whole blocks in the file
};

// Reads the packets of a pcapng file from a source of bytes: `read` fills up to `max` bytes
// and gives their count, 0 at the end, or -1 on an error (with errno set).
class PcapngReader {
  public:
    using Source = std::function<long(uint8_t* into, size_t max)>;
    explicit PcapngReader(Source read) : read_(std::move(read)) {}

    enum class Result { Packet, End, Error };
    // The next packet of link type 147. End: the file ended after a whole block; when it ended
    // inside one, Truncated() tells how many bytes were left over. Error: `error` says what is
    // wrong and where; nothing more is read.
    Result Next(RecordedPacket& packet, std::string& error);
    size_t Truncated() const { return truncated_; }
    uint64_t BlockOffset() const { return blockAt_; } // of the block last read

  private:
    struct Interface {
        uint16_t linkType = 0;
        uint64_t unitsPerSecond = 1000000;
    };
    // Fills `count` bytes; false at the end (truncated_ set when some were read) or an error.
    bool Fill(uint8_t* into, size_t count, bool& failed, std::string& error);
    uint32_t U32(const uint8_t* p) const;
    uint16_t U16(const uint8_t* p) const;
    bool Section(const std::vector<uint8_t>& body, std::string& error);
    bool NewInterface(const std::vector<uint8_t>& body, std::string& error);
    Result Packet(const std::vector<uint8_t>& body, bool enhanced, RecordedPacket& packet,
                  std::string& error);

    Source read_;
    bool swapped_ = false;
    bool inSection_ = false;
    std::vector<Interface> interfaces_;
    uint64_t offset_ = 0, blockAt_ = 0;
    size_t truncated_ = 0;
};

// A source that reads a descriptor from where it stands, in pieces of 64 KB.
PcapngReader::Source ReadFrom(int fd);

// The packets of a file by path, as above; `error` names the file. Only a regular file is read,
// opened without waiting.
bool ReadPcapngFile(const std::string& path, const std::function<void(RecordedPacket&)>& each,
                    std::string& error, size_t* truncated = nullptr);

} // namespace keldra
