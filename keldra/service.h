// A service that plays a scenario over the link protocol: once the client's link is up it sends
// the scenario's start packets, and it answers every data packet whose token has an ON line.
// Used by tests and by a client that runs without a real service.
#pragma once
#include "keldra/link.h"
#include "keldra/scenario.h"

#include <string>
#include <vector>

namespace keldra {

class Service final : Link::Events {
  public:
    Service(std::vector<ScenarioPacket> scenario, const LinkSettings& settings = {},
            CaptureRing* capture = nullptr);

    void Open(Millis now) { link_.Open(now); }
    void Receive(const uint8_t* packet, size_t count, Millis now) {
        link_.Receive(packet, count, now);
    }
    bool TakePacket(std::vector<uint8_t>& packet) { return link_.TakeOutgoing(packet); }
    Millis Poll(Millis now) { return link_.Poll(now); }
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
};

} // namespace keldra
