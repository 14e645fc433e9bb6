// Error codes shared by printfilter and kvprintconf, and the routine that reports them.
#pragma once

#include <cstdint>

// Error codes. They travel unchanged from the failing step to the program's exit status.
enum ErrorCode : uint32_t {
    kErrNone = 0,
    kErrOpenFile = 1,             // a file cannot be opened, created or moved to its backup name
    kErrInvalidOption = 2,        // bad command line, unknown switch or value
    kErrException = 3,            // raised by nothing; kept for the table
    kErrSectionNotFound = 4,      // raised by nothing; kept for the table
    kErrBadPrinterName = 5,       // rc file section line missing, misplaced, repeated or unusable
    kErrPaperInfFormat = 6,       // paper information file malformed
    kErrPaperInfNotFound = 7,     // paper size not found in the paper information files
    kErrModelNotSupported = 8,    // raised by nothing; kept for the table
    kErrMemory = 9,               // raised by nothing; kept for the table
    kErrPrintPhase = 10,          // reading a page failed while printing
    kErrProhibitedItem = 11,      // choice not enabled by the function list
    kErrOutOfRange = 12,          // numerical value outside the function list's range
    kErrImagingAreaFormat = 13,   // ImagingArea entry malformed (silent)
    kErrPaperDimensionFormat = 14 // PaperDimension entry malformed (silent)
};

// Writes the message of nCode to standard error (never to standard output) and returns nCode
// unchanged, so a caller can report and return in one statement. pszDetail may be null; codes
// 3, 4, 5, 9 and 10 ignore it, code 0 and every code above 12 print nothing.
uint32_t PrintErrorMessage(uint32_t nCode, const char* pszDetail);
