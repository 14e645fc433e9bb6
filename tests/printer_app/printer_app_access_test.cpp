// kelvane-printer-app as a server, who reaches it: loopback listeners only, authentication for
// changes, the control socket for its owner only, and device lists without avahi-daemon.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ReadFile;

// The HTTP status of a GET of path on the server, or 0 when none came.
int HttpStatus(int nPort, const std::string& path) {
    http_t* pHttp = httpConnect2("localhost", nPort, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (pHttp == nullptr) return 0;
    http_status_t status = HTTP_STATUS_ERROR;
    httpClearFields(pHttp);
    httpSetField(pHttp, HTTP_FIELD_HOST, ("localhost:" + std::to_string(nPort)).c_str());
    if (httpGet(pHttp, path.c_str()) == 0) {
        while ((status = httpUpdate(pHttp)) == HTTP_STATUS_CONTINUE) {
        }
        httpFlush(pHttp);
    }
    httpClose(pHttp);
    return status == HTTP_STATUS_ERROR ? 0 : static_cast<int>(status);
}

bool AvahiDaemonRuns() {
    const int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/avahi-daemon/socket");
    const bool bConnected = connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(nFd);
    return bConnected;
}

// The ports the kernel has a listening socket on, with the local address in hexadecimal.
std::vector<std::string> ListeningAddresses(int nPort) {
    std::vector<std::string> addresses;
    char szPort[8];
    std::snprintf(szPort, sizeof(szPort), ":%04X", nPort);
    for (const char* pszTable : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::string table = ReadFile(pszTable);
        size_t nLine = 0;
        while ((nLine = table.find('\n', nLine)) != std::string::npos) {
            ++nLine;
            char szLocal[64] = "", szRemote[64] = "", szState[8] = "";
            if (std::sscanf(table.c_str() + nLine, "%*s %63s %63s %7s", szLocal, szRemote, szState) == 3 &&
                std::strcmp(szState, "0A") == 0 && std::strstr(szLocal, szPort) != nullptr) {
                addresses.push_back(szLocal);
            }
        }
    }
    return addresses;
}

TEST_F(PrinterAppTest, WithoutAvahiDeviceListsFindNothingAndTheServerStays) {
    if (AvahiDaemonRuns()) GTEST_SKIP() << "an avahi-daemon runs here; this checks the case without one";
    AppServer server;
    const testing_support::ProcessResult devices = server.Command({"devices"});
    EXPECT_EQ(devices.nSignal, 0) << devices.err;
    EXPECT_EQ(devices.nExitStatus, 0) << devices.err;
    // The web interface's add-printer page lists devices in the server itself.
    EXPECT_EQ(HttpStatus(server.port(), "/addprinter"), 200);
    EXPECT_TRUE(server.Running());
    EXPECT_TRUE(server.AddPrinter("tiny"));
}

// PAPPL lets every connection on its control socket administer the server (add and delete
// printers, shut it down): only the server's owner may connect to it.
TEST_F(PrinterAppTest, OnlyTheServersOwnerReachesItsControlSocket) {
    AppServer server;
    struct stat info {};
    ASSERT_EQ(stat(server.ControlSocket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(info.st_uid, geteuid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", server.ControlSocket().c_str());
    // Connects as user nobody: the child's exit status is the errno of the refusal, 0 if let in.
    const pid_t nChild = fork();
    if (nChild == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        const int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), EACCES);
    // The owner's sub-commands still work.
    EXPECT_TRUE(server.AddPrinter("tiny"));
}

TEST_F(PrinterAppTest, ListensOnLoopbackAndRefusesAnonymousChangesWithAuthentication) {
    {
        AppServer server;
        const std::vector<std::string> addresses = ListeningAddresses(server.port());
        ASSERT_FALSE(addresses.empty());
        for (const std::string& address : addresses) {
            // 127.0.0.1 (0100007F) or ::1 only, never the wildcard address.
            EXPECT_TRUE(address.rfind("0100007F:", 0) == 0 || address.rfind("00000000000000000000000001000000:", 0) == 0) << address;
        }
    }
    AppServer server({.extraOptions = {"auth-service=login"}});
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "mallory");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
    IppPtr pResponse = server.Send(pSet, "/ipp/print/tiny");
    const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : cupsLastError();
    // libcups answers HTTP's 401 with "authentication canceled" when it has no credentials to give.
    EXPECT_TRUE(status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
                status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED)
        << ippErrorString(status);
    IppPtr pAttributes = server.PrinterAttributes("tiny");
    ASSERT_TRUE(pAttributes);
    ipp_attribute_t* pMode = ippFindAttribute(pAttributes.get(), "print-color-mode-default", IPP_TAG_KEYWORD);
    ASSERT_NE(pMode, nullptr);
    EXPECT_STREQ(ippGetString(pMode, 0, nullptr), "auto");
    // The web interface's settings page asks for a login.
    EXPECT_EQ(HttpStatus(server.port(), "/tiny/printing"), 401);
}

}  // namespace
