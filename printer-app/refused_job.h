// Refused requests leaving no job behind. PAPPL makes a job before it reads the document, and a
// request it then refuses (a printer holding new jobs, a spool file it cannot make, a document it
// cannot read) leaves that job in the history as aborted. PAPPL 1.3.1 has no call that removes
// one job; its own history clean-up does (it runs with the printer's lock held and counts the
// printer's finished jobs first), so the job is taken out there, through libcups's count that
// the clean-up calls (the application's cupsArrayCount override hands each count to
// NoteJobArrayCount).
#pragma once

#include <pappl/pappl.h>

// Removes the ended job (cancelled, aborted or completed) from its printer's history: freed, it
// is gone from Get-Jobs and the saved state. True when it was removed. REQUIRES: no PAPPL lock held
// by the caller, and nothing uses pJob afterwards.
bool RemoveEndedJob(pappl_job_t* pJob);

// Whether the request ended with a refusal and left its job aborted, as PAPPL leaves one.
bool RefusedWithAbortedJob(pappl_client_t* pClient, pappl_job_t* pJob);

// The aborted job of a refused request: its end announced (PAPPL's abort announces none, and the
// application forgets a job's PIN and files at its end, see JobEventCallback), then removed as
// RemoveEndedJob does. Same REQUIREMENTS.
void RemoveAbortedJob(pappl_job_t* pJob);

// Every count of a libcups array the executable's cupsArrayCount sees: where a removal waits in
// this thread for the printer's list of finished jobs, the job is taken out of it then.
void NoteJobArrayCount(cups_array_t* pArray);
