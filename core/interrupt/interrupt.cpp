/*
 * Counts nested scopes so that only the outermost clears an old request, while each one tells the
 * hook.
 */
#include "core/interrupt/interrupt.h"

namespace interrupt {

std::atomic<bool> requested{false};
void (*hook)(bool running) = nullptr;

namespace {
int depth = 0;
} // namespace

Scope::Scope() {
    if (depth++ == 0) requested.store(false);
    if (hook) hook(true);
}

Scope::~Scope() {
    if (hook) hook(false);
    --depth;
}

} // namespace interrupt
