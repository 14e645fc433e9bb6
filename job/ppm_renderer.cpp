// Ghostscript's options, and the command lines of the two ways to render with them.
#include "job/ppm_renderer.h"

#include <unistd.h>

namespace {

// sysconf gives -1 when it cannot tell the count, so -1 and 0 both end up as one thread. From
// there the count is used as it is up to 4: 2 processors give 2, 16 give 4.
int RenderingThreads(long nProcessors) {
    if (nProcessors < 1) return 1;
    return nProcessors > 4 ? 4 : static_cast<int>(nProcessors);
}

// Positions count from 0 and are not joined to ranges: {false, true, true} gives "1,2". An empty
// result tells KvrenderCommand to leave the whole option out.
std::string PageList(const std::vector<bool>& pages) {
    std::string list;
    for (size_t n = 0; n < pages.size(); ++n) {
        if (!pages[n]) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(n);
    }
    return list;
}

}  // namespace

std::vector<std::string> RenderingOptions(int nWidth, int nHeight) {
    return {"-q",    "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
            "-r600", "-g" + std::to_string(nWidth) + "x" + std::to_string(nHeight), "-dPDFFitPage"};
}

std::vector<std::string> PpmRendererCommand(int nWidth, int nHeight) {
    std::vector<std::string> command = {kGhostscript, "-sDEVICE=ppmraw", "-sOutputFile=%stdout%"};
    for (std::string& option : RenderingOptions(nWidth, nHeight)) command.push_back(std::move(option));
    // Rendering is most of a job's time; printfilter's encoding runs beside it and is far lighter.
    const int nThreads = RenderingThreads(sysconf(_SC_NPROCESSORS_ONLN));
    if (nThreads > 1) command.push_back("-dNumRenderingThreads=" + std::to_string(nThreads));
    return command;
}

std::vector<std::string> KvrenderCommand(const RenderJob& job) {
    std::vector<std::string> command = {job.binFolder + "/kvrender", "-pi", job.paperInfoPath, "-rc", job.rcPath};
    const std::string white = PageList(job.whitePages);
    if (!white.empty()) command.insert(command.end(), {"-white", white});
    const std::string grey = PageList(job.greyPages);
    if (!grey.empty()) command.insert(command.end(), {"-grey", grey});
    if (job.nReportCopies > 0) command.insert(command.end(), {"-pages", std::to_string(job.nReportCopies)});
    // Ends kvrender's own options; what follows is Ghostscript's, so a new kvrender option has to
    // be added above this line.
    command.push_back("--");
    for (std::string& option : RenderingOptions(job.nWidth, job.nHeight)) command.push_back(std::move(option));
    // Kept in the given order and after the options: RenderArguments pairs each -sPageList with
    // the path right behind it.
    command.insert(command.end(), job.pageArguments.begin(), job.pageArguments.end());
    return command;
}
