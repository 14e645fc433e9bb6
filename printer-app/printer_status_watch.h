// The application's own thread that keeps every socket:// printer's supplies and faults as the
// printer reports them over SNMP, whether or not a client asks and whether or not it prints.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "printer-app/printer_status.h"

class PrinterStatusWatch {
public:
    // Starts the thread for system; it reads every printer at once, then every few seconds.
    explicit PrinterStatusWatch(pappl_system_t* pSystem);
    // Stops the thread: it ends within the one request it may be waiting for (a second at most).
    ~PrinterStatusWatch();
    PrinterStatusWatch(const PrinterStatusWatch&) = delete;
    PrinterStatusWatch& operator=(const PrinterStatusWatch&) = delete;

    // Asks the running watch, if any, to read every printer now (a job ended). Takes no PAPPL
    // lock and calls no PAPPL function, so a PAPPL callback may call it.
    static void ReadSoon();

    static constexpr int kIntervalSeconds = 5;

private:
    // What the watch last gave PAPPL for a printer, so it changes only what changed.
    struct Applied {
        std::vector<PrinterSupplyStatus> supplies;
        pappl_preason_t reasons = PAPPL_PREASON_NONE;
        bool bAnswered = false;                        // has answered SNMP since it was added
        int nSilentRounds = 0;                         // asks in a row without an answer
        std::chrono::steady_clock::time_point nextAsk;  // a silent printer's next ask
    };
    // A silent printer is asked after 5, 10, 20, then every 30 s: one that comes back shows
    // its state within half a minute.
    static constexpr int kSilentIntervalSeconds = 30;
    // Asks in a row without an answer that make a printer that answered before offline: the
    // second comes some 6 s after the first, within 15 s of the last answer.
    static constexpr int kSilentRoundsOffline = 2;

    void Watch();
    void ReadAll();
    void Apply(pappl_printer_t* pPrinter, const PrinterStatus& status);
    bool Stopping();

    pappl_system_t* m_pSystem;
    std::map<int, Applied> m_applied;  // by printer id; the watch's thread only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bReadSoon = false;
    std::thread m_thread;
};
