// The workarounds for faults of PAPPL 1.3.1 that later PAPPL releases mended and that this
// application's users reach (docs/PAPPL.md has the verdicts on the others).
#include "printer-app/pappl_compat.h"

#include <avahi-client/lookup.h>
#include <avahi-common/thread-watch.h>
#include <dlfcn.h>
#include <link.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printer-app/printer_status_watch.h"
#include "printer-app/refused_job.h"
#include "printer-app/state_save_pace.h"

namespace {

// Whether the code at pAddress (a return address) belongs to libpappl.
bool InPappl(const void* pAddress) {
    Dl_info info{};
    return dladdr(pAddress, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "/libpappl.so") != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Any password opening the web interface's settings (mended in PAPPL 1.4.8). Where no PAM
// service checks logins (the server on loopback), the Security page sets a password, which
// PAPPL keeps as "nonce~hash". To check a password it hashes it with the nonce of the stored
// one, but 1.3.1 cuts that nonce at ':' instead of '~': it takes the whole stored text for the
// nonce, so that every result begins with the stored text, and its login (which compares as
// many characters as the stored one has) takes every password; the Security page's exact comparison refuses every
// old password, so the password can never be changed. This definition, exported by the
// executable, is what PAPPL's calls reach: the same hash, with the nonce cut where PAPPL puts
// it. The texts are cut as PAPPL 1.3.1 cuts them (a nonce of at most 99 characters, the hashed
// "nonce:password" of at most 255), so that passwords stored by it still match.

extern "C" char* papplSystemHashPassword(pappl_system_t* system, const char* salt, const char* password, char* buffer,
                                         size_t bufsize) {
    if (buffer == nullptr || bufsize == 0) return buffer;
    *buffer = '\0';
    if (system == nullptr || password == nullptr) return buffer;
    constexpr size_t kMaxNonce = 99, kMaxHashed = 255;
    const char* pszEnd = salt != nullptr ? std::strchr(salt, '~') : nullptr;
    std::string nonce;
    if (pszEnd != nullptr) {
        nonce.assign(salt, std::min(static_cast<size_t>(pszEnd - salt), kMaxNonce));
    } else {
        char szNonce[32];
        std::snprintf(szNonce, sizeof(szNonce), "%08x%08x", papplGetRand(), papplGetRand());
        nonce = szNonce;
    }
    std::string hashed = nonce + ":" + password;
    if (hashed.size() > kMaxHashed) hashed.resize(kMaxHashed);
    unsigned char hash[32];
    char szHex[2 * sizeof(hash) + 1];
    const bool bHashed = cupsHashData("sha2-256", hashed.data(), hashed.size(), hash, sizeof(hash)) == static_cast<ssize_t>(sizeof(hash)) &&
                         cupsHashString(hash, sizeof(hash), szHex, sizeof(szHex)) != nullptr;
    explicit_bzero(hashed.data(), hashed.size());
    if (bHashed) std::snprintf(buffer, bufsize, "%s~%s", nonce.c_str(), szHex);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// The server stopping for good after a search for printers where D-Bus runs but avahi-daemon
// does not (mended in PAPPL 1.4.3). PAPPL's DNS-SD search (the web interface's Add Printer
// page, PAPPL-Find-Devices) takes its DNS-SD lock, the lock of avahi's event thread, and keeps
// it when avahi makes no browser, as it makes none while its client waits for the daemon. Every
// later use of DNS-SD then waits for ever: the next search, and the announcement of a printer
// whose settings change, which holds the printer's lock meanwhile, so that nothing on that
// printer is answered again. The event thread PAPPL makes is noted here, and the browser's
// override in pappl_compat.cpp hands the lock back when avahi made no browser.

namespace {

std::atomic<AvahiThreadedPoll*> g_pPapplPoll{nullptr};

}  // namespace

extern "C" AvahiThreadedPoll* avahi_threaded_poll_new(void) {
    using PollNew = AvahiThreadedPoll* (*)();
    static const PollNew pReal = reinterpret_cast<PollNew>(dlsym(RTLD_NEXT, "avahi_threaded_poll_new"));
    if (pReal == nullptr) return nullptr;
    AvahiThreadedPoll* pPoll = pReal();
    if (pPoll != nullptr && InPappl(__builtin_return_address(0))) g_pPapplPoll = pPoll;
    return pPoll;
}

extern "C" void avahi_threaded_poll_free(AvahiThreadedPoll* pPoll) {
    using PollFree = void (*)(AvahiThreadedPoll*);
    static const PollFree pReal = reinterpret_cast<PollFree>(dlsym(RTLD_NEXT, "avahi_threaded_poll_free"));
    AvahiThreadedPoll* pExpected = pPoll;
    g_pPapplPoll.compare_exchange_strong(pExpected, nullptr);
    if (pReal != nullptr) pReal(pPoll);
}

void ReleasePapplDnssdLock(const void* pCaller) {
    // PAPPL locks its event thread only while it has a client, so a failed browser of a real
    // client comes with the lock held.
    using PollUnlock = void (*)(AvahiThreadedPoll*);
    static const PollUnlock pUnlock = reinterpret_cast<PollUnlock>(dlsym(RTLD_DEFAULT, "avahi_threaded_poll_unlock"));
    AvahiThreadedPoll* pPoll = g_pPapplPoll.load();
    if (pPoll != nullptr && pUnlock != nullptr && InPappl(pCaller)) pUnlock(pPoll);
}

// ---------------------------------------------------------------------------------------------
// Freed memory written by DNS-SD answers after a printer search (mended in PAPPL 1.4.3). For
// each DNS-SD printer its search finds, PAPPL starts a lookup of the printer's TXT record,
// whose answers it writes into the device it found, and never ends the lookup: the device is
// freed once the search has listed it, the lookup keeps running in avahi (one more at every
// search), and a printer that announces its TXT record again (a restart, a changed setting)
// has its answer written into freed memory. PAPPL's search makes the lookups, from avahi's
// event thread, only while its browser runs, and frees the browser holding its DNS-SD lock
// before it lists the devices: the lookups it made end there too, so no answer comes later. A
// second search at the same moment has its lookups ended with the first one's end: its devices
// may then lack their make and model, never more.

namespace {

std::mutex g_lookupMutex;
std::vector<AvahiRecordBrowser*> g_papplLookups;  // PAPPL's TXT lookups not yet ended, under g_lookupMutex

}  // namespace

extern "C" AvahiRecordBrowser* avahi_record_browser_new(AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol,
                                                        const char* name, uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                                        AvahiRecordBrowserCallback callback, void* userdata) {
    using RecordBrowserNew = decltype(&avahi_record_browser_new);
    static const RecordBrowserNew pReal = reinterpret_cast<RecordBrowserNew>(dlsym(RTLD_NEXT, "avahi_record_browser_new"));
    if (pReal == nullptr) return nullptr;
    AvahiRecordBrowser* pLookup = pReal(client, interface, protocol, name, clazz, type, flags, callback, userdata);
    if (pLookup != nullptr && InPappl(__builtin_return_address(0))) {
        std::lock_guard<std::mutex> lock(g_lookupMutex);
        g_papplLookups.push_back(pLookup);
    }
    return pLookup;
}

extern "C" int avahi_service_browser_free(AvahiServiceBrowser* pBrowser) {
    using BrowserFree = int (*)(AvahiServiceBrowser*);
    using RecordBrowserFree = int (*)(AvahiRecordBrowser*);
    static const BrowserFree pReal = reinterpret_cast<BrowserFree>(dlsym(RTLD_NEXT, "avahi_service_browser_free"));
    static const RecordBrowserFree pFreeLookup = reinterpret_cast<RecordBrowserFree>(dlsym(RTLD_DEFAULT, "avahi_record_browser_free"));
    if (pReal == nullptr) return -1;
    if (pFreeLookup != nullptr && InPappl(__builtin_return_address(0))) {
        std::vector<AvahiRecordBrowser*> lookups;
        {
            std::lock_guard<std::mutex> lock(g_lookupMutex);
            lookups.swap(g_papplLookups);
        }
        for (AvahiRecordBrowser* pLookup : lookups) pFreeLookup(pLookup);
    }
    return pReal(pBrowser);
}

// ---------------------------------------------------------------------------------------------
// A minute's wait at every stop while a job is held or waits for a stopped printer (mended in
// PAPPL 1.4.9). After SIGTERM (systemctl stop, a package upgrade) or Shutdown-System, PAPPL's
// main loop ends only once no printer has an active job, or a minute later: a held job, which
// waits for a person, or a job for a stopped printer keeps the service from stopping for that
// minute, although PAPPL keeps such jobs in its state file for the next start. PAPPL 1.4.9 waits
// for printing jobs only, and so does this: a watch beside the main loop (papplSystemRun below)
// sees the stop come, and once no printer prints, the main loop's next count of the system's
// printers for its test of active jobs, and only that one, is answered with none (the loop then
// counts no active jobs and ends in its own way). The printers array is known from a call of
// papplSystemIteratePrinters, whose first count is of that array; the main loop's calls are known
// by their return address inside libpappl's papplSystemRun. PAPPL's SIGTERM comes through its
// own handler, which the signal() override below wraps.

namespace {

using SignalHandler = void (*)(int);

std::atomic<bool> g_bStopSignalled{false};
std::atomic<SignalHandler> g_papplStopHandler{nullptr};

void NoteStopSignal(int nSignal) {
    g_bStopSignalled = true;
    if (const SignalHandler handler = g_papplStopHandler.load()) handler(nSignal);
}

// libpappl's papplSystemRun, as a range of code addresses.
std::atomic<const char*> g_pRunStart{nullptr};
std::atomic<size_t> g_nRunSize{0};

bool InPapplSystemRun(const void* pAddress) {
    const char* pStart = g_pRunStart.load();
    const auto* p = static_cast<const char*>(pAddress);
    return pStart != nullptr && p >= pStart && p < pStart + g_nRunSize.load();
}

// The printers array, and whether the main loop's next count of it is to be answered with none.
std::atomic<cups_array_t*> g_pPrintersArray{nullptr};
std::atomic<bool> g_bEndMainLoop{false};

// Set while the watch learns the printers array: the first array counted in its thread.
thread_local bool tl_bLearnArray = false;
thread_local cups_array_t* tl_pLearnedArray = nullptr;

struct PrinterScan {
    bool bPrinting = false;
};

void ScanPrinter(pappl_printer_t* pPrinter, void* pData) {
    if (papplPrinterGetState(pPrinter) == IPP_PSTATE_PROCESSING) static_cast<PrinterScan*>(pData)->bPrinting = true;
}

std::mutex g_watchMutex;
std::condition_variable g_watchWake;
bool g_bRunEnded = false;  // under g_watchMutex

// Runs beside papplSystemRun until it returns. Takes no lock that PAPPL's threads wait for:
// PAPPL's public accessors only, from a thread of its own.
void WatchForStop(pappl_system_t* pSystem) {
    using namespace std::chrono;
    bool bSeenRunning = false;
    auto nextTry = steady_clock::now();
    std::unique_lock<std::mutex> lock(g_watchMutex);
    while (!g_bRunEnded) {
        g_watchWake.wait_for(lock, milliseconds(200));
        if (g_bRunEnded) break;
        lock.unlock();
        bSeenRunning = bSeenRunning || papplSystemIsRunning(pSystem);
        const bool bStopping = g_bStopSignalled || (bSeenRunning && papplSystemIsShutdown(pSystem));
        if (bStopping && !g_bEndMainLoop && steady_clock::now() >= nextTry) {
            PrinterScan scan;
            tl_bLearnArray = true;
            tl_pLearnedArray = nullptr;
            papplSystemIteratePrinters(pSystem, ScanPrinter, &scan);
            tl_bLearnArray = false;
            if (tl_pLearnedArray != nullptr && !scan.bPrinting) {
                g_pPrintersArray = tl_pLearnedArray;
                g_bEndMainLoop = true;
                // Should another count of the main loop take the answer (a DNS-SD name
                // collision being handled), the next try comes once the loop had its turn.
                nextTry = steady_clock::now() + milliseconds(1500);
            }
        }
        lock.lock();
    }
}

}  // namespace

extern "C" SignalHandler signal(int nSignal, SignalHandler handler) noexcept {
    using Signal = SignalHandler (*)(int, SignalHandler);
    static const Signal pReal = reinterpret_cast<Signal>(dlsym(RTLD_NEXT, "signal"));
    if (pReal == nullptr) return SIG_ERR;
    if ((nSignal == SIGTERM || nSignal == SIGINT) && handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR &&
        InPappl(__builtin_return_address(0))) {
        g_papplStopHandler = handler;
        return pReal(nSignal, NoteStopSignal);
    }
    return pReal(nSignal, handler);
}

extern "C" int cupsArrayCount(cups_array_t* pArray) {
    using Count = int (*)(cups_array_t*);
    static const Count pReal = reinterpret_cast<Count>(dlsym(RTLD_NEXT, "cupsArrayCount"));
    if (pReal == nullptr) return 0;
    NoteJobArrayCount(pArray);  // a refused request's job leaving the history (refused_job.h)
    if (tl_bLearnArray) {
        tl_bLearnArray = false;
        tl_pLearnedArray = pArray;
    }
    if (g_bEndMainLoop.load(std::memory_order_relaxed) && pArray != nullptr && pArray == g_pPrintersArray.load() &&
        InPapplSystemRun(__builtin_return_address(0)) && g_bEndMainLoop.exchange(false)) {
        return 0;
    }
    return pReal(pArray);
}

// Every change of the system's configuration, from whichever thread: the state save hears of it
// (state_save_pace.h) instead of waiting for PAPPL's main loop to wake again.
extern "C" void _papplSystemConfigChanged(pappl_system_t* pSystem) {
    using ConfigChanged = void (*)(pappl_system_t*);
    static const ConfigChanged pReal = reinterpret_cast<ConfigChanged>(dlsym(RTLD_NEXT, "_papplSystemConfigChanged"));
    if (pReal != nullptr) pReal(pSystem);
    // PAPPL may hold any of its locks here (the system's too): no PAPPL call, only the ask.
    StateSavePacer::AskForChange();
}

extern "C" void papplSystemRun(pappl_system_t* pSystem) {
    using Run = void (*)(pappl_system_t*);
    static const Run pReal = reinterpret_cast<Run>(dlsym(RTLD_NEXT, "papplSystemRun"));
    if (pReal == nullptr) return;
    Dl_info info{};
    void* pEntry = nullptr;
    if (dladdr1(reinterpret_cast<void*>(pReal), &info, &pEntry, RTLD_DL_SYMENT) != 0 && pEntry != nullptr) {
        const auto* pSymbol = static_cast<const ElfW(Sym)*>(pEntry);
        g_nRunSize = pSymbol->st_size;
        g_pRunStart = reinterpret_cast<const char*>(pReal);
    }
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_bRunEnded = false;
    }
    std::thread watch(WatchForStop, pSystem);
    {
        // The printers' own state over SNMP, read while the system runs, ended before it is deleted.
        const PrinterStatusWatch statusWatch(pSystem);
        const StateSavePacer savePacer(pSystem);
        pReal(pSystem);
    }
    {
        std::lock_guard<std::mutex> lock(g_watchMutex);
        g_bRunEnded = true;
    }
    g_watchWake.notify_all();
    watch.join();
    g_bEndMainLoop = false;
}

// ---------------------------------------------------------------------------------------------
// A new printer reporting printer-id 0 until the next start (mended in PAPPL 1.4.3). PAPPL adds
// a printer made by Create-Printer (the add sub-command, the Add Printer page) with the id it
// was asked for, 0, as its printer-id attribute, and only then gives it the system's next id.
// Clients find the printer by that attribute: the delete and modify sub-commands fail ("Unable
// to get information for printer") until a restart has loaded the printer with its id. This
// definition, exported by the executable, is what PAPPL's calls reach: it makes new printers
// one at a time, knowing the id the system will give (state loading passes the ids it has),
// and libpappl's ippAddInteger below puts that id in the attribute instead of 0.

namespace {

std::mutex g_createMutex;
thread_local int tl_nNewPrinterId = 0;  // the id the printer being made in this thread will get

}  // namespace

extern "C" pappl_printer_t* papplPrinterCreate(pappl_system_t* system, int printer_id, const char* printer_name,
                                               const char* driver_name, const char* device_id, const char* device_uri) {
    using Create = pappl_printer_t* (*)(pappl_system_t*, int, const char*, const char*, const char*, const char*);
    static const Create pReal = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
    if (pReal == nullptr) return nullptr;
    if (printer_id != 0 || system == nullptr) return pReal(system, printer_id, printer_name, driver_name, device_id, device_uri);
    std::lock_guard<std::mutex> lock(g_createMutex);
    tl_nNewPrinterId = papplSystemGetNextPrinterID(system);
    pappl_printer_t* pPrinter = pReal(system, 0, printer_name, driver_name, device_id, device_uri);
    const int nExpected = tl_nNewPrinterId;
    tl_nNewPrinterId = 0;
    if (pPrinter != nullptr && papplPrinterGetID(pPrinter) != nExpected) {
        papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_WARN, "The printer got id %d, not %d: its printer-id attribute is wrong until a restart.",
                        papplPrinterGetID(pPrinter), nExpected);
    }
    return pPrinter;
}

extern "C" ipp_attribute_t* ippAddInteger(ipp_t* ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name, int value) {
    using AddInteger = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int);
    static const AddInteger pReal = reinterpret_cast<AddInteger>(dlsym(RTLD_NEXT, "ippAddInteger"));
    if (pReal == nullptr) return nullptr;
    if (tl_nNewPrinterId > 0 && value == 0 && name != nullptr && std::strcmp(name, "printer-id") == 0) value = tl_nNewPrinterId;
    return pReal(ipp, group, value_tag, name, value);
}

// ---------------------------------------------------------------------------------------------
// No IPv6 listener for a host name (mended in PAPPL 1.4.10). PAPPL 1.3.1 adds a name's IPv6
// addresses only when it found no IPv4 one, so the server on "localhost" listened on 127.0.0.1
// alone and a client that reaches localhost as ::1 was refused. The loopback name gets ::1 as
// well, where the machine has it (PAPPL takes "::1" as a name, and finds only its IPv6 address).

void AddIpv6Listeners(pappl_system_t* pSystem, const std::string& host) {
    if (host != "localhost") return;
    const int nFd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bHasIpv6 = nFd >= 0 && bind(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (nFd >= 0) close(nFd);
    if (bHasIpv6 && !papplSystemAddListeners(pSystem, "::1")) {
        papplLog(pSystem, PAPPL_LOGLEVEL_WARN, "Cannot listen on ::1: clients reach the server on 127.0.0.1 only.");
    }
}
