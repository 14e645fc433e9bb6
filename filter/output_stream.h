// Everything that goes to the printer: the raw writer for PJL, the page spool files, and the
// one gzip stream that carries the spooled raster pages.
#pragma once

#include <cstddef>
#include <cstdint>

// Spool file names: directory, process id, page number.
constexpr const char* kSpoolNameFormat = "/tmp/ec_tmppage_%d_%d";
constexpr int kSpoolNameSize = 300;

// Writes one block to standard output. Returns 1 when it was written, 0 otherwise (an empty
// block also gives 0). A failure is remembered: see PrinterOutputFailed.
int WriteToPrinter(const void* pData, size_t nLength);

// True once any write or flush to the printer failed in this process.
bool PrinterOutputFailed();

// Flushes standard output, remembering a failure.
void FlushPrinterOutput();

// Sets up the gzip stream for the job. The stream's data begins with the PWG sync word "RaS2".
// A failure is reported on standard error and counts as a printer output failure.
void InitOutputStream();

// Starts page nPageNumber's spool file: the previous page's file becomes the one to send, and a
// new file is created exclusively (owner-only, never through an existing name or link). Returns
// false, after an "ERROR: " message, when no spool file could be created; the page is then
// dropped.
bool StartPageSpool(uint64_t nPageNumber);

// Feeds the previous page's spool file into the gzip stream and removes it.
void SendPreviousPageSpool();

// Appends bytes to the current page's spool file. Returns false when there is no spool file or
// the write failed; the page is then incomplete and is dropped when it is committed.
bool WritePageSpool(const void* pData, size_t nLength);

// Ends writing the current page. bComplete says whether the page's bytes form a whole page;
// only a complete page is ever sent, an incomplete one is dropped whole with an "ERROR: "
// message naming nPageNumber.
void CommitPageSpool(bool bComplete, uint64_t nPageNumber);

// Number of pages left out of the stream because they could not be completed.
uint64_t DroppedPageCount();

// Sends the current page's spool file (what was committed of it), finishes the gzip stream
// (held input included) and removes the spool file. Safe to call when no page was started.
void FinishOutputStream();
