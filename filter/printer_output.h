// The printer connection (standard output): whole-block writes that survive interrupted calls,
// and the job's memory of a failed write.
#pragma once

#include <cstddef>

// Writes one block to standard output with write(2), repeating partial writes and writes a
// signal interrupted, so a SIGTERM during a blocked write never drops bytes. Returns 1 when the
// block was written, 0 otherwise (an empty block also gives 0). A failure is remembered: see
// PrinterOutputFailed. Safe to call from any one thread at a time.
int WriteToPrinter(const void* pData, size_t nLength);

// True once any write or flush to the printer failed in this process. Any thread may ask.
bool PrinterOutputFailed();

// Remembers a failure of the printer output that did not come from a write (the compressed
// stream could not be set up).
void MarkPrinterOutputFailed();

// Flushes what standard I/O may hold for standard output, remembering a failure. Writes of
// WriteToPrinter are never buffered.
void FlushPrinterOutput();
