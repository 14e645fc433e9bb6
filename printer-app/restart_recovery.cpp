// What a start finds of the jobs of a server that ended without its clean-up.
#include "printer-app/restart_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "kvfiletool/write_all.h"
#include "printer-app/printer_fault_job.h"

// pappl_compat.cpp's look for a printer's next job, which PAPPL's own calls reach too.
extern "C" void _papplPrinterCheckJobs(pappl_printer_t* pPrinter);

namespace {

// A job as the state file names it: its printer's id and its own.
using JobKey = std::pair<int, int>;

// The notes of the jobs that print (see NoteJobPrinting): a file "<printer id>-<job id>" each,
// in a folder beside the state file, so that a power cut keeps them with the state; empty while
// the job prints, then the end the driver gave it (kEnd...). Set before the system runs; read by
// the job threads and the main loop afterwards.
std::string g_notesFolder;

constexpr std::string_view kEndCompleted = "completed";
constexpr std::string_view kEndCanceled = "canceled";
constexpr std::string_view kEndAborted = "aborted";

// A state file this large is no state file of ours.
constexpr off_t kMaxStateBytes = 256 * 1024 * 1024;

bool PositiveNumber(std::string_view text, int* pnValue) {
    const auto [pEnd, error] = std::from_chars(text.data(), text.data() + text.size(), *pnValue);
    return error == std::errc() && pEnd == text.data() + text.size() && *pnValue > 0;
}

std::string NoteName(const JobKey& key) { return std::to_string(key.first) + "-" + std::to_string(key.second); }

bool ParseNoteName(std::string_view name, JobKey* pKey) {
    const size_t nDash = name.find('-');
    return nDash != std::string_view::npos && PositiveNumber(name.substr(0, nDash), &pKey->first) &&
           PositiveNumber(name.substr(nDash + 1), &pKey->second);
}

// What a note says: "" while the job prints, else the end the driver gave it.
std::string ReadNote(const JobKey& key) {
    const int nFd = open((g_notesFolder + "/" + NoteName(key)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd < 0) return "";
    char buffer[16];
    const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
    close(nFd);
    return nRead > 0 ? std::string(buffer, static_cast<size_t>(nRead)) : "";
}

// The noted jobs and what their notes say.
using Notes = std::map<JobKey, std::string>;

Notes ReadNotes() {
    Notes notes;
    DIR* pDir = g_notesFolder.empty() ? nullptr : opendir(g_notesFolder.c_str());
    if (pDir == nullptr) return notes;
    while (const dirent* pEntry = readdir(pDir)) {
        JobKey key;
        if (ParseNoteName(pEntry->d_name, &key)) notes[key] = ReadNote(key);
    }
    closedir(pDir);
    return notes;
}

// Makes the entries just made or removed in folder last through a power cut.
void SyncFolder(const std::string& folder) {
    const int nFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) return;
    fsync(nFd);
    close(nFd);
}

std::string FolderOf(const std::string& path) {
    const size_t nSlash = path.rfind('/');
    return nSlash == std::string::npos ? "." : nSlash == 0 ? "/" : path.substr(0, nSlash);
}

bool ReadWholeFile(const std::string& path, std::string* pText) {
    const int nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return false;
    struct stat info {};
    bool bOk = fstat(nFd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxStateBytes;
    char buffer[65536];
    while (bOk) {
        const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            bOk = nRead == 0;
            break;
        }
        pText->append(buffer, static_cast<size_t>(nRead));
        bOk = pText->size() <= static_cast<size_t>(kMaxStateBytes);
    }
    close(nFd);
    return bOk;
}

// Writes text to path (owner-only) and to the disk.
bool WriteDurably(const std::string& path, const std::string& text) {
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0) return false;
    bool bOk = WriteAll(nFd, text.data(), text.size()) && fsync(nFd) == 0;
    if (close(nFd) != 0) bOk = false;
    return bOk;
}

// A state line as PAPPL writes it: the directive, then name="value" pairs, '\' and '"' escaped.
std::string StateLine(const char* pszDirective, int nOptions, const cups_option_t* pOptions) {
    std::string line = pszDirective;
    for (int i = 0; i < nOptions; ++i) {
        line += std::string(" ") + pOptions[i].name + "=\"";
        for (const char* p = pOptions[i].value; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '"') line += '\\';
            line += *p;
        }
        line += '"';
    }
    return line;
}

// The state file corrected: the jobs that printed when the last server ended, aborted, and
// those whose end PAPPL had not saved yet, ended.
struct CorrectedState {
    std::string text;
    std::vector<JobKey> stoppedWhilePrinting;
    std::vector<std::string> documents;  // the ended jobs' spool files
};

// The end state of a job saved as nState, or 0 when it still waits. PAPPL saves a job's state
// when jobs come and end, not when one starts, and its main loop saves only when it wakes: a job
// that printed may be saved as pending (or held, before its document came in), and one saved
// as printing may have ended since.
int EndState(int nState, const JobKey& key, const Notes& notes) {
    if (nState >= IPP_JSTATE_CANCELED) return 0;
    const auto note = notes.find(key);
    if (note == notes.end()) return nState == IPP_JSTATE_PROCESSING || nState == IPP_JSTATE_STOPPED ? IPP_JSTATE_ABORTED : 0;
    if (note->second == kEndCompleted) return IPP_JSTATE_COMPLETED;
    if (note->second == kEndCanceled) return IPP_JSTATE_CANCELED;
    return IPP_JSTATE_ABORTED;
}

// One "Job" line, as the ended job when it printed.
std::string CorrectJobLine(const std::string& line, int nPrinter, const Notes& notes, CorrectedState* pState) {
    cups_option_t* pOptions = nullptr;
    int nOptions = cupsParseOptions(line.c_str() + 4, 0, &pOptions);
    const char* pszId = cupsGetOption("id", nOptions, pOptions);
    const char* pszState = cupsGetOption("state", nOptions, pOptions);
    int nJob = 0, nState = 0;
    const int nEnd = pszId != nullptr && pszState != nullptr && PositiveNumber(pszId, &nJob) && PositiveNumber(pszState, &nState)
                         ? EndState(nState, {nPrinter, nJob}, notes)
                         : 0;
    if (nEnd == 0) {
        cupsFreeOptions(nOptions, pOptions);
        return line;
    }
    // As the application does at a job's end (JobEventCallback): its document leaves the spool.
    if (const char* pszFile = cupsGetOption("filename", nOptions, pOptions)) pState->documents.emplace_back(pszFile);
    nOptions = cupsRemoveOption("filename", nOptions, &pOptions);
    const char* pszReasons = cupsGetOption("state_reasons", nOptions, pOptions);
    unsigned long nReasons = pszReasons != nullptr ? std::strtoul(pszReasons, nullptr, 10) : 0;
    nReasons &= ~static_cast<unsigned long>(PAPPL_JREASON_JOB_PRINTING);
    if (nEnd == IPP_JSTATE_ABORTED) nReasons |= PAPPL_JREASON_ABORTED_BY_SYSTEM;
    nOptions = cupsAddIntegerOption("state", nEnd, nOptions, &pOptions);
    nOptions = cupsAddOption("state_reasons", std::to_string(nReasons).c_str(), nOptions, &pOptions);
    nOptions = cupsAddOption("completed", std::to_string(static_cast<long>(std::time(nullptr))).c_str(), nOptions, &pOptions);
    const std::string corrected = StateLine("Job", nOptions, pOptions);
    cupsFreeOptions(nOptions, pOptions);
    const auto note = notes.find({nPrinter, nJob});
    if (note == notes.end() || note->second.empty()) pState->stoppedWhilePrinting.push_back({nPrinter, nJob});
    return corrected;
}

// The id of the printer a "<Printer ...>" line opens, or 0.
int PrinterId(const std::string& line) {
    std::string options = line.substr(std::strlen("<Printer "));
    if (!options.empty() && options.back() == '>') options.pop_back();
    cups_option_t* pOptions = nullptr;
    const int nOptions = cupsParseOptions(options.c_str(), 0, &pOptions);
    int nId = 0;
    const char* pszId = cupsGetOption("id", nOptions, pOptions);
    if (pszId == nullptr || !PositiveNumber(pszId, &nId)) nId = 0;
    cupsFreeOptions(nOptions, pOptions);
    return nId;
}

CorrectedState CorrectState(const std::string& state, const Notes& notes) {
    CorrectedState corrected;
    int nPrinter = 0;
    for (size_t nStart = 0; nStart < state.size();) {
        size_t nEnd = state.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = state.size();
        std::string line = state.substr(nStart, nEnd - nStart);
        if (line.rfind("<Printer ", 0) == 0) nPrinter = PrinterId(line);
        else if (line.rfind("</Printer>", 0) == 0) nPrinter = 0;
        else if (line.rfind("Job ", 0) == 0 && nPrinter > 0) line = CorrectJobLine(line, nPrinter, notes, &corrected);
        corrected.text += line;
        if (nEnd < state.size()) corrected.text += '\n';
        nStart = nEnd + 1;
    }
    return corrected;
}

// Removes an aborted job's document: only a plain file directly in the spool folder.
void RemoveDocument(const std::string& document, const std::string& spoolFolder) {
    if (spoolFolder.empty() || document.size() <= spoolFolder.size() + 1 || document.compare(0, spoolFolder.size(), spoolFolder) != 0 ||
        document[spoolFolder.size()] != '/' || document.find('/', spoolFolder.size() + 1) != std::string::npos) {
        return;
    }
    struct stat info {};
    if (lstat(document.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(document.c_str());
}

void TellStoppedJobs(pappl_system_t* pSystem, const std::vector<JobKey>& stopped) {
    for (const JobKey& key : stopped) {
        pappl_printer_t* pPrinter = papplSystemFindPrinter(pSystem, nullptr, key.first, nullptr);
        pappl_job_t* pJob = pPrinter != nullptr ? papplPrinterFindJob(pPrinter, key.second) : nullptr;
        if (pJob == nullptr) continue;
        SetJobMessage(pJob, "%s", kStoppedWhilePrintingMessage);
        papplLogJob(pJob, PAPPL_LOGLEVEL_WARN, "%s What reached the printer is cut short: aborted.", kStoppedWhilePrintingMessage);
    }
}

void CollectPrinter(pappl_printer_t* pPrinter, void* pData) { static_cast<std::vector<pappl_printer_t*>*>(pData)->push_back(pPrinter); }

// PAPPL looks for a printer's next job when a job comes or ends, never at its start: the jobs
// that waited when the last server ended would wait until a new job came to their printer.
void* StartWaitingJobs(void* pData) {
    auto* pSystem = static_cast<pappl_system_t*>(pData);
    std::vector<pappl_printer_t*> printers;
    papplSystemIteratePrinters(pSystem, CollectPrinter, &printers);  // runs the callback under the system's lock
    for (pappl_printer_t* pPrinter : printers) {
        if (papplPrinterGetNumberOfActiveJobs(pPrinter) > 0) _papplPrinterCheckJobs(pPrinter);
    }
    return nullptr;
}

// The timer of the first turn of PAPPL's main loop, run under the system's lock: the look for
// jobs, which takes that lock and the printers', runs in a thread of its own.
bool StartWaitingJobsSoon(pappl_system_t* pSystem, void*) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, StartWaitingJobs, pSystem) == 0) pthread_detach(thread);
    else papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "Cannot start the waiting jobs: no thread.");
    return false;
}

bool JobEnded(pappl_system_t* pSystem, const JobKey& key) {
    pappl_printer_t* pPrinter = papplSystemFindPrinter(pSystem, nullptr, key.first, nullptr);
    pappl_job_t* pJob = pPrinter != nullptr ? papplPrinterFindJob(pPrinter, key.second) : nullptr;
    return pJob == nullptr || papplJobGetState(pJob) >= IPP_JSTATE_CANCELED;
}

}  // namespace

bool LoadStateAfterRestart(pappl_system_t* pSystem, const std::string& stateFile, const std::string& spoolFolder) {
    g_notesFolder = stateFile + ".printing";
    if (mkdir(g_notesFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "Cannot create %s: %s", g_notesFolder.c_str(), std::strerror(errno));
    }
    papplSystemAddTimerCallback(pSystem, 0, 0, StartWaitingJobsSoon, nullptr);
    std::string state;
    if (!ReadWholeFile(stateFile, &state)) return papplSystemLoadState(pSystem, stateFile.c_str());
    const CorrectedState corrected = CorrectState(state, ReadNotes());
    if (corrected.documents.empty() && corrected.text == state) return papplSystemLoadState(pSystem, stateFile.c_str());
    // PAPPL loads the corrected copy; its next save writes the state file itself.
    const std::string copy = stateFile + ".recovered";
    if (!WriteDurably(copy, corrected.text)) {
        papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "Cannot write %s: %s", copy.c_str(), std::strerror(errno));
        unlink(copy.c_str());
        return papplSystemLoadState(pSystem, stateFile.c_str());
    }
    const bool bLoaded = papplSystemLoadState(pSystem, copy.c_str());
    unlink(copy.c_str());
    TellStoppedJobs(pSystem, corrected.stoppedWhilePrinting);
    for (const std::string& document : corrected.documents) RemoveDocument(document, spoolFolder);
    return bLoaded;
}

void NoteJobPrinting(pappl_job_t* pJob) {
    if (g_notesFolder.empty() || pJob == nullptr) return;
    const JobKey key{papplPrinterGetID(papplJobGetPrinter(pJob)), papplJobGetID(pJob)};
    const std::string note = g_notesFolder + "/" + NoteName(key);
    const int nFd = open(note.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_WARN, "Cannot note the job as printing in %s: %s", g_notesFolder.c_str(), std::strerror(errno));
        return;
    }
    close(nFd);
    SyncFolder(g_notesFolder);
}

bool NoteJobSent(pappl_job_t* pJob, bool bSent) {
    if (g_notesFolder.empty() || pJob == nullptr) return bSent;
    const JobKey key{papplPrinterGetID(papplJobGetPrinter(pJob)), papplJobGetID(pJob)};
    const std::string_view end = papplJobIsCanceled(pJob) ? kEndCanceled : bSent ? kEndCompleted : kEndAborted;
    // Written beside the note and renamed over it: a kill meanwhile leaves the note as it was.
    const std::string note = g_notesFolder + "/" + NoteName(key);
    const std::string written = note + ".new";
    const int nFd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nFd < 0) return bSent;
    bool bWritten = WriteAll(nFd, end.data(), end.size()) && fsync(nFd) == 0;
    if (close(nFd) != 0) bWritten = false;
    if (!bWritten || rename(written.c_str(), note.c_str()) != 0) unlink(written.c_str());
    SyncFolder(g_notesFolder);
    return bSent;
}

bool SaveStateAndForgetEndedJobs(pappl_system_t* pSystem, void* pStateFile) {
    const std::string stateFile = static_cast<const char*>(pStateFile);
    // Ended before the save, so the saved state holds their end.
    std::vector<JobKey> ended;
    for (const auto& [key, end] : ReadNotes()) {
        if (JobEnded(pSystem, key)) ended.push_back(key);
    }
    const std::string newFile = stateFile + ".new";
    int nFd = -1;
    bool bSaved = papplSystemSaveState(pSystem, newFile.c_str()) && (nFd = open(newFile.c_str(), O_RDONLY | O_CLOEXEC)) >= 0 &&
                  fsync(nFd) == 0;
    if (nFd >= 0) close(nFd);
    bSaved = bSaved && rename(newFile.c_str(), stateFile.c_str()) == 0;
    if (!bSaved) {
        papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "Cannot save the state to %s: %s", stateFile.c_str(), std::strerror(errno));
        unlink(newFile.c_str());
        return false;
    }
    SyncFolder(FolderOf(stateFile));
    for (const JobKey& key : ended) unlink((g_notesFolder + "/" + NoteName(key)).c_str());
    if (!ended.empty()) SyncFolder(g_notesFolder);
    return true;
}
