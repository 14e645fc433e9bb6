// The SNMP test printer (tests/support/snmp_printer.h) as a program for the shell tests: starts
// a model's printer on a loopback address of its own, writes that address to a file, and changes
// what the printer serves as the lines on standard input say, until standard input ends or a
// SIGTERM, SIGINT or SIGHUP comes; then it ends the agent.
//
//   snmp_test_printer MODEL ADDRESS-FILE
//
// Lines: "level SUPPLY IMPRESSIONS" (SUPPLY from 0, in the model's order; IMPRESSIONS left, or
// -2 unknown, -3 some left) and "errors [NAME...]" (the printer's faults from now on, named as
// in SnmpPrinterError: NoPaper DoorOpen Jammed ...; none clears them). Each line is answered on
// standard output with "ok" or "error: REASON". ADDRESS-FILE is written whole and renamed into
// place once the printer answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/snmp_printer.h"

namespace {

using testing_support::SnmpPrinter;
using testing_support::SnmpPrinterError;

constexpr size_t kLongestLine = 1024;

// The stop signals' handler writes a byte here, which the input loop polls beside standard
// input (whichever thread the signal reaches).
int g_stopPipe[2] = {-1, -1};

void NoteStop(int) {
    const int nSaved = errno;
    const char byte = 's';
    [[maybe_unused]] const ssize_t nWritten = write(g_stopPipe[1], &byte, 1);
    errno = nSaved;
}

struct ErrorName {
    const char* pszName;
    SnmpPrinterError error;
};
constexpr ErrorName kErrorNames[] = {
    {"LowPaper", SnmpPrinterError::LowPaper},
    {"NoPaper", SnmpPrinterError::NoPaper},
    {"LowToner", SnmpPrinterError::LowToner},
    {"NoToner", SnmpPrinterError::NoToner},
    {"DoorOpen", SnmpPrinterError::DoorOpen},
    {"Jammed", SnmpPrinterError::Jammed},
    {"Offline", SnmpPrinterError::Offline},
    {"ServiceRequested", SnmpPrinterError::ServiceRequested},
    {"InputTrayMissing", SnmpPrinterError::InputTrayMissing},
    {"OutputTrayMissing", SnmpPrinterError::OutputTrayMissing},
    {"MarkerSupplyMissing", SnmpPrinterError::MarkerSupplyMissing},
    {"OutputNearFull", SnmpPrinterError::OutputNearFull},
    {"OutputFull", SnmpPrinterError::OutputFull},
    {"InputTrayEmpty", SnmpPrinterError::InputTrayEmpty},
    {"OverduePreventMaint", SnmpPrinterError::OverduePreventMaint},
};

// A whole decimal number (with an optional minus sign) and nothing else.
bool ParseInteger(const std::string& text, long* pValue) {
    const char* pEnd = text.data() + text.size();
    const auto result = std::from_chars(text.data(), pEnd, *pValue);
    return !text.empty() && result.ec == std::errc() && result.ptr == pEnd;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// Carries out one line; "" when it did, else why not.
std::string Obey(SnmpPrinter& printer, const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return "an empty line";
    if (words[0] == "level") {
        long nSupply = 0, nLevel = 0;
        if (words.size() != 3 || !ParseInteger(words[1], &nSupply) || !ParseInteger(words[2], &nLevel))
            return "usage: level SUPPLY IMPRESSIONS";
        if (nSupply < 0 || nLevel < -3 || nLevel > 1000000000) return "a supply or level out of range";
        if (!printer.SetSupplyLevel(static_cast<size_t>(nSupply), static_cast<int>(nLevel)))
            return "the model has no supply " + words[1];
        return "";
    }
    if (words[0] == "errors") {
        std::set<SnmpPrinterError> errors;
        for (size_t i = 1; i < words.size(); ++i) {
            bool bKnown = false;
            for (const ErrorName& name : kErrorNames) {
                if (words[i] == name.pszName) {
                    errors.insert(name.error);
                    bKnown = true;
                }
            }
            if (!bKnown) return "no error named " + words[i];
        }
        printer.SetErrors(errors);
        return "";
    }
    return "no command " + words[0];
}

void Answer(const std::string& reason) {
    const std::string line = reason.empty() ? "ok\n" : "error: " + reason + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

bool WriteAddressFile(const std::string& path, const std::string& address) {
    const std::string temporary = path + ".tmp";
    FILE* pFile = std::fopen(temporary.c_str(), "w");
    if (pFile == nullptr) return false;
    const bool bWritten = std::fprintf(pFile, "%s\n", address.c_str()) > 0;
    if (std::fclose(pFile) != 0 || !bWritten) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Reads standard input a line at a time until it ends or a stop signal comes.
void ObeyInput(SnmpPrinter& printer) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const ssize_t nRead = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return;
        pending.append(buffer, static_cast<size_t>(nRead));
        for (size_t nEnd; (nEnd = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nEnd);
            pending.erase(0, nEnd + 1);
            Answer(Obey(printer, line));
        }
        if (pending.size() > kLongestLine) {
            Answer("a line longer than " + std::to_string(kLongestLine) + " bytes");
            pending.clear();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: snmp_test_printer MODEL ADDRESS-FILE\n");
        return 2;
    }
    if (!SnmpPrinter::Installed()) {
        std::fprintf(stderr, "snmp_test_printer: Net-SNMP's snmpd and snmp packages are not installed\n");
        return 77;
    }
    // A stop that comes while the agent starts is seen once it is up, and ends it then.
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "snmp_test_printer: pipe: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = NoteStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) sigaction(nSignal, &action, nullptr);

    SnmpPrinter printer;
    if (!printer.Start(argv[1])) {
        std::fprintf(stderr, "snmp_test_printer: %s\n", printer.error().c_str());
        return 1;
    }
    if (!WriteAddressFile(argv[2], printer.address())) {
        std::fprintf(stderr, "snmp_test_printer: cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    ObeyInput(printer);
    printer.Stop();
    return 0;
}
