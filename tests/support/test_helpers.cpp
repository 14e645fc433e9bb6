// Test helpers: temporary folders, files, child processes.
#include "tests/support/test_helpers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <zlib.h>

namespace testing_support {

// Gives tests temporary folders, file access, child processes with captured output, generated PDFs
// and loopback connections. The process part is the core: the constructor forks with three pipes
// and starts one collector thread for each output pipe, the test then writes, signals or waits,
// and finishing closes the input, reaps the child and joins the threads before the text is handed
// over. The collectors share their text with the test under one mutex. Waiting for a quiet child
// relies on Linux's /proc, where the state of its signals and threads is read.
TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char szTemplate[] = "/tmp/kvtest_XXXXXX";
    if (mkdtemp(szTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = szTemplate;
}

TempDir::~TempDir() {
    // With the error_code overload, a folder that cannot be removed is passed over instead of
    // throwing from a destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Reads to the end of the stream rather than by file size, which matters for /proc files, whose
// size shows as 0. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

int FileMode(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    // Keeps the setuid, setgid and sticky bits with the permissions; -1 stands for a file that
    // cannot be examined. Links are followed here.
    return static_cast<int>(info.st_mode & 07777);
}

// Each output pipe has its own thread, so a child that fills one of them is not blocked while the
// other is being read. The threads hold plain pointers into this object, so it must outlive them;
// Finish joins them first.
struct RunningProcess::Collector {
    std::mutex mutex;
    std::string out, err;
    std::thread outThread, errThread;
    int nOutFd = -1, nErrFd = -1;  // closed by Finish, after the threads ended

    // Reads nFd to its end; nChunk > 0 reads at most that much at a time, pausing in between.
    // Bytes leave the pipe and join the text under the lock, so a reader holding the lock sees
    // every byte either still in the pipe or in the text.
    void Collect(int nFd, std::string* pText, size_t nChunk, int nPauseMs) {
        char buffer[65536];
        const size_t nWant = nChunk > 0 ? std::min(nChunk, sizeof(buffer)) : sizeof(buffer);
        for (;;) {
            // The wait for data happens outside the lock, so a silent child does not block Output
            // or the idle check. Once poll reports the pipe ready, the read under the lock returns
            // at once.
            pollfd readable{nFd, POLLIN, 0};
            const int nReady = poll(&readable, 1, -1);
            if (nReady < 0 && errno == EINTR) continue;
            if (nReady < 0) break;
            ssize_t n = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                do {
                    n = read(nFd, buffer, nWant);
                } while (n < 0 && errno == EINTR);
                if (n > 0) pText->append(buffer, static_cast<size_t>(n));
            }
            // 0 means that every write end is closed, including copies inherited by the child's
            // own children.
            if (n <= 0) break;
            // Sleeping without the lock lets the pipe fill up and the child block on its writes,
            // as with a slow device, while the test can still look at the text.
            if (nChunk > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nPauseMs));
        }
    }

    // Whether every byte written to standard output so far is in out. REQUIRES: mutex held.
    bool OutputCollected() const {
        int nUnread = 0;
        // FIONREAD gives the bytes still waiting in the pipe. If the call fails, the output counts
        // as not yet collected.
        return ioctl(nOutFd, FIONREAD, &nUnread) == 0 && nUnread == 0;
    }
};

namespace {

std::string ProcFile(int nPid, const std::string& name) { return ReadFile("/proc/" + std::to_string(nPid) + "/" + name); }

// Whether process nPid sits in a read of its standard input with signal nSignal handled
// ("caught"), ignored ("ignored") or at its default ("default").
bool IsReadingInput(int nPid, const std::string& disposition, int nSignal) {
    // /proc puts signal n at bit n - 1 of its masks: SIGTERM, 15, is 0x4000.
    const unsigned long long nMask = 1ull << (nSignal - 1);
    const std::string status = ProcFile(nPid, "status");
    const std::string syscall = ProcFile(nPid, "syscall");
    auto maskOf = [&status](const std::string& key) -> unsigned long long {
        const size_t nPos = status.find(key + ":\t");
        // A missing line, as when the process is gone and the text is empty, counts as an empty
        // mask.
        return nPos == std::string::npos ? 0 : std::stoull(status.substr(nPos + key.size() + 2), nullptr, 16);
    };
    const bool bCaught = maskOf("SigCgt") & nMask;
    const bool bIgnored = maskOf("SigIgn") & nMask;
    // Any string other than "caught" and "ignored" asks for the default disposition.
    const bool bState = disposition == "caught" ? bCaught : disposition == "ignored" ? bIgnored : !bCaught && !bIgnored;
    // "0 0x0 ..." : inside read(0, ...); a thread that runs or may run shows "running".
    return bState && syscall.compare(0, 6, "0 0x0 ") == 0;
}

// Whether every thread of nPid but the main one is asleep waiting for another thread or a
// timer (futex, nanosleep, clock_nanosleep), so none of them can write anything of its own.
bool OtherThreadsAsleep(int nPid) {
    const std::string taskFolder = "/proc/" + std::to_string(nPid) + "/task";
    DIR* pTasks = opendir(taskFolder.c_str());
    if (pTasks == nullptr) return false;
    bool bAsleep = true;
    while (dirent* pEntry = readdir(pTasks)) {
        // The main thread's folder is named after the process ID; it is left out because the
        // caller checks that thread separately.
        if (pEntry->d_name[0] == '.' || std::to_string(nPid) == pEntry->d_name) continue;
        const std::string syscall = ReadFile(taskFolder + "/" + pEntry->d_name + "/syscall");
        const size_t nSpace = syscall.find(' ');
        const std::string number = syscall.substr(0, nSpace);
        // A running thread shows "running" instead of a number, and a thread that has just ended
        // gives an empty text; both count as awake. With no other threads the answer is true.
        if (number != std::to_string(SYS_futex) && number != std::to_string(SYS_nanosleep) &&
            number != std::to_string(SYS_clock_nanosleep)) {
            bAsleep = false;
        }
    }
    closedir(pTasks);
    return bAsleep;
}

}  // namespace

RunningProcess::RunningProcess(const std::string& program, const std::vector<std::string>& args,
                               const ProcessOptions& options, const std::string& argv0)
    : collector_(std::make_unique<Collector>()) {
    // A child that ends before it read all its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    started_ = std::filesystem::file_time_type::clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its copy of inPipe[1] above all: holding the write end of its own
        // input, it would never see end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        // Runs after the additions, so a name in both lists ends up unset.
        for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
        // An ignored signal stays ignored across exec, so without this the program would inherit
        // the SIGPIPE setting made above.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        std::vector<std::string> argvStrings;
        std::string executable = program;
        if (!options.shellPrefix.empty()) {
            // bash's exec -a hands the program the name it should see.
            executable = "/bin/bash";
            setenv("KV_TEST_ARGV0", (argv0.empty() ? program : argv0).c_str(), 1);
            // After -c and its command, bash takes the next argument as $0 and the rest as "$@",
            // so the program and its arguments need no quoting. With the prefix "ulimit -n 64;"
            // bash sets the limit and then replaces itself, keeping the same process ID for
            // signals.
            argvStrings = {"bash", "-c", options.shellPrefix + " exec -a \"$KV_TEST_ARGV0\" \"$0\" \"$@\"", program};
        } else {
            argvStrings = {argv0.empty() ? program : argv0};
        }
        argvStrings.insert(argvStrings.end(), args.begin(), args.end());
        // Points into argvStrings, which must not change from here to execv.
        std::vector<char*> argv;
        for (auto& arg : argvStrings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        // _exit leaves out the exit handlers and stream buffers copied from the test process; 127
        // is the status shells use for a command not found.
        _exit(127);
    }
    // The parent lets go of the child's ends. With outPipe[1] or errPipe[1] still open here, the
    // collectors would wait for an end of file that never comes.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    inFd_ = inPipe[1];
    collector_->nOutFd = outPipe[0];
    collector_->nErrFd = errPipe[0];
    collector_->outThread = std::thread(&Collector::Collect, collector_.get(), outPipe[0], &collector_->out,
                                        options.nSlowReadBytes, options.nSlowReadPauseMs);
    collector_->errThread = std::thread(&Collector::Collect, collector_.get(), errPipe[0], &collector_->err, 0, 0);
}

// A process that was not finished is killed and reaped here, so no zombie or running thread
// remains. After Finish pid_ is -1 and nothing happens.
RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Finish();
    }
}

// Blocks while the pipe is full and repeats after partial writes. A child that stopped reading
// ends the loop quietly, because SIGPIPE is ignored and write returns an error.
void RunningProcess::Write(const std::string& data) {
    size_t nDone = 0;
    while (inFd_ >= 0 && nDone < data.size()) {
        const ssize_t n = write(inFd_, data.data() + nDone, data.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
}

void RunningProcess::CloseInput() {
    if (inFd_ >= 0) close(inFd_);
    inFd_ = -1;
}

void RunningProcess::Signal(int nSignal) {
    kill(pid_, nSignal);
}

bool RunningProcess::WaitUntilReading(const std::string& disposition, int nSignal) {
    // 1000 tries with 10 ms between them: gives up after roughly ten seconds.
    for (int nTry = 0; nTry < 1000; ++nTry) {
        if (IsReadingInput(pid_, disposition, nSignal)) return true;
        usleep(10000);
    }
    return false;
}

// The main thread is checked before and after the other threads, since one of them could have
// woken it in between. The pipe is checked last, when nothing more is being written.
bool RunningProcess::WaitUntilIdle(const std::string& disposition, int nSignal) {
    for (int nTry = 0; nTry < 1000; ++nTry) {
        // Idle: the main thread waits for input that only the test can give, and the others
        // wait for it. Nothing more is written until the test acts, so once the pipe is empty
        // the collected output is all of it.
        if (IsReadingInput(pid_, disposition, nSignal) && OtherThreadsAsleep(pid_) && IsReadingInput(pid_, disposition, nSignal)) {
            std::lock_guard<std::mutex> lock(collector_->mutex);
            if (collector_->OutputCollected()) return true;
        }
        usleep(10000);
    }
    return false;
}

std::string RunningProcess::Output() {
    std::lock_guard<std::mutex> lock(collector_->mutex);
    return collector_->out;
}

ProcessResult RunningProcess::Finish() {
    ProcessResult result;
    // A child that reads its input to the end can only finish once this end is closed, so this
    // comes before the wait.
    CloseInput();
    // A second call returns an empty result instead of waiting again.
    if (pid_ <= 0) return result;
    int status = 0;
    // The collectors keep draining the pipes meanwhile, so the child cannot hang on a full pipe
    // while it is waited for.
    waitpid(pid_, &status, 0);
    result.ended = std::filesystem::file_time_type::clock::now();
    result.nPid = pid_;
    result.started = started_;
    pid_ = -1;
    // The threads end at end of file, after the last bytes were added, so the text is complete and
    // can be read without the lock below.
    if (collector_->outThread.joinable()) collector_->outThread.join();
    if (collector_->errThread.joinable()) collector_->errThread.join();
    // Closed only after the joins, as the threads poll and read these descriptors.
    for (int* pFd : {&collector_->nOutFd, &collector_->nErrFd}) {
        if (*pFd >= 0) close(*pFd);
        *pFd = -1;
    }
    result.out = collector_->out;
    result.err = collector_->err;
    // A process ends either by exiting or by a signal, so one of the two fields keeps its initial
    // value.
    if (WIFEXITED(status)) result.nExitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.nSignal = WTERMSIG(status);
    return result;
}

// Large input and large output can overlap: the collectors drain the child's output while the
// feeder writes, so neither side waits for the other forever. The input is closed when all of it
// is written, or when the child stops taking it.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options, const std::string& argv0) {
    RunningProcess process(program, args, options, argv0);
    std::thread feeder([&process, &options] {
        process.Write(options.stdinData);
        process.CloseInput();
    });
    feeder.join();
    return process.Finish();
}

bool WriteNoisePdf(const std::string& path, int nPages, int widthPt, int heightPt, int nImageWidth, int nImageHeight,
                   std::string* pError) {
    // Written directly (one Flate-compressed image per page), not by Ghostscript from a
    // PostScript loop: megabytes of noise take a moment instead of seconds a page.
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // An object's number is its position in offsets, counted from 1, so objects must be added in
    // exactly the order in which the references number them.
    const auto object = [&pdf, &offsets](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    // Each page takes three objects after the catalog and the page tree. Two pages give "3 0 R 6 0
    // R ", with contents at 4 and 7 and images at 5 and 8.
    for (int nPage = 0; nPage < nPages; ++nPage) kids += std::to_string(3 + 3 * nPage) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(nPages) + " >>");
    uint64_t nState = 0x9E3779B97F4A7C15ull;  // xorshift: the same noise every time
    std::vector<unsigned char> pixels(static_cast<size_t>(nImageWidth) * static_cast<size_t>(nImageHeight) * 3);
    for (int nPage = 0; nPage < nPages; ++nPage) {
        const int nPageObject = 3 + 3 * nPage;
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(widthPt) + " " + std::to_string(heightPt) +
               "] /Contents " + std::to_string(nPageObject + 1) + " 0 R /Resources << /XObject << /Im " +
               std::to_string(nPageObject + 2) + " 0 R >> >> >>");
        // A PDF image fills the unit square; the cm matrix stretches it over the whole page.
        const std::string content = "q " + std::to_string(widthPt) + " 0 0 " + std::to_string(heightPt) + " 0 0 cm /Im Do Q";
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        for (unsigned char& byte : pixels) {
            nState ^= nState << 13;
            nState ^= nState >> 7;
            nState ^= nState << 17;
            byte = static_cast<unsigned char>(nState >> 24);
        }
        // The largest size zlib may need for this input. compress2 replaces it with the real size,
        // and the string is cut to that before its length goes into the object.
        uLongf nCompressed = compressBound(pixels.size());
        std::string compressed(nCompressed, '\0');
        if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &nCompressed, pixels.data(), pixels.size(), 1) != Z_OK) {
            *pError = "zlib could not compress the image";
            return false;
        }
        compressed.resize(nCompressed);
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(nImageWidth) + " /Height " + std::to_string(nImageHeight) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " + std::to_string(compressed.size()) +
               " >>\nstream\n" + compressed + "\nendstream");
    }
    const size_t nXref = pdf.size();
    // Counts one more than the objects, for entry 0, the head of the free list.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    char szEntry[32];
    for (size_t nOffset : offsets) {
        // The format requires entries of exactly 20 bytes, which is why there is a space before
        // the newline.
        std::snprintf(szEntry, sizeof(szEntry), "%010zu 00000 n \n", nOffset);
        pdf += szEntry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(nXref) + "\n%%EOF\n";
    try {
        WriteFile(path, pdf);
    } catch (const std::exception& error) {
        *pError = error.what();
        return false;
    }
    return true;
}

// Finds the number only where no letter or digit touches it. In "112 12" the search for "12" first
// hits offset 1, rejected for the 1 before it, then accepts offset 4. A point is no word byte, so
// "12" is also found in "3.12".
bool ContainsNumber(const std::string& text, const std::string& number) {
    const auto isWordByte = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (size_t nAt = text.find(number); nAt != std::string::npos; nAt = text.find(number, nAt + 1)) {
        const size_t nEnd = nAt + number.size();
        if ((nAt == 0 || !isWordByte(text[nAt - 1])) && (nEnd == text.size() || !isWordByte(text[nEnd]))) return true;
    }
    return false;
}

// Returns bare names in the order readdir gives them, unsorted; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> FilesWithPrefix(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// One page per letter: "RK" makes a red page and then a black one. A letter other than R, G, B or
// K makes a white page.
std::string SolidPagesPostScript(const std::string& colours) {
    std::string program;
    for (char c : colours) {
        const char* pszColour = c == 'R' ? "1 0 0" : c == 'G' ? "0 1 0" : c == 'B' ? "0 0 1" : c == 'K' ? "0 0 0" : "1 1 1";
        program += std::string(pszColour) + " setrgbcolor clippath fill showpage ";
    }
    return program;
}

// Leaves the PostScript file next to the PDF. An empty return means that Ghostscript failed, with
// its standard error as the reason.
std::string WritePdfFromPostScript(const std::string& base, const std::string& postScript, std::string* pError) {
    WriteFile(base + ".ps", postScript);
    const ProcessResult gs = RunProcess("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                                        "-sOutputFile=" + base + ".pdf", base + ".ps"});
    if (gs.nExitStatus != 0) {
        *pError = gs.err;
        return "";
    }
    // Sets the mode outright, so other users can read the PDF whatever the umask is.
    chmod((base + ".pdf").c_str(), 0644);
    return base + ".pdf";
}

// The caller owns the returned descriptor and closes it; -1 means no connection. SOCK_CLOEXEC
// keeps it from being inherited by programs the test starts later.
int ConnectLoopback(int nPort) {
    const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (nFd >= 0 && connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return nFd;
    if (nFd >= 0) close(nFd);
    return -1;
}

}  // namespace testing_support
