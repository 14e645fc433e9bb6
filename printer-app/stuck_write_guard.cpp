// The watch over a job's writes to its printer.
#include "printer-app/stuck_write_guard.h"

#include "printer-app/pappl_compat.h"

// Counts a job's bytes and runs a second thread that can break a write which has stopped moving.
// Write, Flush and Watched bracket each blocking call with BeginWrite and EndWrite, which share
// the write's state with Watch under m_mutex. Watch acts only while a write is open and the job is
// cancelled. Flush then compares the device's byte count with the bytes handed over.
StuckWriteGuard::StuckWriteGuard(pappl_job_t* pJob, pappl_device_t* pDevice) : m_pJob(pJob), m_pDevice(pDevice) {
    if (const char* pszUri = papplPrinterGetDeviceURI(papplJobGetPrinter(pJob))) m_deviceUri = pszUri;
    pappl_devmetrics_t metrics{};
    papplDeviceGetMetrics(pDevice, &metrics);
    m_nSentBefore = metrics.write_bytes;
    NotePrinterDevice(papplJobGetPrinter(pJob), pDevice);
    // Started last: Watch reads m_deviceUri without further setup, and nothing changes it
    // afterwards.
    m_thread = std::thread(&StuckWriteGuard::Watch, this);
}

StuckWriteGuard::~StuckWriteGuard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    // The thread uses this object's members, so it must end before they go. Joining also works
    // when Watch has already returned after a cut.
    m_thread.join();
}

ssize_t StuckWriteGuard::Write(const void* pData, size_t nLength) {
    BeginWrite();
    const ssize_t nWritten = papplDeviceWrite(m_pDevice, pData, nLength);
    EndWrite();
    // A negative result would wrap to a huge count in the cast.
    if (nWritten > 0) m_nHanded += static_cast<size_t>(nWritten);
    return nWritten;
}

bool StuckWriteGuard::Flush() {
    BeginWrite();
    papplDeviceFlush(m_pDevice);
    EndWrite();
    pappl_devmetrics_t metrics{};
    papplDeviceGetMetrics(m_pDevice, &metrics);
    // With 5000 at the start and 12000 now, 7000 were sent; had 8000 been handed over, Flush
    // returns false.
    const size_t nSent = metrics.write_bytes - m_nSentBefore;
    if (nSent < m_nHanded) {
        // PAPPL's log formats no size_t (%zu comes out as it stands).
        papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "Only %lu of the job's %lu bytes reached the printer", static_cast<unsigned long>(nSent),
                    static_cast<unsigned long>(m_nHanded));
        return false;
    }
    return !ConnectionCut();
}

bool StuckWriteGuard::ConnectionCut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCut;
}

void StuckWriteGuard::BeginWrite() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInWrite = true;
    m_lastMove = std::chrono::steady_clock::now();
    // No look yet, so a new write is not compared with an earlier one's backlog.
    m_nBacklog = -1;
}

void StuckWriteGuard::EndWrite() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInWrite = false;
}

// Looks ten times a second. papplJobIsCanceled reads the job's flags without a lock, and this
// thread holds none of PAPPL's.
void StuckWriteGuard::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(100));
        if (m_bStop || !m_bInWrite || !papplJobIsCanceled(m_pJob)) continue;
        const long nBacklog = PrinterConnectionBacklog(m_pDevice, m_deviceUri);
        // A fall from 9000 to 7000 restarts the limit; an equal, larger or negative reading does
        // not.
        if (nBacklog >= 0 && m_nBacklog >= 0 && nBacklog < m_nBacklog) m_lastMove = std::chrono::steady_clock::now();
        m_nBacklog = nBacklog;
        if (std::chrono::steady_clock::now() - m_lastMove < std::chrono::seconds(kStuckWriteSeconds)) continue;
        // Still under the mutex: EndWrite waits, so Flush sees the cut that freed its write.
        m_bCut = CutPrinterConnection(m_pDevice, m_deviceUri);
        lock.unlock();
        if (m_bCut) {
            papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR,
                        "The printer took no data for %d s after the job was cancelled: its connection is closed", kStuckWriteSeconds);
        } else {
            papplLogJob(m_pJob, PAPPL_LOGLEVEL_ERROR, "The printer takes no data, and its connection (%s) cannot be closed",
                        m_deviceUri.c_str());
        }
        return;  // one try per job
    }
}
