// Kessa's engine shown to vexlo: while vexlo runs (for the same user), every atom of the
// engine's streams goes to vexlo's trace and single step, its debug texts to vexlo's log, and
// vexlo's circular dump reads the engine's capture ring. While no vexlo runs, the engine runs
// unmonitored and the link looks for one again about once a second.
#pragma once
#include "keldra/engine.h"

#include <memory>

namespace kessa {

class Attachment {
  public:
    explicit Attachment(keldra::Engine& engine); // looks for vexlo at once
    ~Attachment();                               // detaches the engine, closes the link
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // The descriptor to watch for vexlo's frames, or -1 while vexlo is not there. It changes
    // when the link is made again.
    int Fd() const;
    // When Fd() is readable, and about once a second (that is when vexlo is looked for).
    void Poll();
    bool Attached() const;
    size_t Held() const; // atoms that vexlo holds: no verdict for a quarter of a second

    // What vexlo's circular dumps have read of the capture ring.
    struct Dumps {
        uint64_t dumps = 0, records = 0, continued = 0; // continued: records in two pieces
    };
    Dumps DumpCounts() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kessa
