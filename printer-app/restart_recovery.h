// The jobs that a server which ended without its clean-up (SIGKILL, a crash, a power cut) left
// behind: the ones that were printing end aborted at the next start, the waiting ones print
// without a new job to set them going, and the state file is never left half written.
#pragma once

#include <pappl/pappl.h>

#include <string>

// What the job-state-message of a job says when the server stopped while it printed.
inline constexpr const char* kStoppedWhilePrintingMessage = "The server stopped while the job was printing.";

// Loads the state file (papplSystemLoadState) as the last server left it, except for the jobs
// that printed then. PAPPL 1.3.1 would load a job saved as printing as printing, with no thread
// to print it, for good; and it saves a job's start and end only when its main loop next wakes.
// A job that was still printing (noted by NoteJobPrinting, or saved as printing with no note)
// ends aborted (aborted-by-system, kStoppedWhilePrintingMessage): the printer may have printed
// some of its pages, so it is not printed again. A job whose end the driver noted (NoteJobSent)
// ends as noted. Their documents leave the spool folder (when given). Looks for waiting jobs
// once the system runs. Call it in place of papplSystemLoadState, before the system runs.
// False when the state could not be loaded (no state file, say).
bool LoadStateAfterRestart(pappl_system_t* pSystem, const std::string& stateFile, const std::string& spoolFolder);

// Notes durably that the job begins to send to its printer. REQUIRES: the job's thread, no
// PAPPL lock held, LoadStateAfterRestart called before.
void NoteJobPrinting(pappl_job_t* pJob);

// Notes durably the end the driver gives the job (bSent: all of it went to the printer;
// cancelled when the job is), and returns bSent. REQUIRES: as NoteJobPrinting.
bool NoteJobSent(pappl_job_t* pJob, bool bSent);

// PAPPL's save callback (data: the state file's path as a C string): saves the state to a new
// file that then takes the old one's place, so that a kill during the save leaves the previous
// state whole (PAPPL rewrites the file in place), and forgets the notes of the jobs whose end
// the saved state holds.
bool SaveStateAndForgetEndedJobs(pappl_system_t* pSystem, void* pStateFile);
