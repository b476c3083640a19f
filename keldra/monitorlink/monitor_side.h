// The monitor side of the link, beyond the calls of keldra/monitor.h that it implements
// (registration, release, DIAGDUMPTOCALLER, KeldraMonitorNeeds): what tests and tools may ask.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace keldra::monitorlink {

// Engines whose hello has arrived and whose connection is still open.
size_t AttachedEngines();
// The socket the registration listens on; empty while not registered.
std::string ListeningPath();
// Why the last registration failed (folder not private, another monitor listening, ...).
std::string RegistrationError();
// The dump id that DIAGDUMPTOCALLER will ask the first engine for, next time.
uint32_t NextDumpId();

} // namespace keldra::monitorlink
