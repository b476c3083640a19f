// keldra's monitor port across the monitor link: an engine of this process shows its atoms and
// debug texts to a monitor in another process. The port does not wait for a verdict: the atom's
// stream waits (MonitorPort::kPending) while the engine's other streams, and the program around
// it, go on; the verdict reaches the engine when the program calls Poll.
//
//   MonitorLinkPort port(engine);
//   engine.AttachMonitor(&port);
//   watch port.Link().Fd() (it changes when the link is made again) and call port.Poll() when
//   it is readable, and about once a second anyway;
//   engine.AttachMonitor(nullptr) before the port goes.
#pragma once
#include "keldra/engine.h"
#include "keldra/monitorlink/engine_link.h"

#include <chrono>
#include <map>
#include <string>

namespace keldra::monitorlink {

class MonitorLinkPort final : public MonitorPort {
  public:
    explicit MonitorLinkPort(Engine& engine, EngineLinkOptions options = {});

    bool Watching() const override { return link_.Watching(); }
    bool Wants(uint32_t eventKind, uint16_t protocol, uint16_t atom,
               const AtomPlace& place = {}) override {
        bool wanted = link_.Wants(eventKind, protocol, atom, place);
        streamsEpoch = link_.StreamsEpoch(); // the needs may have been read meanwhile
        if (wanted) return true;
        if (link_.PlacesOnly()) {
            places = link_.Places();
            placeCount = link_.PlaceCount();
            placeAtoms = link_.TakeUnwanted();
        } else {
            unwantedAtoms = link_.TakeUnwanted();
        }
        return false;
    }
    int64_t Atom(const AtomRecord& record, uint64_t ticket) override;
    void StreamEnded(const AtomRecord& record) override;
    bool StreamStarted(const AtomRecord& record) override;
    void StreamLive(const AtomRecord& record) override;
    void Debug(const char* text) override;
    void TurnEnded() override { link_.SendBatch(); }

    void Poll(); // then the streams that waited for room go on when there is room
    EngineLink& Link() { return link_; }
    const EngineLink& Link() const { return link_; }
    // Atoms whose verdict has not come, or has not come for at least `waiting` (an atom vexlo
    // holds, rather than one on its way there and back). Streams that wait for room count too.
    size_t Held(std::chrono::milliseconds waiting = std::chrono::milliseconds(0)) const;

  private:
    void Verdict(uint32_t linkTicket, uint32_t verdict);

    struct Waiting {
        uint64_t ticket; // the engine's (0: an end record, which no stream waits for)
        std::chrono::steady_clock::time_point since;
    };
    Engine& engine_;
    mutable EngineLink link_;
    std::map<uint32_t, Waiting> held_; // by the link's ticket
    std::vector<uint64_t> crowded_;    // engine tickets of traced atoms that wait for room
    std::string line_;                 // a debug text with its line end, kept for the next
};

} // namespace keldra::monitorlink
