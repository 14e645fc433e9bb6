// Recording SIGTERM for the job loop.
#include "filter/cancellation.h"

#include <csignal>

namespace {
// Two flags are set from signal handlers: one for a SIGTERM that cancels the job, one for a
// SIGTERM that came while cancels were ignored. The handler installed last decides which. Neither
// flag is cleared again, so a recorded cancel stays visible after IgnoreCancel.
volatile std::sig_atomic_t g_bCancelRequested = 0;
volatile std::sig_atomic_t g_bCancelIgnored = 0;
bool g_bRecordIgnoredCancels = false;

void OnIgnoredTerminate(int /*nSignal*/) {
    g_bCancelIgnored = 1;
}
}  // namespace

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
    // The choice is made at this call, so RecordIgnoredCancels has to come before it.
    if (!g_bRecordIgnoredCancels) {
        std::signal(SIGTERM, SIG_IGN);
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnIgnoredTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void RecordIgnoredCancels() {
    g_bRecordIgnoredCancels = true;
}

bool CancelIgnored() {
    return g_bCancelIgnored != 0;
}

bool CancelRequested() {
    return g_bCancelRequested != 0;
}
