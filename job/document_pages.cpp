// Counting a PDF's pages with Ghostscript.
#include "job/document_pages.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "job/child_process.h"
#include "job/ppm_renderer.h"

// Runs Ghostscript on a one-line PostScript program that prints the page count, collects its
// output up to end of file, and then ends the child. The number counts only when the child exited
// normally with status 0 and the text is one integer from 0 to 1000000 followed by nothing but
// spaces or newlines.
int CountPdfPages(const std::string& path, const std::vector<std::string>& env, const std::function<void(pid_t)>& onRunning) {
    ChildOutput ghostscript;
    int nError = 0;
    if (!ghostscript.Start({kGhostscript, "-q", "-dNODISPLAY", "-dSAFER", "--permit-file-read=" + path, "-dBATCH", "-dNOPAUSE",
                            "-sFile=" + path, "-c", "File (r) file runpdfbegin pdfpagecount = quit"},
                           env, &nError)) {
        return -1;
    }
    if (onRunning) onRunning(ghostscript.Pid());
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(ghostscript.Output(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Output past the cap is still read but dropped, so the child cannot block on a full pipe.
        if (text.size() < 4096) text.append(buffer, static_cast<size_t>(n));
    }
    const int nStatus = ghostscript.Stop(false);
    if (onRunning) onRunning(-1);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) return -1;
    char* pEnd = nullptr;
    const long nPages = std::strtol(text.c_str(), &pEnd, 10);
    while (pEnd != nullptr && (*pEnd == '\n' || *pEnd == ' ')) ++pEnd;
    if (pEnd == text.c_str() || pEnd == nullptr || *pEnd != '\0' || nPages < 0 || nPages > 1000000) return -1;
    return static_cast<int>(nPages);
}
