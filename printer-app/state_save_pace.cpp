// The state saved at a bounded rate, by a thread of the application's own.
#include "printer-app/state_save_pace.h"

#include <pthread.h>

#include "printer-app/restart_recovery.h"

namespace {

// One save at a time, whichever thread makes it.
std::mutex g_saveMutex;

// The running pacer, for the save callback, and the state file; under g_pacerMutex.
std::mutex g_pacerMutex;
StateSavePacer* g_pPacer = nullptr;
const char* g_pszStateFile = nullptr;

bool SaveNow(pappl_system_t* pSystem, void* pStateFile) {
    const std::lock_guard<std::mutex> lock(g_saveMutex);
    return SaveStateAndForgetEndedJobs(pSystem, pStateFile);
}

}  // namespace

bool SaveStatePaced(pappl_system_t* pSystem, void* pStateFile) {
    // The last ask, as the system stops, saves at once: nothing after it would.
    if (papplSystemIsRunning(pSystem)) {
        const std::lock_guard<std::mutex> lock(g_pacerMutex);
        if (g_pPacer != nullptr && g_pPacer->Ask(pStateFile)) return true;
    }
    return SaveNow(pSystem, pStateFile);
}

void SetPacedStateFile(const char* pszStateFile) {
    const std::lock_guard<std::mutex> lock(g_pacerMutex);
    g_pszStateFile = pszStateFile;
}

void StateSavePacer::AskForChange() {
    const std::lock_guard<std::mutex> lock(g_pacerMutex);
    if (g_pPacer != nullptr && g_pszStateFile != nullptr) g_pPacer->Ask(const_cast<char*>(g_pszStateFile));
}

StateSavePacer::StateSavePacer(pappl_system_t* pSystem)
    : m_pSystem(pSystem), m_lastSave(std::chrono::steady_clock::now() - std::chrono::milliseconds(kSaveIntervalMilliseconds)) {
    m_thread = std::thread(&StateSavePacer::Run, this);
    const std::lock_guard<std::mutex> lock(g_pacerMutex);
    g_pPacer = this;
}

StateSavePacer::~StateSavePacer() {
    {
        const std::lock_guard<std::mutex> lock(g_pacerMutex);
        if (g_pPacer == this) g_pPacer = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool StateSavePacer::Ask(void* pStateFile) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) return false;
        m_pStateFile = pStateFile;
        m_bChanged = true;
    }
    m_wake.notify_all();
    return true;
}

void StateSavePacer::Run() {
    pthread_setname_np(pthread_self(), "kv-state-save");  // for ps, gdb and the tests
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_bChanged; });
        if (!m_bChanged) return;  // stopping, nothing left to save
        // A change within the interval waits for its end, and takes the changes made meanwhile.
        const auto due = m_lastSave + std::chrono::milliseconds(kSaveIntervalMilliseconds);
        m_wake.wait_until(lock, due, [this] { return m_bStop; });
        m_bChanged = false;
        void* pStateFile = m_pStateFile;
        lock.unlock();
        SaveNow(m_pSystem, pStateFile);
        lock.lock();
        m_lastSave = std::chrono::steady_clock::now();
    }
}
