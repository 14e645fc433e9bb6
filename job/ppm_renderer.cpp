// Ghostscript's command line for PPM pages.
#include "ppm_renderer.h"

#include <unistd.h>

namespace {

int RenderingThreads(long nProcessors) {
    if (nProcessors < 1) return 1;
    return nProcessors > 4 ? 4 : static_cast<int>(nProcessors);
}

}  // namespace

std::vector<std::string> PpmRendererCommand(int nWidth, int nHeight) {
    std::vector<std::string> command = {kGhostscript,      "-q",
                                        "-dSAFER",         "-dBATCH",
                                        "-dNOPAUSE",       "-dNOINTERPOLATE",
                                        "-sDEVICE=ppmraw", "-r600",
                                        "-g" + std::to_string(nWidth) + "x" + std::to_string(nHeight),
                                        "-dPDFFitPage",    "-sOutputFile=%stdout%"};
    // Rendering is most of a job's time; printfilter's encoding runs beside it and is far lighter.
    const int nThreads = RenderingThreads(sysconf(_SC_NPROCESSORS_ONLN));
    if (nThreads > 1) command.push_back("-dNumRenderingThreads=" + std::to_string(nThreads));
    return command;
}
