// The monitor side in this process: the callback table a monitor registers, and the engines of
// this process that report to it.
#include "keldra/engine.h"

#include <algorithm>
#include <string>

namespace keldra {

namespace {

class Local final : public MonitorPort {
  public:
    bool Watching() const override { return table_ && table_->atom; }

    int64_t Atom(const AtomRecord& record, uint64_t) override {
        AtomCallback callback = table_ ? table_->atom : nullptr;
        return callback ? callback(&record) : ATOM_VERDICT_RUN;
    }

    void StreamEnded(const AtomRecord& record) override {
        if (AtomCallback callback = table_ ? table_->atom : nullptr) callback(&record);
    }

    // The monitor's log takes the text as it stands, so each message goes as one line.
    void Debug(const char* text) override {
        if (DebugMessageCallback callback = table_ ? table_->debugMessage : nullptr)
            callback(0, (std::string(text) + "\r\n").c_str());
    }

    void EngineAttached(Engine* engine) override { engines_.push_back(engine); }
    void EngineDetached(Engine* engine) override {
        engines_.erase(std::remove(engines_.begin(), engines_.end(), engine), engines_.end());
    }

    void Register(const CallbackTable* table) { table_ = table; }

    void Dump(CircDumpCallback callback) {
        // A copy: an engine may come or go while the callback runs.
        std::vector<Engine*> engines = engines_;
        for (Engine* engine : engines)
            if (std::find(engines_.begin(), engines_.end(), engine) != engines_.end())
                engine->Dump(callback);
    }

  private:
    const CallbackTable* table_ = nullptr;
    std::vector<Engine*> engines_;
};

Local& TheLocal() {
    static Local local;
    return local;
}

} // namespace

MonitorPort& LocalMonitor() {
    return TheLocal();
}

} // namespace keldra

uint16_t KeldraRegisterMonitor(const CallbackTable* table) {
    if (!table) return 0;
    keldra::TheLocal().Register(table);
    return 1;
}

void KeldraReleaseMonitor(void) {
    keldra::TheLocal().Register(nullptr);
}

const char* KeldraMonitorError(void) {
    return ""; // in one process a table is all it takes
}

// Engines of this process only: no number, no process id.
void KeldraCallingEngine(uint32_t* engine, uint32_t* process) {
    if (engine) *engine = 0;
    if (process) *process = 0;
}

void DIAGDUMPTOCALLER(CircDumpCallback callback) {
    if (callback) keldra::TheLocal().Dump(callback);
}

// In one process every atom reaches the monitor's callback anyway: there is no round trip to
// save, so what the monitor needs to see changes nothing here.
void KeldraMonitorNeeds(uint16_t, uint16_t, uint16_t, const uint32_t*) {}
void KeldraMonitorPlaces(const uint32_t*, uint16_t) {}
