// The one gzip stream that carries the spooled raster pages to the printer, compressed on a
// thread of its own.
#pragma once

#include <cstddef>

#include "spool_file.h"

// Sets up the gzip stream for the job and starts the compression thread. The stream's data
// begins with the PWG sync word "RaS2". A failure is reported on standard error and counts as a
// printer output failure. While the stream runs, the compression thread is the only writer of
// standard output.
void InitOutputStream();

// Hands a page's spool file to the stream: its committed bytes are compressed after everything
// handed over before, then the file is removed. Waits while the stream already holds its
// bounded number of files. An empty or never-opened file is simply removed.
void SendSpoolFile(SpoolFile&& spool);

// Writes nBytes zero bytes to the printer raw, after everything handed over so far (the pad of a
// cancelled job). Written directly when the stream is not running.
void PadOutputStream(size_t nBytes);

// Finishes the gzip stream (held input included) and waits until the compression thread has
// written everything and ended. Safe to call when the stream never started.
void FinishOutputStream();
