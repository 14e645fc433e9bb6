// Starting the programs a job runs (Ghostscript, printfilter) as child processes, the same way
// for the CUPS filter and the Printer Application.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] with exactly the environment env, its signals at their defaults and none
// blocked, nStdout as its standard output and nStdin (or /dev/null for -1) as its standard
// input; nStderr (or the parent's standard error for -1) as its standard error. Only the
// standard descriptors are passed on. The child is killed when the thread that started it
// ends (a job's thread reaps its programs before it ends), and so when the process is killed.
// Returns the child's pid, or -1 with the error number in *pnError.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int nStdin, int nStdout,
                 int nStderr, int* pnError);

// A child whose standard output the job reads through a pipe: Ghostscript's pages, or what it
// says of a document. The pipe is made large (best effort; the system may cap it): pages are
// a hundred megabytes, and a larger pipe means fewer wake-ups of either side. A child still
// running when the object goes is ended with SIGTERM and reaped.
class ChildOutput {
public:
    ChildOutput() = default;
    ~ChildOutput() { Stop(true); }
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;

    // Starts argv[0] as SpawnChild does, with no standard input and the pipe as its standard
    // output. Returns false with the error number in *pnError.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* pnError);
    pid_t Pid() const { return m_nPid; }
    int Output() const { return m_nOutput; }
    // Closes our end of the pipe (a child still writing then gets EPIPE), sends SIGTERM first
    // when bTerminate, and reaps the child. Returns its wait status, or -1 when none ran.
    int Stop(bool bTerminate);

private:
    pid_t m_nPid = -1;
    int m_nOutput = -1;
};
