// Fuzzes prnview on whole printer streams: the parser, the PNG writer fed with every decoded
// line, and the plain-word report. Limits are smaller than the tool's so every run stays quick.
#include <cstdint>
#include <string>

#include "tools/prnview/job_report.h"
#include "tools/prnview/png_pages.h"
#include "tools/prnview/printer_stream.h"
#include "tests/fuzz/prnview_stream_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    StreamLimits limits;
    limits.nMaxSide = 2048;
    limits.nMaxPages = 64;
    limits.nMaxRawBytes = 1 << 20;
    limits.nMaxPjlBytes = 4096;
    MemorySource source(pData, nSize);
    PngPageSink pngPages("");
    PrinterJob job;
    std::string error;
    const ParseOutcome outcome = ParsePrinterStream(source, limits, &pngPages, &job, &error);
    if (outcome == ParseOutcome::kParsed) {
        const std::string report = DescribePjlHeader(job.pjlHeader) + DescribeJobSettingLog(job.jobSettingLog) +
                                   DescribePages(job);
        if (report.empty()) __builtin_trap();
    } else if (outcome == ParseOutcome::kMalformed && error.find(" at byte ") == std::string::npos) {
        __builtin_trap();  // a malformed stream is always reported with the offset of the fault
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned int nSeed) {
    return prnview_fuzz::MutateStream(pData, nSize, nMaxSize, nSeed);
}
