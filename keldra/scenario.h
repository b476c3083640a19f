// Scenario content: the data payloads a service sends, as atomasm writes them, one a line:
//   SEND <hex>      sent when the session starts, in file order
//   ON tk <hex>     sent in answer to a data packet whose token is "tk"
// '#' starts a comment line. A payload is a two-character token, for a stream token the stream
// id, then the atoms (or, for a plain token, the data).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

struct ScenarioPacket {
    std::string on; // empty: sent at the start; else the token it answers
    std::vector<uint8_t> payload;
};

// A scenario file is at most this long (a few thousand packets of the largest payload fit):
// anything longer is no scenario, and reading it would only fill memory.
constexpr uint64_t kScenarioMaxBytes = 16u << 20;

// Result false with `error` ("line N: ...") for a malformed line; `packets` is then empty.
bool ParseScenario(const std::string& text, std::vector<ScenarioPacket>& packets,
                   std::string& error);
// A regular file of at most kScenarioMaxBytes, opened without waiting; `error` names the file.
bool LoadScenario(const std::string& path, std::vector<ScenarioPacket>& packets,
                  std::string& error);

} // namespace keldra
