// The state saved at a bounded rate. PAPPL's main loop asks for a save after every change (a
// dozen times a second under load), and each save holds the system's lock, which every new
// connection waits for, for as long as writing every kept job takes. An ask here only marks the
// state changed; a thread of the application's own saves it at most once every
// kSaveIntervalMilliseconds, and the last ask, as the system stops, saves at once.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

constexpr int kSaveIntervalMilliseconds = 1000;

// PAPPL's save callback (data: the state file's path as a C string, as for
// SaveStateAndForgetEndedJobs): with a pacer running, marks the state changed and returns; else
// (the system stops, or none runs) saves at once.
bool SaveStatePaced(pappl_system_t* pSystem, void* pStateFile);

// The state file the pacer saves to (the save callback's data). PAPPL asks for a save only when
// its main loop wakes, which may come before a request thread's change (that change then waited
// for the next connection, up to 30 s, and a crash lost it): the pacer also hears of every
// change itself (_papplSystemConfigChanged, see pappl_compat.h) and saves it. The text stays for
// the whole run.
void SetPacedStateFile(const char* pszStateFile);

// The saving thread, for one run of the system. REQUIRES: made before papplSystemRun and ended
// after it returned (its last save is PAPPL's own, at once).
class StateSavePacer {
public:
    explicit StateSavePacer(pappl_system_t* pSystem);
    ~StateSavePacer();  // saves what is still marked, then ends
    StateSavePacer(const StateSavePacer&) = delete;
    StateSavePacer& operator=(const StateSavePacer&) = delete;

    // Marks the state changed; false when the pacer is stopping (the caller saves itself).
    // Takes no PAPPL lock: PAPPL may hold any of its own when it calls.
    bool Ask(void* pStateFile);

    // The running pacer's Ask with the file of SetPacedStateFile; nothing without them.
    static void AskForChange();

private:
    void Run();

    pappl_system_t* m_pSystem;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    void* m_pStateFile = nullptr;  // under m_mutex; set by the first ask
    bool m_bChanged = false;       // under m_mutex
    bool m_bStop = false;          // under m_mutex
    std::chrono::steady_clock::time_point m_lastSave;  // the pacer's thread only
    std::thread m_thread;
};
