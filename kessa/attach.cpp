#include "kessa/attach.h"

#include "keldra/monitorlink/engine_port.h"

namespace kessa {

struct Attachment::Impl {
    explicit Impl(keldra::Engine& e) : engine(e), port(e) {}
    keldra::Engine& engine;
    keldra::monitorlink::MonitorLinkPort port;
};

Attachment::Attachment(keldra::Engine& engine) : impl_(std::make_unique<Impl>(engine)) {
    engine.AttachMonitor(&impl_->port);
}

// The engine lets go of the port first: atoms still held run, and no record goes out after.
Attachment::~Attachment() {
    impl_->engine.AttachMonitor(nullptr);
}

int Attachment::Fd() const {
    return impl_->port.Link().Fd();
}
void Attachment::Poll() {
    impl_->port.Poll();
}
bool Attachment::Attached() const {
    return impl_->port.Link().Attached();
}
size_t Attachment::Held() const {
    return impl_->port.Held(std::chrono::milliseconds(250));
}

Attachment::Dumps Attachment::DumpCounts() const {
    const keldra::monitorlink::EngineLinkCounters& c = impl_->port.Link().Counters();
    return Dumps{c.dumps, c.dumpRecords, c.dumpContinued};
}

} // namespace kessa
