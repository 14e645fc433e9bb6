// The application's own thread that keeps socket:// printers' supplies and faults up to date.
#include "printer-app/printer_status_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "printer-app/pappl_compat.h"
#include "printer-app/printer_fault_job.h"

namespace {

// The running watch, for ReadSoon; guarded by g_watchMutex.
std::mutex g_watchMutex;
PrinterStatusWatch* g_pWatch = nullptr;

bool SameSupplies(const std::vector<PrinterSupplyStatus>& a, const std::vector<PrinterSupplyStatus>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].color != b[i].color || a[i].type != b[i].type ||
            a[i].bConsumed != b[i].bConsumed || a[i].nLevelPercent != b[i].nLevelPercent)
            return false;
    }
    return true;
}

// PAPPL holds the system's lock while it calls this: the id is a plain field read, no call back.
void NotePrinterId(pappl_printer_t* pPrinter, void* pData) {
    static_cast<std::vector<int>*>(pData)->push_back(papplPrinterGetID(pPrinter));
}

}  // namespace

PrinterStatusWatch::PrinterStatusWatch(pappl_system_t* pSystem) : m_pSystem(pSystem) {
    m_thread = std::thread(&PrinterStatusWatch::Watch, this);
    const std::lock_guard<std::mutex> lock(g_watchMutex);
    g_pWatch = this;
}

PrinterStatusWatch::~PrinterStatusWatch() {
    {
        const std::lock_guard<std::mutex> lock(g_watchMutex);
        if (g_pWatch == this) g_pWatch = nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void PrinterStatusWatch::ReadSoon() {
    const std::lock_guard<std::mutex> watchLock(g_watchMutex);
    if (g_pWatch == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock(g_pWatch->m_mutex);
        g_pWatch->m_bReadSoon = true;
    }
    g_pWatch->m_wake.notify_all();
}

bool PrinterStatusWatch::Stopping() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStop;
}

void PrinterStatusWatch::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        m_bReadSoon = false;
        lock.unlock();
        ReadAll();
        lock.lock();
        m_wake.wait_for(lock, std::chrono::seconds(kIntervalSeconds), [this] { return m_bStop || m_bReadSoon; });
    }
}

void PrinterStatusWatch::ReadAll() {
    std::vector<int> ids;
    papplSystemIteratePrinters(m_pSystem, NotePrinterId, &ids);
    // Printers deleted since the last round: what was shown for them goes too.
    for (auto applied = m_applied.begin(); applied != m_applied.end();) {
        if (std::find(ids.begin(), ids.end(), applied->first) != ids.end()) {
            ++applied;
            continue;
        }
        ForgetFaultJobs(applied->first);
        applied = m_applied.erase(applied);
    }
    for (const int nId : ids) {
        if (Stopping()) return;
        std::string host;
        {
            // The printer is found again by its id for each use, and kept from deletion meanwhile.
            const PrinterDeletionHold hold;
            pappl_printer_t* pPrinter = papplSystemFindPrinter(m_pSystem, nullptr, nId, nullptr);
            if (pPrinter == nullptr) continue;
            const char* pszUri = papplPrinterGetDeviceURI(pPrinter);
            host = SocketPrinterHost(pszUri != nullptr ? pszUri : "");
        }
        if (host.empty()) continue;
        Applied& applied = m_applied[nId];
        const auto now = std::chrono::steady_clock::now();
        PrinterStatus status;
        bool bAnswered = false;
        // A printer that does not answer SNMP (switched off, or SNMP turned off) costs a second
        // a round: it is asked less and less often, so the others' news is not held up.
        if (now >= applied.nextAsk) {
            bAnswered = ReadPrinterStatus(host, &status);
            applied.nSilentRounds = bAnswered ? 0 : std::min(applied.nSilentRounds + 1, 8);
            const int nWait = bAnswered ? 0 : std::min(kIntervalSeconds << (applied.nSilentRounds - 1), kSilentIntervalSeconds);
            applied.nextAsk = now + std::chrono::seconds(nWait);
        }
        const PrinterDeletionHold hold;
        pappl_printer_t* pPrinter = papplSystemFindPrinter(m_pSystem, nullptr, nId, nullptr);
        if (pPrinter == nullptr) continue;
        // A printer that answered before and has stopped answering is out of reach: offline,
        // its faults no longer known (its toners keep the levels it reported last). A silence
        // of a moment (a lost answer, a printer busy starting a job) keeps what it said.
        if (bAnswered) {
            applied.bAnswered = true;
            Apply(pPrinter, status);
        } else if (applied.bAnswered && applied.nSilentRounds >= kSilentRoundsOffline) {
            PrinterStatus unreachable;
            unreachable.reasons = PAPPL_PREASON_OFFLINE;
            Apply(pPrinter, unreachable);
        }
        // Its jobs are looked at either way: one that ended shows its own words again.
        ShowFaultsInJobs(pPrinter, applied.reasons);
    }
}

void PrinterStatusWatch::Apply(pappl_printer_t* pPrinter, const PrinterStatus& status) {
    Applied& applied = m_applied[papplPrinterGetID(pPrinter)];
    if (!status.supplies.empty() && !SameSupplies(status.supplies, applied.supplies)) {
        pappl_supply_t supplies[PAPPL_MAX_SUPPLY] = {};
        int nSupplies = 0;
        for (const PrinterSupplyStatus& found : status.supplies) {
            if (nSupplies == PAPPL_MAX_SUPPLY) break;
            pappl_supply_t& supply = supplies[nSupplies++];
            std::snprintf(supply.description, sizeof(supply.description), "%s", found.name.c_str());
            supply.color = found.color;
            supply.type = found.type;
            supply.is_consumed = found.bConsumed;
            supply.level = found.nLevelPercent;
        }
        papplPrinterSetSupplies(pPrinter, nSupplies, supplies);
        applied.supplies = status.supplies;
    }
    const pappl_preason_t reasons = status.reasons & kPrinterStatusReasons;
    if (reasons != applied.reasons) {
        papplPrinterSetReasons(pPrinter, reasons, kPrinterStatusReasons & ~reasons);
        applied.reasons = reasons;
    }
}
