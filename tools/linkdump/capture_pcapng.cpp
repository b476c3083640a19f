// pcapng captures: the packets that kessa recorded, as the records of the circular dump.
#include <cerrno>
#include <cstring>

#include "circdump/circdump.h"
#include "keldra/pcapng.h"
#include "tools/linkdump/capture.h"

// Turns the packets of a pcapng capture into records laid out as the circular dump takes them. The
// parser pulls its bytes from the DumpInput through a callback, and a read fault is parked beside
// it, because the callback itself can only answer -1. Next prefers that parked fault to the
// parser's own error text, and fills the caller's record only once the packet has passed the
// checks.
struct PcapngCaptureReader::Impl {
    DumpInput& input;
    DumpFault readFault; // why the input could not be read, when that stopped the reader
    keldra::PcapngReader reader;
    explicit Impl(DumpInput& in)
        : input(in), reader([this](uint8_t* into, size_t max) -> long {
              size_t got = 0;
              if (!input.Read(into, max, got, readFault)) {
                  errno = EIO;
                  return -1;
              }
              return (long)got;
          }) {}
};

PcapngCaptureReader::PcapngCaptureReader(DumpInput& input) : impl_(new Impl(input)) {}
// Defined here, where Impl is complete, since unique_ptr needs the whole type to delete it.
PcapngCaptureReader::~PcapngCaptureReader() = default;

size_t PcapngCaptureReader::Truncated() const {
    return impl_->reader.Truncated();
}

int PcapngCaptureReader::Next(CaptureRecord& record, uint64_t& micros, DumpFault& fault) {
    keldra::RecordedPacket packet;
    std::string error;
    switch (impl_->reader.Next(packet, error)) {
    case keldra::PcapngReader::Result::End:
        return 0;
    case keldra::PcapngReader::Result::Error:
        // A nonzero status marks a failed read, which keeps its own exit status; other errors are
        // a malformed file.
        if (impl_->readFault.status != 0)
            fault = impl_->readFault;
        else
            fault = {2, impl_->input.Name() + ": " + error};
        return -1;
    case keldra::PcapngReader::Result::Packet:
        break;
    }
    std::string where =
        impl_->input.Name() + ": the packet at byte " + std::to_string(impl_->reader.BlockOffset());
    if (packet.direction == keldra::PacketDirection::Unknown) {
        fault = {2, where + " has no direction (inbound or outbound)"};
        return -1;
    }
    if (packet.bytes.size() > CAPTURE_PIECE_MAX) {
        fault = {2, where + " is longer than 65535 bytes"};
        return -1;
    }
    size_t count = packet.bytes.size();
    WORD kind = packet.direction == keldra::PacketDirection::Inbound ? CIRC_KIND_IN : CIRC_KIND_OUT;
    record.record.assign(CAPTURE_RECORD_HEADER, 0);
    record.record[8] = (BYTE)(kind & 0xFF);
    record.record[9] = (BYTE)(kind >> 8);
    // Low byte first: a count of 300 (0x012C) is stored as 2C 01.
    record.record[10] = (BYTE)(count & 0xFF);
    record.record[11] = (BYTE)(count >> 8);
    record.record.insert(record.record.end(), packet.bytes.begin(), packet.bytes.end());
    record.continuation.clear();
    record.continued = false;
    micros = packet.micros;
    return 1;
}

int CaptureIsPcapng(DumpInput& input, bool& pcapng, DumpFault& fault) {
    BYTE first[4];
    size_t got = 0;
    if (!input.Peek(first, sizeof first, got, fault)) return 0;
    // A short input gives fewer than four bytes, so got is passed rather than the array size.
    pcapng = keldra::LooksLikePcapng(first, got);
    return 1;
}
