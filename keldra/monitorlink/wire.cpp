// Frames of the monitor link: building them and checking them.
#include "keldra/monitorlink/wire.h"

#include <algorithm>
#include <cstring>

namespace keldra::monitorlink {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'L', 'D', 'R'};
constexpr size_t kHelloBody = 12;
constexpr size_t kTicketBytes = 4;
// The ticket's 4 bytes and the 136-byte record. Offsets in a record count from the body's start,
// so the lowest valid one is 140.
constexpr size_t kAtomData = kTicketBytes + ATOM_RECORD_BYTES; // first byte of the data area
constexpr size_t kDumpHead = 8;                                // dump id, record bytes

bool KnownType(uint16_t type) {
    return type >= (uint16_t)FrameType::Hello && type <= (uint16_t)FrameType::AtomBatch;
}

// A text, or data, at [offset, offset + count) of the body's data area.
bool InDataArea(size_t size, uint32_t offset, size_t count) {
    // offset <= size is settled first, so the unsigned subtraction cannot wrap. An offset equal to
    // size passes with count 0, as for empty data at a body's end.
    return offset >= kAtomData && offset <= size && count <= size - offset;
}

void Append(std::vector<uint8_t>& out, const void* bytes, size_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), from, from + count);
}

} // namespace

uint16_t Get16(const uint8_t* at) {
    return (uint16_t)(at[0] | at[1] << 8);
}
uint32_t Get32(const uint8_t* at) {
    // Cast before shifting: a byte of 0x80 or more, promoted to int and shifted by 24, would reach
    // the sign bit.
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}
void Put16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = (uint8_t)(value >> (8 * i));
}

// ---- FrameReader.

// Every header that has come is checked as it comes, not only the next one to be handed out:
// a bad one behind good frames of the same read makes the stream malformed at once.
void FrameReader::Check() {
    while (!malformed_ && next_ + kHeaderBytes <= buffer_.size()) {
        const uint8_t* header = buffer_.data() + next_;
        if (Get32(header) > kMaxBody || !KnownType(Get16(header + 4)) || Get16(header + 6) != 0)
            malformed_ = true;
        else
            next_ += kHeaderBytes + Get32(header);
    }
}

bool FrameReader::Feed(const uint8_t* bytes, size_t count) {
    if (malformed_) return false;
    // What was handed out goes once it is the bigger part of the buffer.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + (std::ptrdiff_t)start_);
        next_ -= start_;
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    Check();
    return !malformed_;
}

bool FrameReader::Next(Frame& frame) {
    if (malformed_ || Buffered() < kHeaderBytes) return false;
    const uint8_t* header = buffer_.data() + start_;
    size_t length = Get32(header);
    if (Buffered() < kHeaderBytes + length) return false;
    frame.type = (FrameType)Get16(header + 4);
    frame.body.assign(header + kHeaderBytes, header + kHeaderBytes + length);
    start_ += kHeaderBytes + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        next_ -= start_;
        start_ = 0;
    }
    return true;
}

// ---- Building.

void AppendFrame(std::vector<uint8_t>& out, FrameType type, const uint8_t* body, size_t count) {
    uint8_t header[kHeaderBytes];
    // count is not limited here; the builders keep within kMaxBody, as a longer body would make
    // the receiving FrameReader malformed for good.
    Put32(header, (uint32_t)count);
    Put16(header + 4, (uint16_t)type);
    Put16(header + 6, 0);
    Append(out, header, sizeof header);
    if (count) Append(out, body, count);
}

void AppendHello(std::vector<uint8_t>& out, Role role, uint32_t process) {
    uint8_t body[kHelloBody];
    std::memcpy(body, kMagic, 4);
    Put16(body + 4, kVersion);
    Put16(body + 6, (uint16_t)role);
    Put32(body + 8, process);
    AppendFrame(out, FrameType::Hello, body, sizeof body);
}

void AppendWord(std::vector<uint8_t>& out, FrameType type, uint32_t value) {
    uint8_t body[4];
    Put32(body, value);
    AppendFrame(out, type, body, sizeof body);
}

void AppendNeeds(std::vector<uint8_t>& out, const Needs& needs) {
    uint8_t body[kNeedsBody] = {};
    Put16(body, needs.trace);
    Put16(body + 2, needs.singleStep);
    Put16(body + 4, needs.stopOpen);
    Put16(body + 6, needs.pairsUnused);
    for (int i = 0; i < 16; ++i)
        Put32(body + 8 + 4 * i, needs.pairs[i]);
    for (int i = 0; i < 2 * MONITOR_PLACE_COUNT; ++i)
        Put32(body + 8 + 16 * 4 + 4 * i, needs.places[i]);
    AppendFrame(out, FrameType::Needs, body, sizeof body);
}

void AppendAtomBody(std::vector<uint8_t>& out, uint32_t ticket, const AtomRecord& record,
                    bool argumentZero) {
    size_t count = std::min<size_t>(record.registerCount, ATOM_REGISTER_COUNT);
    size_t argument =
        record.argument && record.argumentLength > 0 ? (size_t)record.argumentLength : 0;
    size_t text[ATOM_REGISTER_COUNT] = {}, data[ATOM_REGISTER_COUNT] = {};
    size_t total = kAtomData + argument + (argumentZero ? 1 : 0);
    for (size_t r = 0; r < count; ++r) {
        text[r] = record.registerText[r] ? std::strlen(record.registerText[r]) : 0;
        data[r] = record.registerData[r] ? record.registerDataLength[r] : 0;
        total += text[r] + 1 + data[r];
    }
    // Over the limit: data first, then texts, from the last register back.
    for (size_t* cut : {data, text})
        for (size_t r = count; r-- > 0 && total > kMaxBody;) {
            size_t less = std::min(cut[r], total - kMaxBody);
            cut[r] -= less;
            total -= less;
        }

    // Offsets count from the body's start; the record is written through it, since out may
    // move as it grows.
    const size_t start = out.size();
    // Room for the whole body at once; more than that when out grows by many bodies (a batch),
    // so that it is not moved for every one.
    if (out.capacity() < start + total) out.reserve(std::max(start + total, 2 * out.capacity()));
    out.resize(start + kAtomData, 0);
    Put32(out.data() + start, ticket);
    uint8_t* at = out.data() + start + kTicketBytes;
    Put32(at + ATOM_RECORD_EVENT_KIND, record.eventKind);
    Put32(at + 4, record.reserved4);
    Put32(at + 12, record.reserved12);
    Put32(at + ATOM_RECORD_LVALUE, (uint32_t)record.lValue);
    // Which engine it is the monitor knows better; the fields go as they stand.
    Put32(at + ATOM_RECORD_ENGINE, record.engine);
    Put32(at + ATOM_RECORD_ENGINE_PROCESS, record.engineProcess);
    Put32(at + ATOM_RECORD_SOURCE_STREAM, record.sourceStream);
    Put32(at + ATOM_RECORD_SOURCE_OFFSET, record.sourceOffset);
    Put16(at + ATOM_RECORD_SOURCE_DEPTH, record.sourceDepth);
    std::memcpy(at + 54, record.reserved54, sizeof record.reserved54);
    std::memcpy(at + 84, record.reserved84, sizeof record.reserved84);
    for (size_t r = 0; r < ATOM_REGISTER_COUNT; ++r)
        Put32(at + ATOM_RECORD_REGISTER_NUMBER + 4 * r, (uint32_t)record.registerNumber[r]);
    Put16(at + ATOM_RECORD_ARGUMENT_LENGTH, (uint16_t)argument);
    Put16(at + ATOM_RECORD_PROTOCOL, record.protocol);
    Put16(at + ATOM_RECORD_ATOM, record.atom);
    Put16(at + ATOM_RECORD_REGISTER_COUNT, (uint16_t)count);
    Put32(at + ATOM_RECORD_STREAM_ID, record.streamId);

    auto place = [&out, start](size_t field, const void* bytes, size_t n, bool zero) {
        Put32(out.data() + start + kTicketBytes + field, (uint32_t)(out.size() - start));
        Append(out, bytes, n);
        if (zero) out.push_back(0);
    };
    place(ATOM_RECORD_ARGUMENT, record.argument, argument, argumentZero);
    for (size_t r = 0; r < count; ++r) {
        place(ATOM_RECORD_REGISTER_TEXT + 4 * r, record.registerText[r], text[r], true);
        place(ATOM_RECORD_REGISTER_DATA + 4 * r, record.registerData[r], data[r], false);
        Put16(out.data() + start + kTicketBytes + ATOM_RECORD_REGISTER_DATA_LENGTH + 2 * r,
              (uint16_t)data[r]);
    }
}

void AppendAtom(std::vector<uint8_t>& out, uint32_t ticket, const AtomRecord& record) {
    size_t header = out.size();
    AppendFrame(out, FrameType::Atom, nullptr, 0);
    AppendAtomBody(out, ticket, record);
    Put32(out.data() + header, (uint32_t)(out.size() - header - kHeaderBytes));
}

// ---- AtomBatchBuilder.

// The entry is built in place and taken back when it does not fit.
bool AtomBatchBuilder::Add(const AtomRecord& record) {
    if (count_ == 0) {
        frame_.clear();
        AppendFrame(frame_, FrameType::AtomBatch, nullptr, 0);
        frame_.resize(kHeaderBytes + kBatchHead, 0);
    }
    size_t at = frame_.size();
    frame_.resize(at + kBatchEntryHead);
    AppendAtomBody(frame_, 0, record, true);
    if (frame_.size() - kHeaderBytes > kMaxBody) {
        frame_.resize(at);
        return false;
    }
    Put32(frame_.data() + at, (uint32_t)(frame_.size() - at - kBatchEntryHead));
    ++count_;
    return true;
}

void AtomBatchBuilder::Take(std::vector<uint8_t>& out) {
    if (count_ == 0) return;
    Put32(frame_.data(), (uint32_t)(frame_.size() - kHeaderBytes));
    Put32(frame_.data() + kHeaderBytes, count_);
    Append(out, frame_.data(), frame_.size());
    Clear();
}

void AtomBatchBuilder::Clear() {
    frame_.clear();
    count_ = 0;
}

void AppendVerdict(std::vector<uint8_t>& out, uint32_t ticket, uint32_t verdict) {
    uint8_t body[8];
    Put32(body, ticket);
    Put32(body + 4, verdict);
    AppendFrame(out, FrameType::Verdict, body, sizeof body);
}

void AppendDebug(std::vector<uint8_t>& out, std::string_view text) {
    size_t count = std::min(text.size(), kMaxBody);
    AppendFrame(out, FrameType::Debug, reinterpret_cast<const uint8_t*>(text.data()), count);
}

// The two 16-bit counts can together exceed one body. Packet bytes are then cut, the record's kept
// in preference, and the counts in the copy rewritten, because ReadDumpRecord wants them exact.
void AppendDumpRecord(std::vector<uint8_t>& out, uint32_t dump, const uint8_t* record,
                      const uint8_t* continuation) {
    size_t first = Get16(record + CIRCDUMP_RECORD_COUNT);
    size_t rest = continuation ? Get16(continuation + CIRCDUMP_CONTINUATION_COUNT) : 0;
    size_t room = kMaxBody - kDumpHead - CIRCDUMP_RECORD_DATA -
                  (continuation ? CIRCDUMP_CONTINUATION_DATA : 0);
    first = std::min(first, room);
    rest = std::min(rest, room - first);

    std::vector<uint8_t> body(kDumpHead);
    Put32(body.data(), dump);
    Put32(body.data() + 4, (uint32_t)(CIRCDUMP_RECORD_DATA + first));
    size_t at = body.size();
    Append(body, record, CIRCDUMP_RECORD_DATA + first);
    Put16(body.data() + at + CIRCDUMP_RECORD_COUNT, (uint16_t)first);
    // A continuation whose count is 0 still sends its head, so the reader can tell it from none.
    if (continuation) {
        at = body.size();
        Append(body, continuation, CIRCDUMP_CONTINUATION_DATA + rest);
        Put16(body.data() + at + CIRCDUMP_CONTINUATION_COUNT, (uint16_t)rest);
    }
    AppendFrame(out, FrameType::DumpRecord, body.data(), body.size());
}

// ---- Reading.

bool ReadHello(const std::vector<uint8_t>& body, Role from, uint32_t* process) {
    // Size first, so the later reads stay inside the body. The role has to be the one expected of
    // the other end.
    if (body.size() != kHelloBody || std::memcmp(body.data(), kMagic, 4) != 0 ||
        Get16(body.data() + 4) != kVersion || Get16(body.data() + 6) != (uint16_t)from)
        return false;
    if (process) *process = Get32(body.data() + 8);
    return true;
}

uint16_t HelloVersion(const std::vector<uint8_t>& body) {
    if (body.size() != kHelloBody || std::memcmp(body.data(), kMagic, 4) != 0) return 0;
    return Get16(body.data() + 4);
}

std::string VersionRefusal(const char* peer, uint16_t version) {
    return std::string(peer) + " speaks monitor link version " + std::to_string(version) +
           " and this program version " + std::to_string(kVersion) +
           ": it is refused (update both to the same release)";
}

bool ReadWord(const std::vector<uint8_t>& body, uint32_t& value) {
    if (body.size() != 4) return false;
    value = Get32(body.data());
    return true;
}

bool ReadNeeds(const std::vector<uint8_t>& body, Needs& needs) {
    if (body.size() != kNeedsBody) return false;
    const uint8_t* at = body.data();
    needs.trace = Get16(at) != 0;
    needs.singleStep = Get16(at + 2) != 0;
    needs.stopOpen = Get16(at + 4) != 0;
    needs.pairsUnused = Get16(at + 6) != 0;
    for (int i = 0; i < 16; ++i)
        needs.pairs[i] = Get32(at + 8 + 4 * i);
    for (int i = 0; i < 2 * MONITOR_PLACE_COUNT; ++i)
        needs.places[i] = Get32(at + 8 + 16 * 4 + 4 * i);
    return true;
}

bool ReadVerdict(const std::vector<uint8_t>& body, uint32_t& ticket, uint32_t& verdict) {
    if (body.size() != 8) return false;
    ticket = Get32(body.data());
    verdict = Get32(body.data() + 4);
    return true;
}

namespace {

// Checks an Atom body of `size` bytes at b and builds the native record with every pointer into
// b; with argumentZero the argument must have its zero byte behind it in the data area.
bool ParseAtomBody(const uint8_t* b, size_t size, bool argumentZero, uint32_t& ticket,
                   AtomRecord& record) {
    if (size < kAtomData) return false;
    const uint8_t* at = b + kTicketBytes;
    uint16_t count = Get16(at + ATOM_RECORD_REGISTER_COUNT);
    int16_t length = (int16_t)Get16(at + ATOM_RECORD_ARGUMENT_LENGTH);
    uint32_t argument = Get32(at + ATOM_RECORD_ARGUMENT);
    if (count > ATOM_REGISTER_COUNT || length < 0 ||
        !InDataArea(size, argument, (size_t)length + (argumentZero ? 1 : 0)) ||
        (argumentZero && b[argument + (size_t)length] != 0))
        return false;
    for (size_t r = 0; r < count; ++r) {
        uint32_t text = Get32(at + ATOM_RECORD_REGISTER_TEXT + 4 * r);
        uint32_t data = Get32(at + ATOM_RECORD_REGISTER_DATA + 4 * r);
        uint16_t dataLength = Get16(at + ATOM_RECORD_REGISTER_DATA_LENGTH + 2 * r);
        if (!InDataArea(size, data, dataLength) || !InDataArea(size, text, 1) ||
            !std::memchr(b + text, 0, size - text))
            return false;
    }

    record = AtomRecord{};
    ticket = Get32(b);
    record.eventKind = Get32(at + ATOM_RECORD_EVENT_KIND);
    record.reserved4 = Get32(at + 4);
    record.reserved12 = Get32(at + 12);
    record.lValue = (int32_t)Get32(at + ATOM_RECORD_LVALUE);
    record.engine = Get32(at + ATOM_RECORD_ENGINE);
    record.engineProcess = Get32(at + ATOM_RECORD_ENGINE_PROCESS);
    record.sourceStream = Get32(at + ATOM_RECORD_SOURCE_STREAM);
    record.sourceOffset = Get32(at + ATOM_RECORD_SOURCE_OFFSET);
    record.sourceDepth = Get16(at + ATOM_RECORD_SOURCE_DEPTH);
    std::memcpy(record.reserved54, at + 54, sizeof record.reserved54);
    std::memcpy(record.reserved84, at + 84, sizeof record.reserved84);
    for (size_t r = 0; r < ATOM_REGISTER_COUNT; ++r) {
        record.registerNumber[r] = (int32_t)Get32(at + ATOM_RECORD_REGISTER_NUMBER + 4 * r);
        record.registerDataLength[r] = Get16(at + ATOM_RECORD_REGISTER_DATA_LENGTH + 2 * r);
    }
    record.argumentLength = length;
    record.protocol = Get16(at + ATOM_RECORD_PROTOCOL);
    record.atom = Get16(at + ATOM_RECORD_ATOM);
    record.registerCount = count;
    record.streamId = Get32(at + ATOM_RECORD_STREAM_ID);
    record.argument = b + argument;
    for (size_t r = 0; r < count; ++r) {
        record.registerText[r] =
            reinterpret_cast<const char*>(b + Get32(at + ATOM_RECORD_REGISTER_TEXT + 4 * r));
        record.registerData[r] = b + Get32(at + ATOM_RECORD_REGISTER_DATA + 4 * r);
    }
    return true;
}

} // namespace

bool ReadAtom(std::vector<uint8_t> body, ReceivedAtom& atom) {
    AtomRecord& record = atom.record;
    if (!ParseAtomBody(body.data(), body.size(), false, atom.ticket, record)) return false;
    // The argument gets a zero byte behind it in a copy of its own; the rest stays in the body,
    // whose bytes do not move when the vector is moved.
    atom.argument.assign(record.argument, record.argument + record.argumentLength);
    atom.argument.push_back(0);
    record.argument = atom.argument.data();
    atom.body = std::move(body);
    return true;
}

bool ReadAtomBatch(const std::vector<uint8_t>& body, std::vector<AtomRecord>& atoms) {
    atoms.clear();
    size_t size = body.size();
    if (size < kBatchHead) return false;
    const uint8_t* b = body.data();
    uint32_t count = Get32(b);
    size_t at = kBatchHead;
    // Every entry holds at least a record, so the count cannot promise more than the body holds.
    if (count == 0 || count > (size - kBatchHead) / (kBatchEntryHead + kAtomData)) return false;
    atoms.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kBatchEntryHead) return false;
        size_t entry = Get32(b + at);
        at += kBatchEntryHead;
        uint32_t ticket = 0;
        if (entry > size - at || !ParseAtomBody(b + at, entry, true, ticket, atoms[i]) ||
            ticket != 0)
            return false;
        at += entry;
    }
    return at == size;
}

bool ReadDumpRecord(const std::vector<uint8_t>& body, ReceivedDumpRecord& out) {
    size_t size = body.size();
    if (size < kDumpHead) return false;
    const uint8_t* b = body.data();
    size_t first = Get32(b + 4);
    // The bounds come before the count is read, so its field lies inside the body.
    if (first < CIRCDUMP_RECORD_DATA || first > size - kDumpHead ||
        CIRCDUMP_RECORD_DATA + (size_t)Get16(b + kDumpHead + CIRCDUMP_RECORD_COUNT) != first)
        return false;
    // Whatever follows the record must be one whole continuation. Nothing left means none; stray
    // bytes fail the test.
    size_t rest = size - kDumpHead - first;
    const uint8_t* continuation = b + kDumpHead + first;
    if (rest &&
        (rest < CIRCDUMP_CONTINUATION_DATA ||
         CIRCDUMP_CONTINUATION_DATA + (size_t)Get16(continuation + CIRCDUMP_CONTINUATION_COUNT) !=
             rest))
        return false;
    out.dump = Get32(b);
    out.record.assign(b + kDumpHead, b + kDumpHead + first);
    out.continuation.assign(continuation, continuation + rest);
    return true;
}

bool EngineFrameValid(const Frame& frame, bool greeted) {
    uint32_t word;
    if ((frame.type == FrameType::Hello) == greeted) return false;
    switch (frame.type) {
    case FrameType::Hello:
        return ReadHello(frame.body, Role::Engine);
    case FrameType::Atom: {
        ReceivedAtom atom;
        return ReadAtom(frame.body, atom);
    }
    case FrameType::Debug:
        return true;
    case FrameType::DumpRecord: {
        ReceivedDumpRecord record;
        return ReadDumpRecord(frame.body, record);
    }
    case FrameType::DumpEnd:
        return ReadWord(frame.body, word);
    case FrameType::AtomBatch: {
        std::vector<AtomRecord> atoms;
        return ReadAtomBatch(frame.body, atoms);
    }
    default:
        return false;
    }
}

} // namespace keldra::monitorlink
