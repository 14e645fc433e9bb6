// Cancellation of the job by SIGTERM: the handler only records the request, and the job loop
// acts on it at safe points (between lines, after reads), where the allocator, stdio and zlib
// are not in the middle of anything.
#pragma once

// The SIGTERM handler: records that the print system cancelled the job.
void OnTerminate(int nSignal);

// Lets SIGTERM cancel the job from now on. Blocking reads return early (no automatic restart),
// so a job that waits for input is cancelled at once.
void InstallCancelHandler();

// Ignores SIGTERM from now on.
void IgnoreCancel();

// For a program that feeds the job loop pages it makes itself (kvrender): from now on a SIGTERM
// that the job loop ignores is still recorded, for CancelIgnored, while system calls go on as
// if it had been ignored (SA_RESTART), so the job loop behaves exactly as before. The feeder
// then ends its pages itself, as a print system stops feeding printfilter after a cancel.
void RecordIgnoredCancels();

// True once SIGTERM arrived while it was ignored, with RecordIgnoredCancels in force.
bool CancelIgnored();

// True once SIGTERM arrived while the handler was installed.
bool CancelRequested();
