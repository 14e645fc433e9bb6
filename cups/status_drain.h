// Lets the scheduler read the filter's last status lines before the filter ends.
//
// cupsd reads a filter's standard error (a pipe it shares with the other processes of the
// job) in its main loop, and it may reap the filter before it reads the lines the filter
// wrote last. A filter that ended with an error before its ERROR: line was read gets the
// job message "Filter failed", and the user never sees why the job stopped.
#pragma once

#include <chrono>

// Waits until nothing written to the pipe nFd is left unread, or until nLimit has passed.
// Returns true when the pipe was read empty, and at once (true) when nFd is no pipe: a
// terminal or a file has no reader to wait for.
bool WaitUntilStatusIsRead(int nFd, std::chrono::milliseconds nLimit);
