// The end of a job's stream at its printer: a job ends only once the printer has taken all of it.
//
// PAPPL's network device is done with a write once the system has the bytes: a job to a
// printer that stops reading (paper out, busy at its panel) or reads slowly would end
// "completed" with its end still in the connection's buffers, or with nothing read at all.
// After the job's last write and PAPPL's flush the job waits here until the printer's side of
// the connection has acknowledged every byte (Linux's SIOCOUTQ: bytes not yet acknowledged).
// Other devices need no wait: a file's write is done when it returns (fsync would add safety
// against a power cut, not the printer's receipt), and PAPPL's USB writes are bulk transfers
// that return once the printer acknowledged them.
//
// There is no time limit while the job is not cancelled: a printer that stops reading may go on
// at any moment (someone loads paper), and neither "completed" nor "aborted" would be true
// before then; the stuck-write guard's limit is for a cancelled job, and a printer busy with
// its pages may well stop reading for longer. The job stays processing and says why (the
// printer's "other" reason and the job's message). A Cancel-Job ends the wait: at once for a
// printer seen taking data (the system delivers the rest, the stream's orderly end included),
// and through the stuck-write guard for one that takes none, whose connection is closed after
// kStuckWriteSeconds as for a blocked write. A printer that is gone for good ends the
// connection by the system's own retransmission limit, and the job fails.
#pragma once

#include <pappl/pappl.h>

#include <string>

#include "printer-app/stuck_write_guard.h"

// The job's message while it waits for its printer.
constexpr const char* kWaitingForPrinterMessage = "Waiting for the printer to take the rest of the job";
// The wait shows itself (reason and message) once it has lasted this long: no flicker at a
// printer that takes the stream's end at once.
constexpr int kWaitShownAfterMilliseconds = 500;

// What the wait for the printer found.
struct PrinterTake {
    bool bTaken = true;   // the printer acknowledged every byte, or the device has nothing to wait for
    std::string message;  // otherwise why, for the job's state message
};

// Waits until the printer has acknowledged every byte written to the device guard watches.
// REQUIRES: in the job's thread after its last write and guard.Flush(), outside PAPPL's
// callbacks that hold its locks (it sets the printer's reasons and the job's message).
PrinterTake WaitForPrinterToTakeJob(pappl_job_t* pJob, StuckWriteGuard& guard);
