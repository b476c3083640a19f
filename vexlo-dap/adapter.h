// vexlo-dap: a Debug Adapter Protocol server that is the monitor of kessa's engines, as vexlo
// is, over keldra's monitor link. An editor talks to it over stdin/stdout (or one TCP
// connection on 127.0.0.1); everything runs on w16's message loop, headless, and a stop holds
// the engine inside the atom callback while that loop goes on serving the editor.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace dap {

// The connection to the editor: where messages go out. Set once before the loop runs.
void AdapterStart(int inFd, int outFd);
// Runs until the editor disconnects or its connection closes. Result: the exit status.
int AdapterRun();

// For a harness that plays the editor in this process (the fuzz target): the system layer, the
// atom table and the adapter's window once; the bytes as if the editor had sent them, handled
// at once; and a fresh adapter (the monitor let go) whose messages go to `outFd`.
bool AdapterOpen();
void AdapterTake(const char* bytes, size_t count);
void AdapterReset(int outFd);

// The text of --help.
extern const char kUsage[];

} // namespace dap
