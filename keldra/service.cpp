#include "keldra/service.h"

#include "keldra/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace keldra {

bool ReplayFilter::Take(const RecordedPacket& p, ReplayPacket& data) {
    if (p.direction != PacketDirection::Inbound) return false;
    PacketFields fields;
    if (CheckPacket(p.bytes.data(), p.bytes.size(), fields) != PacketCheck::Good) return false;
    if (fields.type == kSetup) { // the link (re)opened: its numbers start again
        expected_ = 0;
        if (!haveData_) linkUp_ = p.micros, haveStart_ = true;
        return false;
    }
    if (fields.type != kData || fields.tx != expected_) return false;
    if (fields.payloadLength > kPayloadMax) return false; // no link could have carried it
    ++expected_;
    if (!haveStart_) linkUp_ = p.micros, haveStart_ = true;
    // A clock set back while recording: never earlier than the packet before.
    uint64_t at = p.micros > linkUp_ ? p.micros - linkUp_ : 0;
    last_ = std::max(last_, at);
    haveData_ = true;
    data.micros = last_;
    data.payload.assign(fields.payload, fields.payload + fields.payloadLength);
    return true;
}

std::vector<ReplayPacket> ReplayFromRecording(const std::vector<RecordedPacket>& packets) {
    std::vector<ReplayPacket> data;
    ReplayFilter filter;
    ReplayPacket one;
    for (const RecordedPacket& p : packets)
        if (filter.Take(p, one)) data.push_back(std::move(one));
    return data;
}

ReplayFile::~ReplayFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ReplayFile::Open(const std::string& path, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    reader_.reset();
    filter_ = ReplayFilter();
    fd_ = OpenInputFile(path, UINT64_MAX, error);
    if (fd_ < 0) return false;
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        ::close(fd_);
        fd_ = -1;
        return false;
    };
    {
        PcapngReader check(ReadFrom(fd_));
        ReplayFilter filter;
        RecordedPacket packet;
        ReplayPacket data;
        size_t found = 0;
        PcapngReader::Result r;
        std::string why;
        while ((r = check.Next(packet, why)) == PcapngReader::Result::Packet)
            found += filter.Take(packet, data) ? 1 : 0;
        if (r == PcapngReader::Result::Error) return fail(why);
        if (found == 0) return fail("the recording holds no data that came in");
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(std::strerror(errno));
    reader_ = std::make_unique<PcapngReader>(ReadFrom(fd_));
    return true;
}

bool ReplayFile::Next(ReplayPacket& packet) {
    if (!reader_) return false;
    RecordedPacket recorded;
    std::string error;
    while (reader_->Next(recorded, error) == PcapngReader::Result::Packet)
        if (filter_.Take(recorded, packet)) return true;
    reader_.reset(); // the end, or a file changed since it was checked: the replay ends
    return false;
}

ReplayFeed FeedFrom(std::shared_ptr<ReplayFile> file) {
    return [file](ReplayPacket& packet) { return file->Next(packet); };
}

ReplayFeed FeedFrom(std::vector<ReplayPacket> packets) {
    auto held = std::make_shared<std::vector<ReplayPacket>>(std::move(packets));
    auto next = std::make_shared<size_t>(0);
    return [held, next](ReplayPacket& packet) {
        if (*next >= held->size()) return false;
        packet = (*held)[(*next)++];
        return true;
    };
}

bool LoadReplay(const std::string& path, std::vector<ReplayPacket>& packets, std::string& error) {
    packets.clear();
    ReplayFile file;
    if (!file.Open(path, error)) return false;
    ReplayPacket packet;
    while (file.Next(packet))
        packets.push_back(std::move(packet));
    return true;
}

void Service::Replay(ReplayFeed feed, int speed) {
    replaying_ = true;
    replay_ = std::move(feed);
    replayHeld_ = false;
    replaySpeed_ = speed < 0 ? 1 : speed;
}

Millis Service::Poll(Millis now) {
    Millis wake = link_.Poll(now);
    if (!replaying_ || !started_) return wake;
    for (;;) {
        if (!replayHeld_ && !(replay_ && replay_(replayNext_))) break;
        replayHeld_ = true;
        const ReplayPacket& p = replayNext_;
        if (replaySpeed_ > 0) {
            Millis due = replayStart_ + static_cast<Millis>(p.micros / 1000 / replaySpeed_);
            if (due > now) return std::min(wake, due);
        }
        // A full queue takes more once the client acknowledges; its packet wakes us.
        if (!link_.Send(p.payload.data(), p.payload.size(), now)) break;
        replayHeld_ = false;
    }
    return std::min(wake, link_.Poll(now));
}

Service::Service(std::vector<ScenarioPacket> scenario, const LinkSettings& settings,
                 CaptureRing* capture)
    : scenario_(std::move(scenario)), link_(LinkRole::Service, settings, *this, capture) {}

void Service::OnState(LinkState state, Millis now) {
    // The start packets go once per session; a link that comes back does not repeat them.
    if (state != LinkState::Up || started_) return;
    started_ = true;
    replayStart_ = now;
    if (replaying_) return;
    for (const ScenarioPacket& p : scenario_)
        if (p.on.empty()) link_.Send(p.payload.data(), p.payload.size(), now);
}

void Service::OnData(const uint8_t* payload, size_t count, Millis now) {
    heard_.emplace_back(payload, payload + count);
    if (count < 2 || replaying_) return; // a recording holds its answers already
    // There is no stop at the first match: several lines with the same token all answer, in
    // scenario order.
    for (const ScenarioPacket& p : scenario_)
        if (p.on.size() == 2 && p.on[0] == static_cast<char>(payload[0]) &&
            p.on[1] == static_cast<char>(payload[1]))
            link_.Send(p.payload.data(), p.payload.size(), now);
}

} // namespace keldra
