// Recording SIGTERM for the job loop.
#include "cancellation.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t g_bCancelRequested = 0;
}

void OnTerminate(int /*nSignal*/) {
    g_bCancelRequested = 1;
}

void InstallCancelHandler() {
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    sigaction(SIGTERM, &action, nullptr);
}

void IgnoreCancel() {
    std::signal(SIGTERM, SIG_IGN);
}

bool CancelRequested() {
    return g_bCancelRequested != 0;
}
