/*
 * Hands out shared output and error streams, falling back to std::cout and std::cerr while none is
 * set.
 */
#include "lbl/diagnostics.h"

#include <atomic>
#include <iostream>

namespace lbl {

namespace {

std::atomic<std::ostream*> g_out{nullptr};
std::atomic<std::ostream*> g_err{nullptr};

} // namespace

std::ostream& diagnosticOut()
{
    std::ostream* out = g_out.load();
    return out ? *out : std::cout;
}

std::ostream& diagnosticErr()
{
    std::ostream* err = g_err.load();
    return err ? *err : std::cerr;
}

// Only the pointers are kept, so a stream must outlive its use here; null restores the standard
// one.
void setDiagnosticStreams(std::ostream* out, std::ostream* err)
{
    g_out.store(out);
    g_err.store(err);
}

} // namespace lbl
