#pragma once
// The script engine's own count of its heap: what QJSEngine does not publish, read from
// its memory manager. Only on the engine's thread, between calls.

#include <cstdint>

class QJSEngine;

namespace scriptheap {

// Everything the engine holds now, garbage included: its heap blocks and the text and
// buffers its values own.
std::int64_t heldBytes(QJSEngine& engine);
// What is still reachable: collects the garbage first.
std::int64_t liveBytes(QJSEngine& engine);

} // namespace scriptheap
