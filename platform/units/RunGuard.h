#pragma once
// A plug-in's run() with its arithmetic traps contained: an integer division by zero inside the
// plug-in (SIGFPE) ends that call instead of the process. Such a trap leaves memory as it was,
// so the process can go on once the faulty instance is never called again. Any other signal,
// and SIGFPE outside a guarded call, goes to the handler installed before (or ends the process).
#include <cstdint>

#include <lilv/lilv.h>

namespace tavrel::units {

// any thread, before the first guarded run: installs the process's SIGFPE handler once.
void installRunGuard();

// Real-time: lilv_instance_run; false when the plug-in trapped inside it. Only the calling
// thread's traps are caught; nested guarded calls are not supported.
bool runGuarded(LilvInstance* instance, uint32_t frames);

}  // namespace tavrel::units
