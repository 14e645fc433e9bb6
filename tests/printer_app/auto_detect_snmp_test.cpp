// The application's own choice of model for a network printer added with driver "auto" and no
// device ID ("add -m auto", as a user types it): PAPPL asks the printer itself over SNMP for its
// IEEE 1284 device ID. The SNMP test printer (tests/support/snmp_printer) answers on the
// emulator's address; the model that fits its ID is picked, another make's printer and one that
// does not answer SNMP are refused, and the log says which ID, if any, it saw.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/snmp_printer.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FindSnmpModel;
using testing_support::ProcessResult;
using testing_support::SnmpPrinter;

// PAPPL's words for a printer no driver fits; they name neither make nor model.
constexpr const char* kRefused = "Driver 'auto' cannot be used with this printer.";

std::string PrinterText(const AppServer& server, const std::string& printer, const char* pszName) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), pszName, IPP_TAG_TEXT) : nullptr;
    return pAttr != nullptr ? ippGetString(pAttr, 0, nullptr) : "";
}


// An SNMP printer and the application with the emulator on the printer's address, so that the
// printer's socket:// URI names the host that answers SNMP.
class AutoDetectOverSnmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SnmpPrinter::Installed()) GTEST_SKIP() << "Net-SNMP's snmpd and snmp packages are not installed";
        ASSERT_TRUE(m_snmp.Start("kc350")) << m_snmp.error();
        ServerOptions options;
        options.printerAddress = m_snmp.address();
        m_server = std::make_unique<AppServer>(options);
        ASSERT_TRUE(m_server->Running()) << m_server->Log();
    }

    // "add -d name -m auto -v socket://..." with no device ID: PAPPL reads it from the printer.
    ProcessResult AddAuto(const std::string& name) const {
        return m_server->Command({"add", "-d", name, "-m", "auto", "-v", m_server->PrinterDeviceUri()});
    }

    SnmpPrinter m_snmp;
    std::unique_ptr<AppServer> m_server;
};

// The ID each model's printer serves, and one as a printer may put it (other keys, another
// order): the model it names, with the ID as the printer gave it.
TEST_F(AutoDetectOverSnmpTest, EachModelsPrinterGetsItsModelFromTheIdItServes) {
    const struct {
        std::string deviceId;
        const char* pszMakeAndModel;
    } kCases[] = {
        {FindSnmpModel("kc350")->deviceId, "Kelvane KC350"},
        {FindSnmpModel("km200")->deviceId, "Kelvane KM200"},
        {"CLS:PRINTER;CMD:PJL,PWG;MDL:KM200;MFG:Kelvane;DES:Kelvane KM200 Laser;", "Kelvane KM200"},
    };
    int nPrinter = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.deviceId);
        m_snmp.SetDeviceId(c.deviceId);
        ASSERT_EQ(m_snmp.Get(testing_support::snmp_oid::kPpmPrinterIEEE1284DeviceId), "STRING: \"" + c.deviceId + "\"");
        const std::string name = "net" + std::to_string(++nPrinter);
        const ProcessResult add = AddAuto(name);
        EXPECT_EQ(add.nExitStatus, 0) << add.err << m_server->Log();
        EXPECT_EQ(PrinterText(*m_server, name, "printer-make-and-model"), c.pszMakeAndModel);
        EXPECT_EQ(PrinterText(*m_server, name, "printer-device-id"), c.deviceId) << "the ID is not the one the printer served";
    }
    EXPECT_TRUE(m_server->Running()) << m_server->Log();
}

// Another make's printer (one whose ID mentions ours, too): refused with PAPPL's words, no
// printer made, and one log line with the printer, its URI and the ID it served.
TEST_F(AutoDetectOverSnmpTest, AnotherMakesPrinterIsRefusedAndTheLogNamesItsId) {
    const struct {
        std::string deviceId;
        const char* pszModel;
    } kCases[] = {
        {"MFG:Acme;MDL:Laser 5;CMD:PCL,PJL;", "Laser 5"},
        {"MFG:Acme;MDL:LX-9;DES:Replaces the Kelvane KC350;", "LX-9"},
    };
    int nPrinter = 0;
    for (const auto& [deviceId, pszModel] : kCases) {
        SCOPED_TRACE(deviceId);
        m_snmp.SetDeviceId(deviceId);
        const std::string name = "other" + std::to_string(++nPrinter);
        const ProcessResult add = AddAuto(name);
        EXPECT_NE(add.nExitStatus, 0) << "the printer was added";
        EXPECT_NE(add.err.find(kRefused), std::string::npos) << add.err;
        EXPECT_EQ(add.err.find("Acme"), std::string::npos) << add.err;
        EXPECT_EQ(add.err.find(pszModel), std::string::npos) << add.err;
        EXPECT_EQ(PrinterText(*m_server, name, "printer-make-and-model"), "") << "a printer was made";
        const std::vector<std::string> lines = m_server->LogLinesWith("device ID \"" + deviceId + "\"");
        ASSERT_EQ(lines.size(), 1U) << m_server->Log();
        EXPECT_NE(lines[0].find("\"" + name + "\" (" + m_server->PrinterDeviceUri() + ")"), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(m_server->Running()) << m_server->Log();
}

// A printer that takes jobs but does not answer SNMP (its agent stopped): refused once PAPPL's
// wait for an answer ends, and the log says it reported no ID.
TEST_F(AutoDetectOverSnmpTest, APrinterWithoutSnmpIsRefusedAndTheLogSaysItGaveNoId) {
    m_snmp.Stop();
    const ProcessResult add = AddAuto("silent");
    EXPECT_NE(add.nExitStatus, 0) << "the printer was added";
    EXPECT_NE(add.err.find(kRefused), std::string::npos) << add.err;
    EXPECT_EQ(PrinterText(*m_server, "silent", "printer-make-and-model"), "") << "a printer was made";
    EXPECT_EQ(m_server->LogLinesWith("\"silent\" (" + m_server->PrinterDeviceUri() + "): it reported no device ID").size(), 1U)
        << m_server->Log();
    EXPECT_TRUE(m_server->Running()) << m_server->Log();
}

}  // namespace
