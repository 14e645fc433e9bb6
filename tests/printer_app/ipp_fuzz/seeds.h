// The valid requests the fuzzer starts from: every operation the application answers on a
// printer and on the system, with the job template, default and settable attributes (vendor
// ones included) taken from what the printer says it supports.
#pragma once

#include <cups/cups.h>

#include <map>
#include <string>
#include <vector>

#include "tests/printer_app/ipp_fuzz/ipp_wire.h"

namespace ipp_fuzz {

struct Document {
    std::string format;     // document-format
    std::string bytes;
};

// What the seeds are made of, read from the running server.
struct PrinterFacts {
    std::string printerName;
    std::string printerUri;             // without a port: PAPPL finds printers by path
    std::string systemUri;
    std::string deviceUri;              // for Create-Printer: the printer emulator
    std::string driver;
    // Job template attributes: name -> values the printer supports (its -supported list, a
    // range's ends, or its default).
    std::map<std::string, std::vector<Value>> jobValues;
    // Settable printer attributes (-default ones among them): name -> values to set.
    std::map<std::string, std::vector<Value>> settableValues;
    // Every attribute name the printer answered with, for attributes in the wrong place.
    std::vector<std::string> names;
};

// Reads jobValues, settableValues and names from Get-Printer-Attributes answers: one for "all"
// and one for every job-creation attribute's -supported and -default (vendor attributes are
// not part of "all").
void ReadPrinterFacts(ipp_t* pAll, ipp_t* pVendor, PrinterFacts* pFacts);

// The names of the -supported and -default attributes to ask for, from an "all" answer.
std::vector<std::string> VendorAttributeNames(ipp_t* pAll);

// A value of ours for one value of an answer's attribute.
Value ValueFromIpp(ipp_attribute_t* pAttr, int nIndex);

// The seed requests; Print-Job and Send-Document once per document. Never Shutdown-All-Printers.
std::vector<Message> SeedRequests(const PrinterFacts& facts, const std::vector<Document>& documents);

// The operation group every request starts with.
Group OperationGroup(const std::string& targetName, const std::string& targetUri);

}  // namespace ipp_fuzz
