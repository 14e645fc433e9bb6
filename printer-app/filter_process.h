// printfilter as a child process of a job: pages go to its standard input while everything it
// writes is forwarded to the printer, its messages to the job's log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Where the filter's output goes; false when the printer connection failed.
using OutputSink = std::function<bool(const void* pData, size_t nLength)>;
// One line the filter wrote to standard error, without its line feed.
using MessageSink = std::function<void(const std::string& line)>;
// True once the job has been cancelled.
using CancelCheck = std::function<bool()>;

class FilterProcess {
public:
    FilterProcess(OutputSink output, MessageSink messages, CancelCheck cancelled);
    // A filter still running is ended (SIGTERM, input closed, output drained) and reaped.
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    // Starts argv[0] with exactly the environment env. Every descriptor the parent keeps is
    // close-on-exec. Returns false with a message when the pipes or the process cannot be made.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* pError);

    // Writes all of the block to the filter's input, forwarding its output meanwhile. Returns
    // false once the job cannot go on: cancelled (the filter then got SIGTERM and its input is
    // closed), the filter stopped reading, or the printer failed.
    bool Send(const void* pData, size_t nLength);

    // Closes the input and forwards the filter's output until it exits. Returns the wait
    // status of the filter (as waitpid gives it), or -1 when it was never started.
    int Finish();

    bool WasCancelled() const { return m_bCancelled; }
    size_t BytesForwarded() const { return m_nForwarded; }
    bool OutputFailed() const { return m_bOutputFailed; }

private:
    // Waits up to nTimeoutMs for any pipe to be ready and moves what is ready. Returns false
    // when nothing is left to wait for.
    bool PumpOnce(bool bWantInput, int nTimeoutMs);
    void ForwardOutput();
    void ForwardMessages();
    void EndInput();
    void Terminate();
    void CheckCancel();

    OutputSink m_output;
    MessageSink m_messages;
    CancelCheck m_cancelled;
    pid_t m_nPid = -1;
    int m_nInput = -1;   // our end of the filter's standard input
    int m_nOutput = -1;  // its standard output
    int m_nErrors = -1;  // its standard error
    bool m_bCancelled = false;
    bool m_bTerminated = false;
    bool m_bOutputFailed = false;
    int m_nStatus = -1;
    size_t m_nForwarded = 0;
    std::string m_partialLine;
};

// Describes a wait status of printfilter in words for the job's log ("exit status 1: no pages ...").
std::string DescribeFilterStatus(int nStatus);
