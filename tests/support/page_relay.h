// The PPM pipeline the doors printed with before kvrender, which kvrender's tests hold it to:
// Ghostscript's PPM pages read from a pipe one page header at a time with printfilter's own
// header reader, and relayed to printfilter with a plan's white pages put in and the pages of a
// colour override made grey.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/ppm_reader.h"

enum class RelayEnd {
    kInputEnded,    // the input ended after whole pages
    kBadInput,      // a header that is no PPM page of the expected size, or a page cut short
    kOutputClosed,  // the output refused a write (printfilter has ended)
    kCancelled,     // *pCancelled became non-zero
};

struct RelayResult {
    RelayEnd end = RelayEnd::kInputEnded;
    uint64_t nPages = 0;  // pages passed on whole
    std::string error;    // what was wrong with the input, for kBadInput
};

// Longest PPM header accepted: magic, comments, sizes and maximum value of one page.
constexpr size_t kMaxPpmHeaderBytes = 4096;

// One page header read from a descriptor with printfilter's own header reader, byte by byte,
// so that no pixel byte is taken from a pipe.
struct PageHeader {
    enum class Result {
        kHeader,     // a header; its numbers in size
        kEnd,        // the input ended before a page
        kBad,        // not a header, cut short, too long, or the read failed: error says which
        kCancelled,  // a read was interrupted and *pCancelled was set
    };
    Result result = Result::kEnd;
    std::string bytes;  // what was read
    PpmSize size;
    std::string error;
};

// Reads one header. pCancelled may be null.
PageHeader ReadPageHeader(int nFd, const volatile sig_atomic_t* pCancelled);

// "" when the header is that of a page of nWidth x nHeight pixels with maximum value 255 (what
// printfilter takes for the job's paper), else a message that says what it is instead.
std::string PageSizeMismatch(const PageHeader& header, unsigned nWidth, unsigned nHeight);

// Reads PPM (P6, maximum value 255) pages of nWidth x nHeight pixels from nInFd and writes
// each to nOutFd unchanged, calling onPage(n) after page n (from 0) has been written whole.
// Where whitePages[n] is true, page n is a white page of that size that the relay writes itself
// instead of taking the input's next page. Where greyPages[n] is true (and page n is no white
// page), page n is made grey row by row as the Printer Application made a page grey before
// kvrender did: printfilter's RgbToGray, the grey in red, green and blue.
// Writes interrupted by a signal carry on unless *pCancelled is set. Pipes are moved with
// splice() (no copy through this process); other descriptors are copied.
// REQUIRES: nWidth and nHeight are positive; SIGPIPE is ignored (a closed output gives EPIPE).
RelayResult RelayPages(int nInFd, int nOutFd, unsigned nWidth, unsigned nHeight,
                       const std::function<void(uint64_t)>& onPage, const volatile sig_atomic_t* pCancelled,
                       const std::vector<bool>& whitePages = {}, const std::vector<bool>& greyPages = {});
