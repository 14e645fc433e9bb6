// The workarounds for faults of PAPPL 1.3.1 (Debian 12's libpappl1), in one place. Each says
// which fault it covers; the package depends on that version, and the start-up check below
// refuses to run when the overrides do not take effect.
//
// Overrides of PAPPL's and avahi's own functions (defined here, exported by the executable so
// that the library's calls reach them first):
//   _papplPrinterCheckJobs     a job started twice (two threads for one pending job), and
//                              waiting jobs started newest first, and a job history that
//                              grows without end under steady load;
//   _papplJobCopyDocumentData  the server stopping for good on a raster document for a busy printer,
//                              which is spooled instead (raster_file_job.h), and refused
//                              requests leaving aborted jobs (refused_job.h);
//   _papplClientFlushDocumentData, pthread_rwlock_wrlock/_unlock (libpappl's)  with it, the
//                              server stopping for good when PAPPL aborts a job whose document it
//                              does not take while the state is saved (its locks in reverse order);
//   avahi_service_browser_new  the process ending on an assertion where no avahi-daemon runs;
//   bind (libcups's)           a control socket every local user may administer through;
//   ippAddStrings (libpappl's) a printer attribute that PAPPL adds again at every request, and
//                              the "auto" media source named twice;
//   ippSetOctetString (libpappl's) printer-input-tray describing one tray more than there are sources.
// In image_filter.cpp, PAPPL's own filters whose address it registers:
//   _papplJobFilterJPEG, _papplJobFilterPNG  a damaged or oversized image that PAPPL's PNG
//                              decoder spins on for ever (and its JPEG decoder prints grey): the
//                              image is first decoded in a child process under limits (image_check.h).
//   papplJobCreatePrintOptions a colour image made grey by those filters' own formula for a grey
//                              page: they get an RGB page, whose lines printfilter makes grey.
// In pappl_compat_input.cpp, faults a client's request reaches:
//   _papplClientProcessIPP     answers cut short by value tags libcups cannot write, and
//                              requested-attributes that hold a thread for minutes;
//   _papplJobProcess           a job started without a document (Release-Job, hold timers),
//                              and a job started twice by two looks (printed twice);
//   _papplJobProcessIPP        Close-Job of a job without a document leaving it held for ever;
//   _papplPrinterSetAttributes printer settings used although refused, and location texts lost;
//   cupsRasterReadHeader2, cupsRasterReadPixels
//                              colour raster aborted on a monochrome printer that announces it
//                              (colour_raster.h: printed grey by printfilter);
//   _papplPrinterProcessIPP    multiple-document-handling-default fixed at collated copies
//                              (collation_default.cpp: the model's stored Collate default), and
//                              JPEG and PDF size limits of 0 and CMYK JPEG announced
//                              (announced_values.h);
//   papplPrinterSetDriverDefaults vendor defaults stored unchecked (IPP, web page, state file);
//   httpGetField (libpappl's)  web requests answered under any host name (DNS rebinding);
//   papplPrinterDelete, papplDeviceClose  a printer deleted while it prints, read after it was
//                              freed, and a deleted printer's connection never closed; a
//                              deletion also waits for a PrinterDeletionHold.
// In pappl_compat_later_fixes.cpp, faults that later PAPPL releases mended (the verdicts on
// all of those are in docs/PAPPL.md):
//   papplSystemHashPassword    any password opening the web settings (PAPPL 1.4.8);
//   avahi_threaded_poll_new/_free, with avahi_service_browser_new above: the DNS-SD lock kept
//                              after a printer search without avahi-daemon (PAPPL 1.4.3);
//   avahi_record_browser_new, avahi_service_browser_free: DNS-SD answers written into freed
//                              memory after a printer search (PAPPL 1.4.3);
//   papplSystemRun, signal, cupsArrayCount (libpappl's): a minute's wait at every stop while a
//                              job is held or waits (PAPPL 1.4.9); cupsArrayCount also takes a
//                              refused request's job out of the history (refused_job.h);
//   papplPrinterCreate, ippAddInteger (libpappl's): a new printer's printer-id 0 (PAPPL 1.4.3);
//   _papplSystemConfigChanged  a change saved only when the main loop next woke (up to 30 s
//                              later, lost to a crash meanwhile), and a save after every change
//                              that held up every new connection (state_save_pace.h; not
//                              mended in later releases);
//   AddIpv6Listeners            no ::1 listener for "localhost" (PAPPL 1.4.10).
// Functions the driver calls:
//   CancelledBeforeStart       a Cancel-Job that meets a job as its thread starts it;
//   CutPrinterConnection       network device writes without a time limit;
//   PrinterConnectionBacklog   whether such a write still moves;
//   NetworkDeviceSocket        the descriptor of a network device's connection (device_drain.cpp).
// In restart_recovery.cpp, through public functions only: a job saved as printing loaded as
//   printing for ever after a crash, waiting jobs never started after a restart, and the state
//   file rewritten in place (a kill during the save cuts it short).
// Elsewhere, with the reason at the spot (they follow from PAPPL's design rather than a fault):
//   job_common.h: one job at a time on a printer's device (PrinterModel::jobMutex), which the
//   job-start override does not fully give; raster_job.cpp: image filters told to make one copy
//   (copies are made by the page plan for every format); ipp_options.cpp: a default output bin;
//   job_pin.h: no job-password-supported.
#pragma once

#include <pappl/pappl.h>

#include <string>

// PAPPL 1.3.1 starts a job's thread while the job is still pending; a Cancel-Job that comes in
// before the thread has marked it processing cancels it as a pending job (its document file is
// removed, its file name cleared) and the thread then runs it anyway, as if it had never been
// cancelled. Such a job is known by its missing document: this cancels it once more, now as a
// processing job, so that it ends as cancelled, and returns true; the caller then leaves the
// device alone. REQUIRES: called in the job's thread, from a filter or print-file callback.
bool CancelledBeforeStart(pappl_job_t* pJob);

// PAPPL's network devices (socket:, and dnssd: and snmp:, which it opens the same way) write
// with no time limit: a printer that takes no data holds the writing thread for ever. Cuts the
// device's connection (shutdown of its socket), so that the blocked write and all later ones
// fail. False when the device is no network socket it can find. Safe from any thread while the
// device is open.
bool CutPrinterConnection(pappl_device_t* pDevice, const std::string& deviceUri);

// The bytes the device's connection still holds for the printer (sent but not yet taken, and
// not yet sent), or -1 when the device is no network socket it can find. A queue that shrinks
// is a printer that takes data, however long one write waits: the system wakes a writer only
// once a good part of a large socket buffer is free. Safe from any thread while the device is open.
long PrinterConnectionBacklog(pappl_device_t* pDevice, const std::string& deviceUri);

// The socket of a network device (socket:, dnssd: or snmp:; connected, or ended), or -1. PAPPL
// 1.3.1's network device data begins with the connection's descriptor, which PAPPL does not
// make public: it is returned only when it really is a stream socket. The caller checks what
// else it needs of it (connected, TCP). Safe from any thread while the device is open.
int NetworkDeviceSocket(pappl_device_t* pDevice, const std::string& deviceUri);

// How many jobs without a document a started job thread has put back on hold so far (the look
// for a next job then looks again).
unsigned JobsHeldBackForTheirDocument();

// While one lives on a thread, a deletion of its job's printer that a Delete-Printer left to the
// job's end waits until the scope ends (PAPPL reads the printer after deleting it). REQUIRES:
// made around PAPPL's processing of one job, in that job's thread, with no PAPPL lock held.
class JobEndScope {
public:
    JobEndScope();
    ~JobEndScope();
    JobEndScope(const JobEndScope&) = delete;
    JobEndScope& operator=(const JobEndScope&) = delete;

private:
    bool m_bOuter;
};

// While one lives, no printer is deleted: a deletion waits for it. PAPPL frees a deleted printer
// at once, with no count of who still holds it, so a thread of the application's own that
// finds a printer by its id keeps one for as long as it uses the printer. REQUIRES: made with
// no PAPPL lock held, by a thread that PAPPL never waits for, and kept for moments only.
class PrinterDeletionHold {
public:
    PrinterDeletionHold();
    ~PrinterDeletionHold();
    PrinterDeletionHold(const PrinterDeletionHold&) = delete;
    PrinterDeletionHold& operator=(const PrinterDeletionHold&) = delete;
};

// The device a job of the printer writes to: PAPPL leaves a deleted printer's device open (its
// connection to the printer too), so it is closed with the printer's deletion, unless PAPPL
// closed it before. Safe from any thread.
void NotePrinterDevice(pappl_printer_t* pPrinter, pappl_device_t* pDevice);

// The names the web server answers to, besides literal addresses and localhost: the system's
// host name and listenName (the listen-hostname option). Called once the system is made.
void KnowHostNames(pappl_system_t* pSystem, const std::string& listenName);

// Whether a Host: field (a name or address, with or without ":port") names this server.
bool IsKnownHostName(pappl_system_t* pSystem, const std::string& listenName, const std::string& hostField);

// Adds the IPv6 loopback listener to a server on "localhost", which PAPPL 1.3.1 leaves out (see
// pappl_compat_later_fixes.cpp). Call right after papplSystemAddListeners for host.
void AddIpv6Listeners(pappl_system_t* pSystem, const std::string& host);

// Hands PAPPL's DNS-SD lock back after avahi made no browser for PAPPL's printer search, which
// keeps the lock then (see pappl_compat_later_fixes.cpp). pCaller: the browser's caller.
void ReleasePapplDnssdLock(const void* pCaller);

// Whether the overrides above are what PAPPL's own calls reach in this process. Checked at
// start-up: a libpappl built otherwise (its internal calls bound inside the library) would
// bring the faults back silently. Describes the problem in *pWhy when false.
// A replacement missing from the executable's export list (printer-app/pappl_overrides.txt)
// or a listed one without its replacement is a failure too: it might work only by chance.
bool PapplOverridesInEffect(std::string* pWhy);

// The export list the executable was linked with, names separated by spaces.
const char* ExportedOverrides();
// "" when the names in exported are exactly the replacements; otherwise what is wrong.
std::string OverrideListMismatch(const std::string& exported);
