// A CUPS scheduler of the test's own (tests/tools/private-cupsd) with the driver installed for
// one model into a temporary prefix as the README lays it out, and its queues on fake network
// printers (tests/tools/fake_printer). Everything ends with the object.
#pragma once

#include <cups/cups.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_helpers.h"

namespace testing_support {

class PrivateCups {
public:
    // Installs printfilter, kvrender, pdftokelvane and the PPD that make_ppd writes for model,
    // with every file of modelFiles as the model's bin/inf, and starts the scheduler.
    PrivateCups(const std::string& model, const std::string& modelFiles);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool started() const { return bStarted_; }
    const std::string& server() const { return server_; }  // "127.0.0.1:<port>"
    std::string dir() const { return dir_.path(); }
    std::string modelRc() const;                            // the installed model's settings
    std::string log(const char* pszName) const;             // page_log, error_log, access_log
    std::string printerFolder(const std::string& queue) const;  // where its printer saves connections

    // Adds a queue as the README says: lpadmin with the model's PPD on a socket:// printer, a
    // fake printer of its own. slow: "BYTES:MILLISECONDS", "no-read" (a printer that takes the
    // connection and never reads) or "". address: the loopback address the fake printer listens
    // on, that of an SNMP test printer (tests/support/snmp_printer.h), with SNMP on, so CUPS's
    // socket backend reads the printer's supplies there; empty: 127.0.0.1 with SNMP off (no
    // agent answers there). False (a test failure) when that fails.
    bool AddQueue(const std::string& name, const std::string& slow = "", const std::vector<std::string>& options = {},
                  const std::string& address = "");

    // Submits a job with lp ("-U user" unless user is empty); returns its id, or -1 when lp
    // refused it (lp's messages in *pError).
    int Submit(const std::string& queue, const std::string& document, const std::vector<std::string>& options,
               std::string* pError = nullptr, const std::string& title = "test job", const std::string& user = "");

    // Waits until no job is pending or printing.
    bool WaitForJobs(int nSeconds = 120);
    // Waits until a job has ended: completed, canceled, aborted, or processing-stopped (what
    // CUPS does with a job whose filter failed). Returns its state, or "" after nSeconds.
    std::string WaitForJob(int nJob, int nSeconds = 120);
    // Attributes of a job as the scheduler reports them to ipptool ("name (type) = value" lines).
    std::string JobAttributes(int nJob);
    // The job's state and its printer's state message, as the scheduler answers
    // Get-Job-Attributes to user; IPP_JSTATE_PENDING when no answer came.
    ipp_jstate_t JobState(int nJob, const std::string& user, std::string* pMessage) const;

    // The n-th stream (from 1) a queue's printer received, once the connection has closed.
    std::string Received(const std::string& queue, int n) const;
    int ConnectionCount(const std::string& queue) const;
    std::string PartialPath(const std::string& queue, int n) const;  // the n-th while it is open

private:
    TempDir dir_;
    std::string bin_;
    std::string model_;
    std::string server_;
    int port_ = 0;
    bool bStarted_ = false;
    std::map<std::string, std::unique_ptr<RunningProcess>> printers_;
};

}  // namespace testing_support
