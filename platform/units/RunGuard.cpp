#include "platform/units/RunGuard.h"

#include <setjmp.h>

#include <csignal>
#include <mutex>

namespace tavrel::units {

namespace {

// The guarded call in flight on this thread; set and cleared by runGuarded, read by the handler
// on the same thread.
thread_local sigjmp_buf* volatile tGuard = nullptr;
struct sigaction gPrevious {};

void onArithmeticTrap(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* guard = tGuard) {
        tGuard = nullptr;
        siglongjmp(*guard, 1);
    }
    // Not inside a plug-in's run(): whoever handled it before, else the default (the process ends).
    if ((gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_sigaction) {
        gPrevious.sa_sigaction(signal, info, context);
        return;
    }
    if (!(gPrevious.sa_flags & SA_SIGINFO) && gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void installRunGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onArithmeticTrap;
        // SA_NODEFER: the handler leaves by siglongjmp without restoring a signal mask, so
        // SIGFPE must not be blocked while it runs, or the thread's next trap would end the
        // process.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGFPE, &action, &gPrevious);
    });
}

bool runGuarded(LilvInstance* instance, uint32_t frames) {
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) return false;  // no mask saved: no system call per run
    tGuard = &guard;
    lilv_instance_run(instance, frames);
    tGuard = nullptr;
    return true;
}

}  // namespace tavrel::units
