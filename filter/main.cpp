// printfilter: turns one print job of PPM pages into the printer's PJL and PWG raster stream.
#include <csignal>
#include <cstdio>

#include "filter/command_line.h"
#include "filter/job_loop.h"
#include "filter/job_settings.h"

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    JobSettings settings{};
    // A printer connection that goes away must be reported as a failed job, not end the
    // process silently: writes then fail with EPIPE and the job loop says so.
    std::signal(SIGPIPE, SIG_IGN);

    if (int nResult = ParseCommandLine(argc, argv, &settings)) return nResult;
    if (uint32_t nResult = LoadJobSettings(&settings)) return static_cast<int>(nResult);
    return RunJob(&settings);
}
