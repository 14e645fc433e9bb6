// The application's own choice of model (driver "auto", as "add -m auto" and the Add Printer
// page ask for it) from the IEEE 1284 device ID a printer reports: Create-Printer with the
// printer-device-id a client found, against the real server. The model that fits (every sample
// model of tests/support/sample_models.h, and our IDs as printers vary them), a refusal with
// PAPPL's text for anything else and a log line that names the ID it saw; and the driver list
// with each model's ID.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/sample_models.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;

// A printer no one listens on: choosing a driver opens no connection when the ID is given.
constexpr const char* kPrinterUri = "socket://127.0.0.1:9";

// Create-Printer for driver "auto" on uri, with deviceId as printer-device-id unless it is null.
IppPtr CreateAutoPrinter(const AppServer& server, const std::string& name, const char* pszDeviceId, const char* pszUri = kPrinterUri) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_CREATE_PRINTER);
    const std::string systemUri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/system";
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr, "print");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr, "auto");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr, pszUri);
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    if (pszDeviceId != nullptr) ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr, pszDeviceId);
    return server.Send(pRequest, "/ipp/system");
}

std::string StatusMessage(ipp_t* pResponse) {
    ipp_attribute_t* pMessage = ippFindAttribute(pResponse, "status-message", IPP_TAG_TEXT);
    return pMessage != nullptr ? ippGetString(pMessage, 0, nullptr) : "";
}

std::string MakeAndModel(const AppServer& server, const std::string& printer) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), "printer-make-and-model", IPP_TAG_TEXT) : nullptr;
    return pAttr != nullptr ? ippGetString(pAttr, 0, nullptr) : "";
}


// The IDs of our printers as they come: the model is picked by make and model alone, whatever
// the letter case, the order, the long key names, the spaces and the keys around them say.
TEST(AutoDetectTest, EachModelsPrinterGetsItsModel) {
    AppServer server;
    const struct {
        const char* pszDeviceId;
        const char* pszMakeAndModel;
    } kCases[] = {
        {"MFG:Kelvane;MDL:KC350;CMD:PJL,PWG;", "Kelvane KC350"},
        {"MFG:Kelvane;MDL:KM200;CMD:PJL,PWG;", "Kelvane KM200"},
        {"MFG:Kelvane;CMD:PJL,PWG;MDL:KM200;CLS:PRINTER;DES:Kelvane KM200 Laser;", "Kelvane KM200"},
        {"mfg:kelvane;mdl:kc350;cmd:pjl,pwg;", "Kelvane KC350"},
        {"MANUFACTURER:Kelvane;MODEL:KM200;COMMAND SET:PJL,PWG;", "Kelvane KM200"},
        {"CLS:PRINTER; MDL:KC350 ; MFG: Kelvane;", "Kelvane KC350"},
    };
    std::vector<std::pair<std::string, std::string>> cases;  // device ID, make and model
    for (const auto& c : kCases) cases.emplace_back(c.pszDeviceId, c.pszMakeAndModel);
    for (const testing_support::SampleModel& sample : testing_support::SampleModels()) {
        cases.emplace_back(sample.pszDeviceId, sample.pszName);
    }
    int nPrinter = 0;
    for (const auto& [deviceId, makeAndModel] : cases) {
        const std::string name = "auto" + std::to_string(++nPrinter);
        IppPtr pResponse = CreateAutoPrinter(server, name, deviceId.c_str());
        ASSERT_TRUE(pResponse) << deviceId;
        EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK) << deviceId << ": " << StatusMessage(pResponse.get());
        EXPECT_EQ(MakeAndModel(server, name), makeAndModel) << deviceId;
    }
    EXPECT_TRUE(server.Running()) << server.Log();
}

// A printer none of our models is: refused with PAPPL's own words (which name neither make nor
// model), no printer made, and the log says which device ID it was, on one line of its own.
TEST(AutoDetectTest, AnotherPrinterIsRefusedAndTheLogNamesItsDeviceId) {
    AppServer server;
    const std::string huge = "MFG:Acme;MDL:" + std::string(900, 'X') + ";";
    const char* kDeviceIds[] = {
        "MFG:Kelvane;MDL:KC3500;CMD:PJL,PWG;",                 // a model whose name begins like ours
        "MFG:Kelvane;MDL:KC999;CMD:PJL,PWG;",                  // one we have no model for
        "MFG:Acme;MDL:Laser 5;DES:Replaces the Kelvane KC350;",  // another make that mentions ours
        "MFG:KelvaneClone;MDL:KM200;",                         // a make whose name begins like ours
        huge.c_str(),
    };
    int nPrinter = 0;
    for (const char* pszDeviceId : kDeviceIds) {
        const std::string name = "other" + std::to_string(++nPrinter);
        IppPtr pResponse = CreateAutoPrinter(server, name, pszDeviceId);
        ASSERT_TRUE(pResponse) << pszDeviceId;
        EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << pszDeviceId;
        EXPECT_EQ(StatusMessage(pResponse.get()), "Driver 'auto' cannot be used with this printer.") << pszDeviceId;
        EXPECT_EQ(MakeAndModel(server, name), "") << pszDeviceId << ": a printer was made";
        // The ID as it came; of a long one, its beginning, on a line of reasonable length.
        const std::vector<std::string> lines = server.LogLinesWith("device ID \"" + std::string(pszDeviceId).substr(0, 200));
        ASSERT_EQ(lines.size(), 1U) << pszDeviceId << "\n" << server.Log();
        EXPECT_LT(lines[0].size(), 512U) << lines[0];
    }
    // A printer that reported no ID (a file, which PAPPL does not ask): the log says so.
    IppPtr pResponse = CreateAutoPrinter(server, "silent", nullptr, "file:///dev/null");
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    EXPECT_EQ(StatusMessage(pResponse.get()), "Driver 'auto' cannot be used with this printer.");
    EXPECT_EQ(server.LogLinesWith("\"silent\" (file:///dev/null): it reported no device ID").size(), 1U) << server.Log();
    // An ID with a line break of its own writes no line of its own into the log.
    pResponse = CreateAutoPrinter(server, "forger", "MFG:Acme;MDL:X\nE [forged] line;");
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
    EXPECT_EQ(server.LogLinesWith("\"forger\"").size(), 1U) << server.Log();
    for (const std::string& line : server.LogLinesWith("[forged]")) EXPECT_NE(line.rfind("E [forged]", 0), 0U) << line;
    EXPECT_TRUE(server.Running()) << server.Log();
}

// The driver list shows each model with the device ID it is picked for.
TEST(AutoDetectTest, TheDriverListGivesEachModelsDeviceId) {
    AppServer server;
    const testing_support::ProcessResult drivers = server.Command({"drivers"});
    ASSERT_EQ(drivers.nExitStatus, 0) << drivers.err;
    for (const testing_support::SampleModel& sample : testing_support::SampleModels()) {
        const std::string line = std::string(sample.pszModel) + " \"" + sample.pszName + "\" \"" + sample.pszDeviceId + "\"\n";
        EXPECT_NE(drivers.out.find(line), std::string::npos) << line << drivers.out;
    }
}

}  // namespace
