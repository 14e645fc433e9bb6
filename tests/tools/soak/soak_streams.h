// The printers' streams as the soak reads them: each job's bytes on a connection, its pages read
// back with libcups's raster reader, and the job's name in its PJL header.
#pragma once

#include <string>
#include <string_view>

#include "tests/printer_app/app_server.h"

namespace soak {

constexpr std::string_view kJobStart = "\033%-12345X@PJL \n";  // the first bytes of every job's stream

// One job's bytes on one connection.
struct Segment {
    std::string file;  // the connection's file, as the emulator named it
    std::string bytes;
    bool bCut = false;  // the last job on a connection the printer dropped
};

// Reads every line of every page of a PWG raster stream with libcups's raster reader, a line at a
// time (a kc350 page is 100 MB of pixels), and sums up each page by the mean of every 8th pixel
// of every 8th line: the pages here are solid. False, with the reason, when libcups refuses the
// stream, a line is missing, or bytes are left after the last page.
bool ReadPages(const std::string& raster, printer_app_test::ReadBack* pReadBack);

// The job name in a stream's PJL header ("@PJL JOB NAME="...""), or empty.
std::string JobNameOf(const std::string& bytes);

}  // namespace soak
