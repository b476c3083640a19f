// A service that plays a scenario over the link protocol: once the client's link is up it sends
// the scenario's start packets, and it answers every data packet whose token has an ON line.
// Or it plays a recording of a client's link: the data the client took in, again, in its order
// and at its pace, while the link protocol makes its acknowledgements, resends and heartbeats
// afresh. Used by tests and by a client that runs without a real service.
#pragma once
#include "keldra/link.h"
#include "keldra/pcapng.h"
#include "keldra/scenario.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

// One data payload of a recording, with its time from the start of the recorded link.
struct ReplayPacket {
    uint64_t micros = 0;
    std::vector<uint8_t> payload;
};

// The data the client's link took in, from a recording of both ways: damaged packets, resends
// of what it already had and control packets are left out, as the link itself left them out.
// One recorded packet at a time, in the recording's order.
class ReplayFilter {
  public:
    // True with `data` when the packet is data the link took in.
    bool Take(const RecordedPacket& packet, ReplayPacket& data);

  private:
    uint8_t expected_ = 0;
    uint64_t linkUp_ = 0, last_ = 0;
    bool haveStart_ = false, haveData_ = false;
};
std::vector<ReplayPacket> ReplayFromRecording(const std::vector<RecordedPacket>& packets);

// A recording played from its file, read as the replay goes: one block at a time, so memory
// stays the same whatever the file's size. Open reads the whole file through once first, so
// that a file that is no capture or holds no data that came in is refused before anything
// plays; only a regular file is taken, opened without waiting.
class ReplayFile {
  public:
    ReplayFile() = default;
    ~ReplayFile();
    ReplayFile(const ReplayFile&) = delete;
    ReplayFile& operator=(const ReplayFile&) = delete;

    bool Open(const std::string& path, std::string& error); // `error` names the file
    // The next data packet; false at the end, or once the file no longer reads as it did.
    bool Next(ReplayPacket& packet);

  private:
    int fd_ = -1;
    std::unique_ptr<PcapngReader> reader_;
    ReplayFilter filter_;
};

// Where a replay takes its packets from: the next one, false when there are no more.
using ReplayFeed = std::function<bool(ReplayPacket&)>;
ReplayFeed FeedFrom(std::shared_ptr<ReplayFile> file);
ReplayFeed FeedFrom(std::vector<ReplayPacket> packets);

// The whole replay of a pcapng file in memory (for small files); false with the reason when it
// cannot be read or holds no data.
bool LoadReplay(const std::string& path, std::vector<ReplayPacket>& packets, std::string& error);

class Service final : Link::Events {
  public:
    Service(std::vector<ScenarioPacket> scenario, const LinkSettings& settings = {},
            CaptureRing* capture = nullptr);

    // Plays these instead of the scenario. speed 1 keeps the recorded pace, N is N times as fast,
    // 0 as fast as the link takes them.
    void Replay(ReplayFeed feed, int speed);

    void Open(Millis now) { link_.Open(now); }
    void Receive(const uint8_t* packet, size_t count, Millis now) {
        link_.Receive(packet, count, now);
    }
    bool TakePacket(std::vector<uint8_t>& packet) { return link_.TakeOutgoing(packet); }
    Millis Poll(Millis now);
    LinkState State() const { return link_.State(); }

    // Every data payload the client sent, in order.
    const std::vector<std::vector<uint8_t>>& Heard() const { return heard_; }

  private:
    void OnData(const uint8_t* payload, size_t count, Millis now) override;
    void OnState(LinkState state, Millis now) override;

    std::vector<ScenarioPacket> scenario_;
    Link link_;
    std::vector<std::vector<uint8_t>> heard_;
    bool started_ = false;
    bool replaying_ = false;
    ReplayFeed replay_;
    ReplayPacket replayNext_; // read ahead, not yet sent
    bool replayHeld_ = false; // replayNext_ holds one
    int replaySpeed_ = 1;
    Millis replayStart_ = 0;
};

} // namespace keldra
