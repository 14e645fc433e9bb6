// A kelvane-printer-app server of a test's own (free loopback port, own spool, log, state and
// temporary folders, its own name so its control socket is its own) in front of a loopback
// printer emulator, and the IPP requests the tests send it.
#pragma once

#include <cups/cups.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_helpers.h"

namespace printer_app_test {

struct IppDeleter {
    void operator()(ipp_t* pIpp) const { ippDelete(pIpp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

struct ServerOptions {
    std::vector<std::string> extraOptions;  // more "-o name=value" pairs, as "name=value"
    std::string slowPrinter;                // fake_printer --slow BYTES:MILLISECONDS, or empty
    bool printerNeverReads = false;         // fake_printer --no-read
    std::string printerAddress;             // fake_printer --address (loopback), or empty: 127.0.0.1
    std::map<std::string, std::string> env; // more of the server's environment (MALLOC_ARENA_MAX ...)
    std::string cpuList;                    // taskset's CPU list the server and its children run on, or empty
};

class AppServer {
public:
    explicit AppServer(const ServerOptions& options = {});
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Starts (again) the server on the same folders and port; false when it does not answer.
    bool Start();
    // Ends the server with SIGTERM and waits for it; returns what it wrote to standard error.
    std::string Stop();
    // Ends the server with SIGKILL, as a crash would.
    void Kill();
    bool Running() const;
    int pid() const;
    int port() const { return m_nPort; }
    const std::string& folder() const { return m_dir.path(); }
    std::string tempFolder() const { return m_dir / "tmp"; }
    std::string spoolFolder() const { return m_dir / "spool"; }
    // The kelvane-job-* folders in the server's TMPDIR, at any depth (the server keeps them in
    // a folder of its own there).
    std::vector<std::string> JobFolders() const;
    std::string Log() const;
    // The lines of the server's log that hold text.
    std::vector<std::string> LogLinesWith(const std::string& text) const;
    // The local socket the application's sub-commands reach the server through (run as root).
    std::string ControlSocket() const { return "/run/" + m_name + ".sock"; }

    // Runs the application's command line against this server ("add", "devices", ...).
    testing_support::ProcessResult Command(const std::vector<std::string>& args) const;
    // Adds a printer for model on the printer emulator; false when the command fails.
    bool AddPrinter(const std::string& name, const std::string& model = "kctiny");
    // The printer emulator's socket:// URI, as "add -v" takes it.
    std::string PrinterDeviceUri() const;

    std::string PrinterUri(const std::string& name) const;
    // Seconds a request may wait for its answer (30 unless set).
    void SetRequestTimeout(double dSeconds) { m_dRequestTimeout = dSeconds; }
    // Sends request (consumed) to resource with the file, if any; null when nothing came back.
    IppPtr Send(ipp_t* pRequest, const std::string& resource, const std::string& file = "") const;
    // Print-Job of file; addAttributes adds to the request. Returns the job id, or 0 with the
    // status in *pStatus when refused.
    int Print(const std::string& printer, const std::string& file, const std::string& format,
              const std::function<void(ipp_t*)>& addAttributes = {}, const std::string& user = "alice",
              ipp_status_t* pStatus = nullptr) const;
    // The job's state, polled until it is final or nSeconds pass.
    ipp_jstate_t WaitForJobEnd(const std::string& printer, int nJob, int nSeconds = 60) const;
    ipp_jstate_t JobState(const std::string& printer, int nJob) const;
    // Sends a request on one job (Cancel-Job, Release-Job ...) as user; null when nothing came back.
    IppPtr JobOperation(ipp_op_t operation, const std::string& printer, int nJob, const std::string& user = "alice") const;
    // Get-Job-Attributes as user, every attribute.
    IppPtr JobAttributes(const std::string& printer, int nJob, const std::string& user) const;
    IppPtr PrinterAttributes(const std::string& printer) const;
    // A printer operation (Hold-New-Jobs, Disable-Printer ...) as the server's owner; its status.
    ipp_status_t PrinterOperation(ipp_op_t operation, const std::string& printer) const;

    // The next connection the printer emulator saved (complete), or empty after nSeconds.
    std::string NextPrinterOutput(int nSeconds = 60);
    int PrinterConnections() const;
    // Ends the printer emulator (SIGTERM) and waits for it: its open connections close, unread
    // data and all, as a printer switched off.
    void StopPrinter();
    // Every complete connection so far, in order (empty ones included).
    std::vector<std::string> AllPrinterOutputs() const;

private:
    // A new request on one job: printer-uri, job-id and requesting-user-name.
    ipp_t* NewJobRequest(ipp_op_t operation, const std::string& printer, int nJob, const std::string& user) const;

    testing_support::TempDir m_dir;
    std::string m_name;   // the name the server runs under: its control socket and state
    int m_nPort = 0;
    int m_nPrinterPort = 0;
    int m_nOutputsTaken = 0;
    double m_dRequestTimeout = 30;
    std::unique_ptr<testing_support::RunningProcess> m_printer;
    std::unique_ptr<testing_support::RunningProcess> m_server;
    ServerOptions m_options;
};

// What a page is, in few words: size, colour space and its mean colour.
struct PageSummary {
    unsigned nWidth = 0, nHeight = 0, nBitsPerPixel = 0;
    double dMeanRed = 0, dMeanGreen = 0, dMeanBlue = 0;  // 0..255; grey pages give equal values
};

// A printer stream split into its parts and its pages read back with libcups.
struct ReadBack {
    bool bValid = false;
    std::string error;
    std::string pjlHeader;
    std::vector<PageSummary> pages;
};

// Splits the stream and reads every page; bValid says whether header, stream and trailer are whole.
ReadBack ReadPrinterStream(const std::string& stream);

// A one-letter name per page for its main colour: R, G, B, K (black), W (white), or ?.
std::string PageColours(const ReadBack& readBack);

}  // namespace printer_app_test
