// The printer search of "devices": PAPPL asks every interface's broadcast address over SNMP for
// a printer's device type, then the printers that answer for their name and IEEE 1284 device
// ID. In a network namespace of the test's own (root only; skipped otherwise) with a broadcast
// interface, the SNMP test printer (tests/support/snmp_printer) answering on every address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/snmp_printer.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::FileExists;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::SnmpPrinter;

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kInterface = "kvs0";

// Moves the test into a network namespace of its own with one broadcast interface; false (and
// nothing changed) without the rights. Its broadcast address is 255.255.255.255, not the
// subnet's: Net-SNMP 5.9.3's agent cannot answer a request sent to a subnet's broadcast address
// on current kernels (its reply from that address fails with ENETUNREACH, where it only retries
// on EINVAL: net-snmp issue 564), and answers one sent to 255.255.255.255. The default route
// through the interface is what the kernel sends 255.255.255.255 by; without it PAPPL's request
// goes nowhere.
bool OwnNetworkWithBroadcast(std::string* pError) {
    if (getuid() != 0 || !FileExists(kIp)) {
        *pError = "no network namespace of our own (root and ip only)";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        *pError = "unshare(CLONE_NEWNET) failed";
        return false;
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", kInterface, "type", "veth", "peer", "name", "kvs1"},
             {"link", "set", "kvs1", "up"},
             {"link", "set", kInterface, "up"},
             {"addr", "add", "10.78.0.1/24", "brd", "255.255.255.255", "dev", kInterface},
             {"route", "add", "default", "dev", kInterface}}) {
        const ProcessResult result = RunProcess(kIp, args);
        if (result.nExitStatus != 0) {
            *pError = "ip failed: " + result.err;
            return false;
        }
    }
    return true;
}

// The broadcast addresses PAPPL sends its search to (those of the interfaces with IFF_BROADCAST).
std::vector<std::string> BroadcastAddresses() {
    std::vector<std::string> found;
    ifaddrs* pAddrs = nullptr;
    if (getifaddrs(&pAddrs) != 0) return found;
    for (const ifaddrs* pAddr = pAddrs; pAddr != nullptr; pAddr = pAddr->ifa_next) {
        if ((pAddr->ifa_flags & IFF_BROADCAST) == 0 || pAddr->ifa_broadaddr == nullptr || pAddr->ifa_broadaddr->sa_family != AF_INET) continue;
        char szAddress[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pAddr->ifa_broadaddr)->sin_addr, szAddress, sizeof(szAddress));
        found.push_back(std::string(pAddr->ifa_name) + " " + szAddress);
    }
    freeifaddrs(pAddrs);
    return found;
}

// "devices" with the device description and ID of each (-o verbose), as a user lists them.
ProcessResult ListDevices() { return RunProcess(PRINTER_APP_BINARY, {"devices", "-o", "verbose"}); }

TEST(SnmpDiscoveryTest, DevicesListsThePrinterThatAnswersTheBroadcast) {
    if (!SnmpPrinter::Installed()) GTEST_SKIP() << "Net-SNMP's snmpd and snmp packages are not installed";
    std::string error;
    if (!OwnNetworkWithBroadcast(&error)) GTEST_SKIP() << error;
    // The search goes to the one broadcast address, where nothing else can answer.
    ASSERT_EQ(BroadcastAddresses(), std::vector<std::string>{std::string(kInterface) + " 255.255.255.255"});
    // No printer on the network: the search finds none.
    ProcessResult devices = ListDevices();
    ASSERT_EQ(devices.nExitStatus, 0) << devices.err;
    EXPECT_EQ(devices.out.find("snmp://"), std::string::npos) << devices.out;
    // Each model's printer in turn: its URI (snmp:// and its sysName, which PAPPL finds again
    // by a search when it opens it), make and model, and the device ID it served.
    const struct {
        const char* pszModel;
        const char* pszMakeAndModel;
    } kCases[] = {{"kc350", "Kelvane KC350"}, {"km200", "Kelvane KM200"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszModel);
        SnmpPrinter snmp;
        ASSERT_TRUE(snmp.Start(c.pszModel, SnmpPrinter::kEveryAddress)) << snmp.error();
        devices = ListDevices();
        ASSERT_EQ(devices.nExitStatus, 0) << devices.err;
        const std::string listed = "snmp://" + snmp.sysName() + "\n    " + c.pszMakeAndModel + " (Network Printer " + snmp.sysName() +
                                   ")\n    " + snmp.model().deviceId + "\n";
        EXPECT_NE(devices.out.find(listed), std::string::npos) << "wanted:\n" << listed << "listed:\n" << devices.out << devices.err;
        EXPECT_EQ(devices.out.find("snmp://"), devices.out.rfind("snmp://")) << "listed more than once:\n" << devices.out;
    }
}

}  // namespace
