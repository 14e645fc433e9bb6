// The one gzip stream that carries the spooled raster pages to the printer, compressed on a
// thread of its own while the pages are being encoded.
#pragma once

#include <cstddef>

#include "filter/spool_file.h"

// Sets up the gzip stream for the job and starts the compression thread. The stream's data
// begins with the PWG sync word "RaS2". A failure is reported on standard error and counts as a
// printer output failure. While the stream runs, the compression thread is the only writer of
// standard output.
void InitOutputStream();

// Hands the compression thread what the current page's spool file holds on disk beyond what it
// already got. The page's compressed bytes are held back (on disk) until the page is final, so
// a page that is dropped later never reaches the printer. Call after writes and after Commit.
void StreamSpoolProgress(const SpoolFile& spool);

// Ends a page: a committed page's compressed bytes go to the printer (after everything handed
// over before); a page without committed bytes is taken back out of the stream as if it had
// never been written. The spool file is removed afterwards. Waits while the stream already holds
// its bounded number of tasks.
void SendSpoolFile(SpoolFile&& spool);

// Writes nBytes zero bytes to the printer raw, after every page sent so far (the pad of a
// cancelled job). Written directly when the stream is not running.
void PadOutputStream(size_t nBytes);

// Finishes the gzip stream and waits until the compression thread has written everything and
// ended. A page that was never sent is left out. Safe to call when the stream never started.
void FinishOutputStream();
