// Shared helpers for the tests: temporary folders, files, and running the built programs.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
int FileMode(const std::string& path);  // permission bits, -1 when missing

struct ProcessResult {
    int nExitStatus = -1;  // exit status, or -1 when killed by a signal
    int nSignal = 0;       // the signal that ended it, or 0
    int nPid = 0;          // the child's process id
    std::filesystem::file_time_type started{};  // when it was started, on the clock of file times
    std::filesystem::file_time_type ended{};    // when it had ended (reaped), on the same clock
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string stdinData;
    std::map<std::string, std::string> env;   // set on top of the inherited environment
    std::vector<std::string> unsetEnv;
    std::string shellPrefix;  // when set, runs `bash -c '<prefix> exec ...'` (ulimit and the like)
    // A printer that takes data slowly: when set, standard output is read at most this many
    // bytes at a time, with nSlowReadPauseMs between reads, so the program's writes block.
    size_t nSlowReadBytes = 0;
    int nSlowReadPauseMs = 10;
};

// Runs argv[0] (a path) with the given arguments; argv0 replaces the name the program sees
// when not empty. Collects standard output and error.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {}, const std::string& argv0 = "");

// A program started in the background, its standard output and error collected as it runs.
class RunningProcess {
public:
    RunningProcess(const std::string& program, const std::vector<std::string>& args,
                   const ProcessOptions& options = {}, const std::string& argv0 = "");
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    int pid() const { return pid_; }
    void Write(const std::string& data);   // to its standard input
    void CloseInput();
    void Signal(int nSignal);
    // Waits (up to ten seconds) until the process sits in a read of its standard input with
    // nSignal handled ("caught"), ignored ("ignored") or at its default ("default").
    bool WaitUntilReading(const std::string& disposition, int nSignal);
    // As WaitUntilReading, and every other thread of the process asleep waiting (it can do
    // nothing more until the test writes), and all its standard output so far collected: the
    // moment to read Output() as what the printer has got at this point of the job.
    bool WaitUntilIdle(const std::string& disposition, int nSignal);
    std::string Output();  // standard output so far
    ProcessResult Finish();  // closes the input, waits for the end

private:
    int pid_ = -1;
    std::filesystem::file_time_type started_{};
    int inFd_ = -1;
    struct Collector;
    std::unique_ptr<Collector> collector_;
};

// Writes a PDF of nPages pages of widthPt x heightPt points, each covered by an image of
// nImageWidth x nImageHeight random RGB pixels, so that the printer stream is large (noise does
// not compress) and a slow printer holds the filter back. False (with the reason in *pError)
// when it cannot be written.
bool WriteNoisePdf(const std::string& path, int nPages, int widthPt, int heightPt, int nImageWidth, int nImageHeight,
                   std::string* pError);

// PostScript for solid pages, one letter a page: R, G, B, K (black) or W (white, and any other).
std::string SolidPagesPostScript(const std::string& colours);

// Turns a PostScript program into base.pdf with Ghostscript (base.ps is kept beside it), readable
// by everyone (a scheduler's filters run as another user). Returns the PDF's path, or "" with
// Ghostscript's messages in *pError.
std::string WritePdfFromPostScript(const std::string& base, const std::string& postScript, std::string* pError);

// Whether text holds number on its own: not as part of a longer run of letters and digits,
// such as a pointer address in a debug log that happens to contain the same digits.
bool ContainsNumber(const std::string& text, const std::string& number);

// Files in a folder whose names start with prefix.
std::vector<std::string> FilesWithPrefix(const std::string& folder, const std::string& prefix);

// A TCP connection to 127.0.0.1:nPort (the caller closes it), or -1.
int ConnectLoopback(int nPort);

}  // namespace testing_support
