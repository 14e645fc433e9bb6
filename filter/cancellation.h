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

// True once SIGTERM arrived while the handler was installed.
bool CancelRequested();
