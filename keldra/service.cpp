#include "keldra/service.h"

namespace keldra {

Service::Service(std::vector<ScenarioPacket> scenario, const LinkSettings& settings,
                 CaptureRing* capture)
    : scenario_(std::move(scenario)), link_(LinkRole::Service, settings, *this, capture) {}

void Service::OnState(LinkState state, Millis now) {
    // The start packets go once per session; a link that comes back does not repeat them.
    if (state != LinkState::Up || started_) return;
    started_ = true;
    for (const ScenarioPacket& p : scenario_)
        if (p.on.empty()) link_.Send(p.payload.data(), p.payload.size(), now);
}

void Service::OnData(const uint8_t* payload, size_t count, Millis now) {
    heard_.emplace_back(payload, payload + count);
    if (count < 2) return;
    for (const ScenarioPacket& p : scenario_)
        if (p.on.size() == 2 && p.on[0] == static_cast<char>(payload[0]) &&
            p.on[1] == static_cast<char>(payload[1]))
            link_.Send(p.payload.data(), p.payload.size(), now);
}

} // namespace keldra
