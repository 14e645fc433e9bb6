// kelvane-printer-app against faults of PAPPL 1.3.1 that later PAPPL releases mended and that
// its users reach: the web interface's password (1.4.8), the DNS-SD lock kept after a printer
// search where D-Bus runs without avahi-daemon (1.4.3), the TXT lookups a search never ended
// (1.4.3), a new printer's printer-id (1.4.3), the
// IPv6 loopback listener (1.4.10), the minute's wait at a stop while a job is held (1.4.9). Each
// against the real server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/printer_app/app_server.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FileExists;
using testing_support::ProcessResult;
using testing_support::RunningProcess;
using testing_support::RunProcess;
using testing_support::TempDir;

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Plain HTTP/1.0 to the server: the answer comes whole and the server closes the connection.

struct HttpAnswer {
    std::string statusLine;
    std::string head;  // the header lines
    std::string body;
};

// Sends the request and reads the answer until the server closes or nSeconds pass; an empty
// status line when no whole answer came.
HttpAnswer Exchange(int nPort, const std::string& request, int nSeconds) {
    HttpAnswer answer;
    const int nFd = socket(AF_INET, SOCK_STREAM, 0);
    if (nFd < 0) return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string bytes;
    bool bClosed = false;
    if (connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        write(nFd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
        while (Clock::now() < deadline) {
            pollfd ready{nFd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[8192];
            const ssize_t n = read(nFd, buffer, sizeof(buffer));
            if (n <= 0) {
                bClosed = n == 0;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
    }
    close(nFd);
    const size_t nHeadEnd = bytes.find("\r\n\r\n");
    if (!bClosed || nHeadEnd == std::string::npos) return answer;
    answer.statusLine = bytes.substr(0, bytes.find("\r\n"));
    answer.head = bytes.substr(0, nHeadEnd + 2);
    answer.body = bytes.substr(nHeadEnd + 4);
    return answer;
}

std::string Request(int nPort, const std::string& method, const std::string& path, const std::string& cookie = "",
                    const std::string& form = "") {
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: localhost:" + std::to_string(nPort) + "\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    if (method == "POST") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
    }
    return request + "\r\n" + form;
}

HttpAnswer Get(int nPort, const std::string& path, const std::string& cookie = "", int nSeconds = 30) {
    return Exchange(nPort, Request(nPort, "GET", path, cookie), nSeconds);
}

HttpAnswer Post(int nPort, const std::string& path, const std::string& form, const std::string& cookie = "") {
    return Exchange(nPort, Request(nPort, "POST", path, cookie, form), 30);
}

// The value of the form's hidden field "session" (the server's token against forged forms).
std::string SessionToken(const std::string& page) {
    const std::string mark = "name=\"session\" value=\"";
    const size_t nAt = page.find(mark);
    if (nAt == std::string::npos) return "";
    const size_t nStart = nAt + mark.size();
    return page.substr(nStart, page.find('"', nStart) - nStart);
}

// The "auth" cookie the answer sets, as "auth=VALUE", or empty.
std::string AuthCookie(const HttpAnswer& answer) {
    const std::string mark = "Set-Cookie: auth=";
    const size_t nAt = answer.head.find(mark);
    if (nAt == std::string::npos) return "";
    const size_t nStart = nAt + mark.size() - 5;
    return answer.head.substr(nStart, answer.head.find_first_of(";\r", nStart) - nStart);
}

// ---------------------------------------------------------------------------------------------
// The web password. On loopback no PAM service checks logins: the Security page sets a
// password for the settings pages. PAPPL 1.3.1 took any password once one was set, and refused
// every old password when it was to be changed.

TEST(WebPasswordTest, OnlyTheSetPasswordOpensTheSettingsAndItCanBeChanged) {
    AppServer server;
    const int nPort = server.port();
    const HttpAnswer open = Get(nPort, "/security");
    ASSERT_EQ(open.statusLine, "HTTP/1.0 200 OK") << server.Log();
    const std::string token = SessionToken(open.body);
    ASSERT_FALSE(token.empty()) << "no form on the Security page";
    const HttpAnswer set = Post(nPort, "/security", "session=" + token + "&new_password=Kelvane-Pass1&new_password2=Kelvane-Pass1");
    ASSERT_NE(set.body.find("Password changed."), std::string::npos) << set.body;

    // Now the page asks for the password.
    const HttpAnswer locked = Get(nPort, "/security");
    ASSERT_NE(locked.body.find("name=\"password\""), std::string::npos) << "no login form:\n" << locked.body;
    struct Case {
        const char* pszPassword;
        bool bOpens;
    };
    // Wrong ones: another, the right one's beginning, the right one with more, an empty one.
    for (const Case& c : {Case{"wrong", false}, Case{"Kelvane", false}, Case{"Kelvane-Pass12", false}, Case{"", false},
                          Case{"Kelvane-Pass1", true}}) {
        SCOPED_TRACE(c.pszPassword);
        const HttpAnswer login = Post(nPort, "/security", "session=" + token + "&password=" + c.pszPassword);
        ASSERT_EQ(login.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(!AuthCookie(login).empty(), c.bOpens) << login.head;
        EXPECT_EQ(login.body.find("Password incorrect.") == std::string::npos, c.bOpens);
    }

    // Logged in, the password changes with the old one, and then only the new one opens.
    const std::string cookie = AuthCookie(Post(nPort, "/security", "session=" + token + "&password=Kelvane-Pass1"));
    ASSERT_FALSE(cookie.empty());
    const HttpAnswer change = Post(nPort, "/security",
                                   "session=" + token + "&old_password=Kelvane-Pass1&new_password=Other-Pass2&new_password2=Other-Pass2", cookie);
    EXPECT_NE(change.body.find("Password changed."), std::string::npos) << change.body;
    EXPECT_TRUE(AuthCookie(Post(nPort, "/security", "session=" + token + "&password=Kelvane-Pass1")).empty());
    EXPECT_FALSE(AuthCookie(Post(nPort, "/security", "session=" + token + "&password=Other-Pass2")).empty());

    // The password PAPPL saved in its state file still opens after a restart.
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_TRUE(AuthCookie(Post(nPort, "/security", "session=" + SessionToken(Get(nPort, "/security").body) + "&password=wrong")).empty());
    EXPECT_FALSE(AuthCookie(Post(nPort, "/security", "session=" + SessionToken(Get(nPort, "/security").body) + "&password=Other-Pass2")).empty());
}

// ---------------------------------------------------------------------------------------------
// Printer searches where D-Bus runs but avahi-daemon does not (a server without mDNS): avahi's
// client then waits for the daemon and makes no browser. PAPPL 1.3.1's search kept its DNS-SD
// lock then: the next search never answered, and a printer whose location changed (which PAPPL
// announces anew) answered nothing any more.

// A private message bus in place of the system's, with no avahi-daemon on it.
class PrivateBus {
public:
    PrivateBus() {
        if (!FileExists(kDaemon)) return;
        const std::string socket = m_dir / "bus";
        m_daemon = std::make_unique<RunningProcess>(kDaemon, std::vector<std::string>{"--session", "--nofork", "--nopidfile",
                                                                                       "--address=unix:path=" + socket});
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!FileExists(socket) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!FileExists(socket)) return;
        m_address = "unix:path=" + socket;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);  // the server started next inherits it
    }
    ~PrivateBus() {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (m_daemon) m_daemon->Signal(SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool Running() const { return !m_address.empty(); }

private:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    TempDir m_dir;
    std::unique_ptr<RunningProcess> m_daemon;
    std::string m_address;
};

IppPtr SetLocation(const AppServer& server, const std::string& printer, const std::string& location) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, location.c_str());
    return server.Send(pRequest, "/ipp/print/" + printer);
}

std::string Location(const AppServer& server, const std::string& printer) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), "printer-location", IPP_TAG_TEXT) : nullptr;
    return pAttr != nullptr && ippGetString(pAttr, 0, nullptr) != nullptr ? ippGetString(pAttr, 0, nullptr) : "";
}

TEST(DnssdWithoutDaemonTest, PrinterSearchesLeaveTheServerAnswering) {
    PrivateBus bus;
    if (!bus.Running()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    AppServer server;
    server.SetRequestTimeout(20);
    ASSERT_TRUE(server.AddPrinter("tiny"));
    // The Add Printer page searches for printers, once per visit.
    for (int nVisit = 1; nVisit <= 3; ++nVisit) {
        SCOPED_TRACE("visit " + std::to_string(nVisit));
        const HttpAnswer page = Get(server.port(), "/addprinter", "", 30);
        ASSERT_EQ(page.statusLine, "HTTP/1.0 200 OK") << "the Add Printer page did not answer";
        EXPECT_NE(page.body.find("name=\"device_uri\""), std::string::npos);
        // The search met the case itself: a client, and no browser from it.
        if (nVisit == 1) {
            ASSERT_NE(server.Log().find("Unable to create service browser"), std::string::npos) << server.Log();
        }
    }
    // A change that PAPPL announces over DNS-SD is answered and kept.
    IppPtr pSet = SetLocation(server, "tiny", "Room 2");
    ASSERT_TRUE(pSet) << "Set-Printer-Attributes of printer-location did not answer";
    EXPECT_EQ(ippGetStatusCode(pSet.get()), IPP_STATUS_OK) << cupsLastErrorString();
    EXPECT_EQ(Location(server, "tiny"), "Room 2");
}

// Printer searches that find DNS-SD printers. PAPPL 1.3.1 started a lookup of each printer's
// TXT record and never ended it: avahi kept every lookup running, one more at every search,
// and wrote their later answers into the devices PAPPL had freed. In a network namespace of
// the test's own (root only): an interface with multicast, a private bus, avahi-daemon, and a
// printer announced by avahi-publish.

// A program that ends with SIGTERM (avahi-daemon removes its pid file then).
class Daemon {
public:
    Daemon(const std::string& program, const std::vector<std::string>& args) : m_process(program, args) {}
    ~Daemon() {
        m_process.Signal(SIGTERM);
        m_process.Finish();
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
private:
    RunningProcess m_process;
};

// Moves the test into a network namespace of its own with an interface that avahi uses; false
// (and nothing changed) without the rights.
bool OwnNetworkWithMulticast() {
    if (getuid() != 0 || !FileExists("/usr/sbin/ip") || unshare(CLONE_NEWNET) != 0) return false;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"}, {"link", "add", "kvd0", "type", "veth", "peer", "name", "kvd1"}, {"link", "set", "kvd1", "up"},
             {"link", "set", "kvd0", "up"}, {"addr", "add", "10.77.0.1/24", "dev", "kvd0"}}) {
        if (RunProcess("/usr/sbin/ip", args).nExitStatus != 0) return false;
    }
    return true;
}

// Whether avahi-daemon serves on the bus (its state "running", 2), polled for nSeconds.
bool AvahiRunning(int nSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        const ProcessResult result = RunProcess("/usr/bin/dbus-send", {"--system", "--print-reply", "--dest=org.freedesktop.Avahi", "/",
                                                                         "org.freedesktop.Avahi.Server.GetState"});
        if (result.out.find("int32 2") != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Whether avahi's own browser sees the printer announced with text in its TXT record, polled
// for nSeconds.
bool Announced(const std::string& text, int nSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        if (RunProcess("/usr/bin/avahi-browse", {"-rtp", "_pdl-datastream._tcp"}).out.find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The TXT lookups (record browsers) that avahi-daemon runs for its clients.
int RunningLookups() {
    int nLookups = 0;
    for (int nClient = 1; nClient <= 20; ++nClient) {
        const ProcessResult result = RunProcess("/usr/bin/dbus-send", {"--system", "--print-reply", "--dest=org.freedesktop.Avahi",
                                                                         "/Client" + std::to_string(nClient),
                                                                         "org.freedesktop.DBus.Introspectable.Introspect"});
        for (size_t nAt = result.out.find("node name=\"RecordBrowser"); nAt != std::string::npos;
             nAt = result.out.find("node name=\"RecordBrowser", nAt + 1)) {
            ++nLookups;
        }
    }
    return nLookups;
}

TEST(DnssdPrinterSearchTest, TheSearchEndsItsLookupsAndLaterAnnouncementsChangeNothing) {
    for (const char* pszProgram : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-publish", "/usr/bin/avahi-browse", "/usr/bin/dbus-send"}) {
        if (!FileExists(pszProgram)) GTEST_SKIP() << "no " << pszProgram;
    }
    if (!OwnNetworkWithMulticast()) GTEST_SKIP() << "no network namespace of our own (root only)";
    PrivateBus bus;
    if (!bus.Running()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    TempDir dir;
    const std::string config = dir / "avahi-daemon.conf";
    testing_support::WriteFile(config, "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=kvd0\nenable-dbus=yes\n"
                                       "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    Daemon avahi("/usr/sbin/avahi-daemon", {"--no-drop-root", "--no-chroot", "--no-rlimits", "-f", config});
    ASSERT_TRUE(AvahiRunning(30)) << "avahi-daemon did not come up";
    auto printer = std::make_unique<Daemon>("/usr/bin/avahi-publish",
                                            std::vector<std::string>{"-s", "Kelvane Test", "_pdl-datastream._tcp", "9100", "usb_MFG=Kelvane", "usb_MDL=KC350"});
    ASSERT_TRUE(Announced("usb_MDL=KC350", 30)) << "the printer was not announced";
    AppServer server;
    // The Add Printer page lists the announced printer with its TXT record's make and model.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string page;
    while (page.find("MDL:KC350") == std::string::npos && Clock::now() < deadline) page = Get(server.port(), "/addprinter", "", 30).body;
    ASSERT_NE(page.find("MFG:Kelvane;MDL:KC350;"), std::string::npos) << "the search never found the announced printer\n" << server.Log();
    EXPECT_EQ(RunningLookups(), 0) << "lookups of the search still run";
    // A second search ends its lookups as well.
    EXPECT_NE(Get(server.port(), "/addprinter", "", 30).body.find("MDL:KC350"), std::string::npos);
    EXPECT_EQ(RunningLookups(), 0);
    // The printer announces itself again with another TXT record: nothing is looked up, and the
    // server answers.
    printer.reset();
    printer = std::make_unique<Daemon>("/usr/bin/avahi-publish",
                                       std::vector<std::string>{"-s", "Kelvane Test", "_pdl-datastream._tcp", "9100", "usb_MFG=Kelvane", "usb_MDL=KC999"});
    ASSERT_TRUE(Announced("usb_MDL=KC999", 30)) << "the printer was not announced again";
    EXPECT_NE(Get(server.port(), "/addprinter", "", 30).body.find("MDL:KC"), std::string::npos);
    EXPECT_TRUE(server.Running()) << server.Log();
    EXPECT_EQ(RunningLookups(), 0);
}

// ---------------------------------------------------------------------------------------------
// A printer made while the server runs. PAPPL 1.3.1 gave it printer-id 0 until the next start,
// and the sub-commands that find a printer by its id failed on it.

int PrinterId(const AppServer& server, const std::string& printer) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), "printer-id", IPP_TAG_INTEGER) : nullptr;
    return pAttr != nullptr ? ippGetInteger(pAttr, 0) : -1;
}

TEST(NewPrinterTest, ItHasItsIdAtOnceAndTheSubCommandsFindIt) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ASSERT_TRUE(server.AddPrinter("second"));
    const int nTiny = PrinterId(server, "tiny"), nSecond = PrinterId(server, "second");
    EXPECT_GT(nTiny, 0);
    EXPECT_GT(nSecond, 0);
    EXPECT_NE(nTiny, nSecond);
    const ProcessResult modify = server.Command({"modify", "-d", "tiny", "-o", "printer-location=Room-3"});
    EXPECT_EQ(modify.nExitStatus, 0) << modify.err;
    EXPECT_EQ(Location(server, "tiny"), "Room-3");
    const ProcessResult remove = server.Command({"delete", "-d", "second"});
    EXPECT_EQ(remove.nExitStatus, 0) << remove.err;
    EXPECT_EQ(PrinterId(server, "second"), -1) << "the printer is still there";
    // The ids are the ones PAPPL saves and loads: the same after a restart.
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(PrinterId(server, "tiny"), nTiny);
    ASSERT_TRUE(server.AddPrinter("third"));
    EXPECT_GT(PrinterId(server, "third"), std::max(nTiny, nSecond));
}

// ---------------------------------------------------------------------------------------------
// The server on "localhost" (the default). PAPPL 1.3.1 listened on 127.0.0.1 only; a client
// that reaches localhost as ::1 was refused.

// Whether this machine has the IPv6 loopback address.
bool HasIpv6Loopback() {
    const int nFd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bHas = nFd >= 0 && bind(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (nFd >= 0) close(nFd);
    return bHas;
}

// The HTTP status line of GET / over IPv6 loopback, or empty when refused.
std::string Ipv6StatusLine(int nPort) {
    const int nFd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(nPort));
    address.sin6_addr = in6addr_loopback;
    std::string answer;
    const std::string request = "GET / HTTP/1.0\r\nHost: [::1]:" + std::to_string(nPort) + "\r\n\r\n";
    if (nFd >= 0 && connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        write(nFd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (answer.find("\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd ready{nFd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[1024];
            const ssize_t n = read(nFd, buffer, sizeof(buffer));
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    if (nFd >= 0) close(nFd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(LoopbackTest, TheServerAnswersOnBothLoopbackAddresses) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address here";
    AppServer server;
    EXPECT_EQ(Get(server.port(), "/").statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(Ipv6StatusLine(server.port()), "HTTP/1.0 200 OK") << server.Log();
}

// ---------------------------------------------------------------------------------------------
// Stops. PAPPL 1.3.1 let a SIGTERM wait a minute while any job was active, a held one too (it
// is kept in the state file for the next start anyway); a printing job is still waited for.

std::string OnePagePdf(const TempDir& dir) {
    const std::string path = dir / "page.pdf";
    const ProcessResult result = RunProcess("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + path,
                                                            "-c", "0 0 1 setrgbcolor clippath fill showpage"});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// The job's state, polled until it is wanted or nSeconds pass.
ipp_jstate_t WaitForJobState(const AppServer& server, const std::string& printer, int nJob, ipp_jstate_t wanted, int nSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    ipp_jstate_t state = server.JobState(printer, nJob);
    while (state != wanted && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = server.JobState(printer, nJob);
    }
    return state;
}

double SecondsToStop(AppServer& server) {
    const auto start = Clock::now();
    server.Stop();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(StopTest, AHeldJobDoesNotHoldUpAStopAndIsKept) {
    TempDir docs;
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const int nJob = server.Print("tiny", OnePagePdf(docs), "application/pdf",
                                  [](ipp_t* pRequest) { ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite"); });
    ASSERT_GT(nJob, 0);
    ASSERT_EQ(WaitForJobState(server, "tiny", nJob, IPP_JSTATE_HELD, 10), IPP_JSTATE_HELD);
    EXPECT_LT(SecondsToStop(server), 10.0) << server.Log();
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(server.JobState("tiny", nJob), IPP_JSTATE_HELD);
    // Released, it prints.
    IppPtr pRelease = server.JobOperation(IPP_OP_RELEASE_JOB, "tiny", nJob);
    ASSERT_TRUE(pRelease);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    EXPECT_TRUE(readBack.bValid) << readBack.error;
}

// Not a fault of 1.3.1: the guard that the shorter stop leaves a printing job its time. The
// pages are noise (about 0.4 MB each for the printer), so that the slow printer keeps the job
// printing for some seconds.
TEST(StopTest, APrintingJobIsStillWaitedFor) {
    TempDir docs;
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::string pdf = docs / "noise.pdf";
    std::string noiseError;
    ASSERT_TRUE(testing_support::WriteNoisePdf(pdf, 2, 595, 842, 310, 438, &noiseError)) << noiseError;
    const int nJob = server.Print("kc", pdf, "application/pdf");
    ASSERT_GT(nJob, 0);
    ASSERT_EQ(WaitForJobState(server, "kc", nJob, IPP_JSTATE_PROCESSING, 30), IPP_JSTATE_PROCESSING);
    server.Stop();
    // The printer got the whole job before the server ended.
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput(5));
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(readBack.pages.size(), 2U);
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(server.JobState("kc", nJob), IPP_JSTATE_COMPLETED);
}

}  // namespace
