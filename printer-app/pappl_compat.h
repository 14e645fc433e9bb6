// The workarounds for faults of PAPPL 1.3.1 (Debian 12's libpappl1), in one place. Each says
// which fault it covers; the package depends on that version, and the start-up check below
// refuses to run when the overrides do not take effect.
//
// Overrides of PAPPL's and avahi's own functions (defined here, exported by the executable so
// that the library's calls reach them first):
//   _papplPrinterCheckJobs     a job started twice (two threads for one pending job), and
//                              waiting jobs started newest first, and a job history that
//                              grows without end under steady load;
//   _papplJobCopyDocumentData  the server stopping for good on a raster document for a busy printer;
//   avahi_service_browser_new  the process ending on an assertion where no avahi-daemon runs;
//   bind (libcups's)           a control socket every local user may administer through;
//   ippAddStrings (libpappl's) a printer attribute that PAPPL adds again at every request, and
//                              the "auto" media source named twice;
//   ippSetOctetString (libpappl's) printer-input-tray describing one tray more than there are sources.
// Functions the driver calls:
//   CancelledBeforeStart       a Cancel-Job that meets a job as its thread starts it;
//   CutPrinterConnection       network device writes without a time limit;
//   PrinterConnectionBacklog   whether such a write still moves.
// Elsewhere, with the reason at the spot (they follow from PAPPL's design rather than a fault):
//   driver.cpp: one job at a time on a printer's device (PrinterModel::jobMutex), which the
//   job-start override does not fully give; image filters told to make one copy (copies are
//   made by the job engine for every format); ipp_options.cpp: a default output bin; job_pin.h:
//   no job-password-supported.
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

// Whether the overrides above are what PAPPL's own calls reach in this process. Checked at
// start-up: a libpappl built otherwise (its internal calls bound inside the library) would
// bring the faults back silently. Describes the problem in *pWhy when false.
bool PapplOverridesInEffect(std::string* pWhy);
