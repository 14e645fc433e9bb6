// Ends a cancelled job whose printer takes no data. PAPPL's network device writes without a
// time limit, so a printer that is unplugged or switched off in the middle of a job holds the
// job's thread in a write for ever, Cancel-Job or not. The guard watches a job's writes to its
// printer from a thread of its own: once the job is cancelled and one write has not returned for
// kStuckWriteSeconds with nothing moving, it cuts the printer connection; the write fails and
// the job ends. A printer that still takes data, however slowly, keeps the orderly end of a
// cancelled job's stream: its writes return, or the connection's backlog shrinks while one waits
// (a large socket buffer wakes its writer only once a good part of it is free, which at a slow
// printer's pace can take longer than the limit).
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

constexpr int kStuckWriteSeconds = 2;

class StuckWriteGuard {
public:
    // pJob's writes to pDevice are watched until the guard goes. REQUIRES: called in the job's
    // thread, outside PAPPL's callbacks that hold its locks (it reads the printer's device URI).
    StuckWriteGuard(pappl_job_t* pJob, pappl_device_t* pDevice);
    ~StuckWriteGuard();
    StuckWriteGuard(const StuckWriteGuard&) = delete;
    StuckWriteGuard& operator=(const StuckWriteGuard&) = delete;

    // papplDeviceWrite, watched: the same result as PAPPL's.
    ssize_t Write(const void* pData, size_t nLength);
    // papplDeviceFlush, watched. True when every byte written reached the printer: PAPPL keeps
    // small writes in a buffer of its own and says nothing when sending that fails (a printer
    // that dropped the connection), so the device's count of bytes sent is what tells.
    bool Flush();

    bool ConnectionCut() const;
    pappl_device_t* Device() const { return m_pDevice; }
    const std::string& DeviceUri() const { return m_deviceUri; }

    // Runs wait (the job's wait for its printer to take the rest of the stream: device_drain.h)
    // watched as a write: a cancelled job's wait that sees nothing move is cut the same way.
    template <typename Wait>
    auto Watched(Wait&& wait) {
        BeginWrite();
        auto result = wait();
        EndWrite();
        return result;
    }

private:
    void BeginWrite();
    void EndWrite();
    void Watch();

    pappl_job_t* m_pJob;
    pappl_device_t* m_pDevice;
    std::string m_deviceUri;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bInWrite = false;
    bool m_bCut = false;
    std::chrono::steady_clock::time_point m_lastMove;  // a write began, or the backlog shrank
    long m_nBacklog = -1;                              // the connection's backlog at the last look
    size_t m_nSentBefore = 0;    // the device's count of bytes sent when the job began
    size_t m_nHanded = 0;        // bytes the job gave PAPPL to send
    std::thread m_thread;
};
