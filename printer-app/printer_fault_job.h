// A job waiting at a printer that a fault stopped (out of paper, a jam, an open cover, no toner,
// offline): its job-state-reasons and its message say so while the fault lasts, and its own
// message comes back once the printer prints again or the job has ended.
#pragma once

#include <pappl/pappl.h>

#include <string>

// The printer's faults that stop it printing; the low ones only warn.
constexpr pappl_preason_t kStoppingReasons = PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_COVER_OPEN |
                                             PAPPL_PREASON_TONER_EMPTY | PAPPL_PREASON_MARKER_SUPPLY_EMPTY |
                                             PAPPL_PREASON_OFFLINE | PAPPL_PREASON_INPUT_TRAY_MISSING;

// "Waiting for the printer: out of paper, cover open." for the stopping faults among reasons,
// in a fixed order; "" when there is none.
std::string StoppedPrinterMessage(pappl_preason_t reasons);

// Sets the job's message (printf-style, as papplJobSetMessage). Every part of the application
// sets a job's message through this, so that a message shown for a fault gives way to the
// job's own newer one when the fault ends.
void SetJobMessage(pappl_job_t* pJob, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Shows the stopping faults among reasons (the printer's, as it reported them last) in the
// printer's processing jobs: job-state-reasons printer-stopped (the job stays processing: the
// physical printer stopped, not the queue) and the message above; takes them away from jobs
// that no longer wait for them (the fault gone, or the job ended). The job's own message set
// meanwhile comes back, or PAPPL's words for the job's state when there was none.
// REQUIRES: no PAPPL lock held, and the printer kept from deletion (PrinterDeletionHold).
void ShowFaultsInJobs(pappl_printer_t* pPrinter, pappl_preason_t reasons);

// Forgets a deleted printer's jobs. REQUIRES: as ShowFaultsInJobs.
void ForgetFaultJobs(int nPrinterId);
