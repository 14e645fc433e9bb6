// Waiting at a job's end until its printer has acknowledged the whole stream.
#include "printer-app/device_drain.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "printer-app/pappl_compat.h"
#include "printer-app/printer_fault_job.h"

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(10);

// The TCP connection of a network device, connected or ended, or -1: the wait reads the
// connection's TCP state and what the printer has not acknowledged.
int DeviceConnection(pappl_device_t* pDevice, const std::string& deviceUri) {
    const int nFd = NetworkDeviceSocket(pDevice, deviceUri);
    int nProtocol = 0;
    socklen_t nProtocolLength = sizeof(nProtocol);
    if (nFd < 0 || getsockopt(nFd, SOL_SOCKET, SO_PROTOCOL, &nProtocol, &nProtocolLength) != 0 || nProtocol != IPPROTO_TCP) {
        return -1;
    }
    return nFd;
}

// Bytes written to the connection that the printer has not acknowledged, or -1.
long Unacknowledged(int nFd) {
    int nQueued = 0;
    return ioctl(nFd, SIOCOUTQ, &nQueued) == 0 ? nQueued : -1;
}

// Whether the connection has ended: reset by the printer, or given up by the system after its
// retransmissions went unanswered (*pbTimedOut). A printer that only closed its sending side may
// still read.
bool ConnectionEnded(int nFd, bool* pbTimedOut) {
    tcp_info info{};
    socklen_t nLength = sizeof(info);
    if (getsockopt(nFd, IPPROTO_TCP, TCP_INFO, &info, &nLength) != 0 || info.tcpi_state != TCP_CLOSE) return false;
    int nError = 0;
    socklen_t nErrorLength = sizeof(nError);
    *pbTimedOut = getsockopt(nFd, SOL_SOCKET, SO_ERROR, &nError, &nErrorLength) == 0 && nError == ETIMEDOUT;
    return true;
}

// The printer's "other" reason and the job's message while the job waits; the reason goes with
// the wait unless it was there before.
class WaitShown {
public:
    explicit WaitShown(pappl_job_t* pJob) : m_pJob(pJob) {}
    ~WaitShown() {
        if (m_bReasonAdded) papplPrinterSetReasons(papplJobGetPrinter(m_pJob), PAPPL_PREASON_NONE, PAPPL_PREASON_OTHER);
    }
    WaitShown(const WaitShown&) = delete;
    WaitShown& operator=(const WaitShown&) = delete;

    void Show(long nLeft) {
        if (m_bShown) return;
        m_bShown = true;
        pappl_printer_t* pPrinter = papplJobGetPrinter(m_pJob);
        if ((papplPrinterGetReasons(pPrinter) & PAPPL_PREASON_OTHER) == 0) {
            papplPrinterSetReasons(pPrinter, PAPPL_PREASON_OTHER, PAPPL_PREASON_NONE);
            m_bReasonAdded = true;
        }
        SetJobMessage(m_pJob, "%s", kWaitingForPrinterMessage);
        papplLogJob(m_pJob, PAPPL_LOGLEVEL_INFO, "The printer has not yet taken the last %ld bytes of the job; waiting for it", nLeft);
    }
    bool Shown() const { return m_bShown; }

private:
    pappl_job_t* m_pJob;
    bool m_bShown = false;
    bool m_bReasonAdded = false;
};

// papplJobIsCanceled reads the job's flags without a lock.
PrinterTake WaitForAcknowledgement(pappl_job_t* pJob, int nFd, const StuckWriteGuard& guard) {
    const auto start = std::chrono::steady_clock::now();
    WaitShown shown(pJob);
    long nLeftAtCancel = -1;
    for (;;) {
        const long nLeft = Unacknowledged(nFd);
        // A connection the system cannot count for (it never fails on a TCP socket that is not
        // listening) leaves the word to PAPPL's writes, which all succeeded.
        if (nLeft <= 0) {
            if (shown.Shown()) {
                papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "The printer has taken the whole job");
                SetJobMessage(pJob, "The printer has taken the whole job");  // no longer waiting
            }
            return {};
        }
        if (guard.ConnectionCut()) return {false, "Cancelled; the printer did not take the rest of the job"};
        bool bTimedOut = false;
        if (ConnectionEnded(nFd, &bTimedOut)) {
            papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "The printer connection ended (%s) with %ld bytes of the job not taken",
                        bTimedOut ? "no answer" : "closed by the printer", nLeft);
            return {false, bTimedOut ? "The printer stopped answering before it took the whole job"
                                     : "The printer closed the connection before it took the whole job"};
        }
        // A cancelled job's stream, its end included, is all in the connection already, and the
        // system delivers it to a printer that takes data (also once PAPPL has closed the
        // device): the job waits no longer once the printer is seen taking some. One that takes
        // none is cut by the guard.
        if (papplJobIsCanceled(pJob)) {
            if (nLeftAtCancel >= 0 && nLeft < nLeftAtCancel) {
                papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Cancelled; the printer takes the last %ld bytes of the job after its end", nLeft);
                return {false, "Cancelled; the printer takes the rest of the job"};
            }
            if (nLeftAtCancel < 0) nLeftAtCancel = nLeft;
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kWaitShownAfterMilliseconds)) shown.Show(nLeft);
        std::this_thread::sleep_for(kLookInterval);
    }
}

}  // namespace

PrinterTake WaitForPrinterToTakeJob(pappl_job_t* pJob, StuckWriteGuard& guard) {
    const int nFd = DeviceConnection(guard.Device(), guard.DeviceUri());
    if (nFd < 0) return {};
    return guard.Watched([&] { return WaitForAcknowledgement(pJob, nFd, guard); });
}
