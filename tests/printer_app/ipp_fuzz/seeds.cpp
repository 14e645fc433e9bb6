// The fuzzer's seed requests, one or more per operation, built from the printer's own answers.
#include "tests/printer_app/ipp_fuzz/seeds.h"

#include <cstring>

namespace ipp_fuzz {

namespace {

std::string TextWithLanguage(const char* pszLanguage, const char* pszText) {
    const std::string language = pszLanguage != nullptr ? pszLanguage : "en";
    const std::string text = pszText != nullptr ? pszText : "";
    std::string out;
    out.push_back(static_cast<char>(language.size() >> 8));
    out.push_back(static_cast<char>(language.size() & 0xFF));
    out += language;
    out.push_back(static_cast<char>(text.size() >> 8));
    out.push_back(static_cast<char>(text.size() & 0xFF));
    return out + text;
}

// The values of one answer attribute; a range gives its ends and its middle as integers.
std::vector<Value> ValuesOf(ipp_attribute_t* pAttr, bool bRangesAsIntegers) {
    std::vector<Value> values;
    for (int i = 0; i < ippGetCount(pAttr); ++i) {
        if (bRangesAsIntegers && ippGetValueTag(pAttr) == IPP_TAG_RANGE) {
            int nUpper = 0;
            const int nLower = ippGetRange(pAttr, i, &nUpper);
            for (int n : {nLower, nUpper, nLower / 2 + nUpper / 2}) values.push_back(IntegerValue(n));
        } else if (bRangesAsIntegers && ippGetValueTag(pAttr) == IPP_TAG_BOOLEAN) {
            values.push_back(BooleanValue(true));
            values.push_back(BooleanValue(false));
        } else {
            values.push_back(ValueFromIpp(pAttr, i));
        }
    }
    return values;
}

// Settable printer attributes PAPPL names that no -default stands for.
void AddPrinterSettables(std::map<std::string, std::vector<Value>>* pSettable) {
    auto& s = *pSettable;
    s["printer-geo-location"] = {StringValue(kTagUri, "geo:46.5,6.6"), StringValue(kTagUri, "geo:-33.9,151.2;u=30")};
    s["printer-location"] = {StringValue(kTagText, "Room 101"), StringValue(kTagText, "")};
    s["printer-organization"] = {StringValue(kTagText, "Kelvane")};
    s["printer-organizational-unit"] = {StringValue(kTagText, "Print room")};
    s["printer-contact-col"] = {CollectionValue({Attr("contact-name", StringValue(kTagName, "Alice")),
                                                 Attr("contact-uri", StringValue(kTagUri, "mailto:alice@example.com")),
                                                 Attr("contact-vcard", StringValue(kTagText, "BEGIN:VCARD\r\nEND:VCARD\r\n"))})};
    s["printer-darkness-configured"] = {IntegerValue(50)};
    s["print-darkness-default"] = {IntegerValue(0)};
    s["print-speed-default"] = {IntegerValue(0)};
    s["label-mode-configured"] = {StringValue(kTagKeyword, "applicator")};
    s["label-tear-off-configured"] = {IntegerValue(0)};
    s["printer-wifi-ssid"] = {StringValue(kTagName, "kelvane")};
    s["printer-wifi-password"] = {StringValue(kTagOctetString, "secret")};
}

Message NewRequest(uint16_t operation, const std::string& resource, Group operationGroup) {
    Message message;
    message.resource = resource;
    message.operation = operation;
    message.groups.push_back(std::move(operationGroup));
    return message;
}

void AddOperation(Message* pMessage, Attribute attribute) { pMessage->groups[0].attributes.push_back(std::move(attribute)); }

Group OneOfEach(uint8_t tag, const std::map<std::string, std::vector<Value>>& values, size_t nEvery, size_t nStart) {
    Group group;
    group.tag = tag;
    size_t n = 0;
    for (const auto& [name, candidates] : values) {
        if (candidates.empty() || n++ % nEvery != nStart % nEvery) continue;
        group.attributes.push_back(Attr(name, candidates[nStart % candidates.size()]));
    }
    return group;
}

}  // namespace

Group OperationGroup(const std::string& targetName, const std::string& targetUri) {
    Group group;
    group.tag = kTagOperation;
    group.attributes.push_back(Attr("attributes-charset", StringValue(kTagCharset, "utf-8")));
    group.attributes.push_back(Attr("attributes-natural-language", StringValue(kTagLanguage, "en")));
    group.attributes.push_back(Attr(targetName, StringValue(kTagUri, targetUri)));
    group.attributes.push_back(Attr("requesting-user-name", StringValue(kTagName, "fuzz")));
    return group;
}

Value ValueFromIpp(ipp_attribute_t* pAttr, int nIndex) {
    const ipp_tag_t tag = ippGetValueTag(pAttr);
    switch (tag) {
        case IPP_TAG_INTEGER:
        case IPP_TAG_ENUM:
            return IntegerValue(ippGetInteger(pAttr, nIndex), static_cast<uint8_t>(tag));
        case IPP_TAG_BOOLEAN:
            return BooleanValue(ippGetBoolean(pAttr, nIndex) != 0);
        case IPP_TAG_RANGE: {
            int nUpper = 0;
            const int nLower = ippGetRange(pAttr, nIndex, &nUpper);
            return RangeValue(nLower, nUpper);
        }
        case IPP_TAG_RESOLUTION: {
            ipp_res_t units = IPP_RES_PER_INCH;
            int nY = 0;
            const int nX = ippGetResolution(pAttr, nIndex, &nY, &units);
            return ResolutionValue(nX, nY, static_cast<uint8_t>(units));
        }
        case IPP_TAG_DATE: {
            const ipp_uchar_t* pDate = ippGetDate(pAttr, nIndex);
            return StringValue(kTagDate, std::string(reinterpret_cast<const char*>(pDate), 11));
        }
        case IPP_TAG_BEGIN_COLLECTION: {
            std::vector<Attribute> members;
            ipp_t* pCollection = ippGetCollection(pAttr, nIndex);
            for (ipp_attribute_t* pMember = ippFirstAttribute(pCollection); pMember != nullptr;
                 pMember = ippNextAttribute(pCollection)) {
                members.push_back(Attr(ippGetName(pMember), ValuesOf(pMember, false)));
            }
            return CollectionValue(std::move(members));
        }
        case IPP_TAG_STRING: {
            int nLength = 0;
            const void* pData = ippGetOctetString(pAttr, nIndex, &nLength);
            return StringValue(kTagOctetString, std::string(static_cast<const char*>(pData), static_cast<size_t>(nLength)));
        }
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG: {
            const char* pszLanguage = nullptr;
            const char* pszText = ippGetString(pAttr, nIndex, &pszLanguage);
            return StringValue(static_cast<uint8_t>(tag), TextWithLanguage(pszLanguage, pszText));
        }
        default: {
            const char* pszText = ippGetString(pAttr, nIndex, nullptr);
            if (tag >= IPP_TAG_UNSUPPORTED_VALUE && tag <= IPP_TAG_DELETEATTR) return StringValue(static_cast<uint8_t>(tag), "");
            return StringValue(static_cast<uint8_t>(tag), pszText != nullptr ? pszText : "");
        }
    }
}

std::vector<std::string> VendorAttributeNames(ipp_t* pAll) {
    std::vector<std::string> names;
    ipp_attribute_t* pCreation = ippFindAttribute(pAll, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
    for (int i = 0; i < ippGetCount(pCreation); ++i) {
        const std::string name = ippGetString(pCreation, i, nullptr);
        names.push_back(name + "-supported");
        names.push_back(name + "-default");
    }
    return names;
}

void ReadPrinterFacts(ipp_t* pAll, ipp_t* pVendor, PrinterFacts* pFacts) {
    std::map<std::string, ipp_attribute_t*> byName;
    for (ipp_t* pAnswer : {pAll, pVendor}) {
        for (ipp_attribute_t* pAttr = ippFirstAttribute(pAnswer); pAttr != nullptr; pAttr = ippNextAttribute(pAnswer)) {
            if (ippGetName(pAttr) == nullptr || ippGetGroupTag(pAttr) != IPP_TAG_PRINTER) continue;
            if (byName.emplace(ippGetName(pAttr), pAttr).second) pFacts->names.push_back(ippGetName(pAttr));
        }
    }
    ipp_attribute_t* pCreation = ippFindAttribute(pAll, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
    for (int i = 0; i < ippGetCount(pCreation); ++i) {
        const std::string name = ippGetString(pCreation, i, nullptr);
        const auto supported = byName.find(name + "-supported");
        const auto defaulted = byName.find(name + "-default");
        std::vector<Value> values;
        // A list of values the printer names, or a range's ends; keywords such as job-name
        // have only a default, and collections (media-col) come from theirs and the database.
        if (supported != byName.end() && ippGetValueTag(supported->second) != IPP_TAG_KEYWORD) values = ValuesOf(supported->second, true);
        if (supported != byName.end() && ippGetValueTag(supported->second) == IPP_TAG_KEYWORD && name != "media-col") values = ValuesOf(supported->second, true);
        if (defaulted != byName.end()) {
            for (Value& value : ValuesOf(defaulted->second, false)) values.push_back(std::move(value));
        }
        if (name == "media-col") {
            for (const char* pszDatabase : {"media-col-database", "media-col-ready"}) {
                const auto database = byName.find(pszDatabase);
                if (database != byName.end()) {
                    for (Value& value : ValuesOf(database->second, false)) values.push_back(std::move(value));
                }
            }
        }
        if (name == "job-name" || name == "document-name") values.push_back(StringValue(kTagName, "fuzz job"));
        if (name == "page-ranges") values = {RangeValue(1, 1), RangeValue(1, 3)};
        if (name == "job-hold-until-time") values = {StringValue(kTagDate, std::string("\x07\xEA\x01\x01\x00\x00\x00\x00+\x00\x00", 11))};
        if (values.empty()) continue;
        pFacts->jobValues[name] = values;
        if (defaulted != byName.end()) pFacts->settableValues[name + "-default"] = values;
    }
    for (const char* pszReady : {"media-ready", "media-col-ready"}) {
        const auto ready = byName.find(pszReady);
        if (ready != byName.end()) pFacts->settableValues[pszReady] = ValuesOf(ready->second, false);
    }
    AddPrinterSettables(&pFacts->settableValues);
}

std::vector<Message> SeedRequests(const PrinterFacts& facts, const std::vector<Document>& documents) {
    const std::string printer = "/ipp/print/" + facts.printerName;
    const Group printerOp = OperationGroup("printer-uri", facts.printerUri);
    const Group systemOp = OperationGroup("system-uri", facts.systemUri);
    std::vector<Message> seeds;
    const auto add = [&](Message message) { seeds.push_back(std::move(message)); };
    const auto printerRequest = [&](ipp_op_t operation) { return NewRequest(static_cast<uint16_t>(operation), printer, printerOp); };
    const auto systemRequest = [&](ipp_op_t operation) { return NewRequest(static_cast<uint16_t>(operation), "/ipp/system", systemOp); };
    const auto jobRequest = [&](ipp_op_t operation) {
        Message message = printerRequest(operation);
        AddOperation(&message, Attr("job-id", RefValue(Ref::kJob)));
        return message;
    };

    // Jobs: each document format with a different share of the job template attributes.
    size_t nDocument = 0;
    for (const Document& document : documents) {
        for (ipp_op_t operation : {IPP_OP_PRINT_JOB, IPP_OP_VALIDATE_JOB}) {
            Message message = printerRequest(operation);
            AddOperation(&message, Attr("job-name", StringValue(kTagName, "fuzz " + document.format)));
            AddOperation(&message, Attr("document-format", StringValue(kTagMimeType, document.format)));
            message.groups.push_back(OneOfEach(kTagJob, facts.jobValues, 3, nDocument));
            if (operation == IPP_OP_PRINT_JOB) message.document = document.bytes;
            add(message);
        }
        Message send = jobRequest(IPP_OP_SEND_DOCUMENT);
        AddOperation(&send, Attr("document-format", StringValue(kTagMimeType, document.format)));
        AddOperation(&send, Attr("last-document", BooleanValue(true)));
        send.document = document.bytes;
        add(send);
        ++nDocument;
    }
    Message create = printerRequest(IPP_OP_CREATE_JOB);
    AddOperation(&create, Attr("job-name", StringValue(kTagName, "fuzz created")));
    create.groups.push_back(OneOfEach(kTagJob, facts.jobValues, 1, 0));
    add(create);
    for (ipp_op_t operation : {IPP_OP_CANCEL_JOB, IPP_OP_CLOSE_JOB, IPP_OP_HOLD_JOB, IPP_OP_RELEASE_JOB}) add(jobRequest(operation));
    Message jobAttributes = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    AddOperation(&jobAttributes, Attr("requested-attributes", {StringValue(kTagKeyword, "all"), StringValue(kTagKeyword, "job-state")}));
    add(jobAttributes);
    Message getJobs = printerRequest(IPP_OP_GET_JOBS);
    AddOperation(&getJobs, Attr("which-jobs", StringValue(kTagKeyword, "all")));
    AddOperation(&getJobs, Attr("my-jobs", BooleanValue(false)));
    AddOperation(&getJobs, Attr("limit", IntegerValue(10)));
    AddOperation(&getJobs, Attr("requested-attributes", StringValue(kTagKeyword, "all")));
    add(getJobs);

    // The printer.
    for (ipp_op_t operation : {IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_OP_GET_PRINTER_SUPPORTED_VALUES}) {
        Message message = printerRequest(operation);
        std::vector<Value> requested = {StringValue(kTagKeyword, "all"), StringValue(kTagKeyword, "media-col-database")};
        for (const auto& [name, values] : facts.settableValues) requested.push_back(StringValue(kTagKeyword, name));
        AddOperation(&message, Attr("requested-attributes", std::move(requested)));
        AddOperation(&message, Attr("document-format", StringValue(kTagMimeType, "application/pdf")));
        add(message);
    }
    for (size_t n = 0; n < 4; ++n) {
        Message set = printerRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
        set.groups.push_back(OneOfEach(kTagPrinter, facts.settableValues, 4, n));
        add(set);
    }
    Message identify = printerRequest(IPP_OP_IDENTIFY_PRINTER);
    AddOperation(&identify, Attr("identify-actions", StringValue(kTagKeyword, "display")));
    AddOperation(&identify, Attr("message", StringValue(kTagText, "hello")));
    add(identify);
    for (ipp_op_t operation :
         {IPP_OP_PAUSE_PRINTER, IPP_OP_PAUSE_PRINTER_AFTER_CURRENT_JOB, IPP_OP_RESUME_PRINTER, IPP_OP_ENABLE_PRINTER,
          IPP_OP_DISABLE_PRINTER, IPP_OP_HOLD_NEW_JOBS, IPP_OP_RELEASE_HELD_NEW_JOBS, IPP_OP_CANCEL_CURRENT_JOB,
          IPP_OP_CANCEL_JOBS, IPP_OP_CANCEL_MY_JOBS, IPP_OP_CUPS_GET_DEFAULT}) {
        add(printerRequest(operation));
    }

    // Subscriptions, on the printer and on the system.
    const auto subscriptionGroup = [] {
        Group group;
        group.tag = kTagSubscription;
        group.attributes.push_back(Attr("notify-pull-method", StringValue(kTagKeyword, "ippget")));
        group.attributes.push_back(Attr("notify-events", {StringValue(kTagKeyword, "job-completed"), StringValue(kTagKeyword, "printer-state-changed"),
                                                          StringValue(kTagKeyword, "job-progress")}));
        group.attributes.push_back(Attr("notify-lease-duration", IntegerValue(60)));
        group.attributes.push_back(Attr("notify-user-data", StringValue(kTagOctetString, "fuzz")));
        return group;
    };
    for (const bool bSystem : {false, true}) {
        const auto request = [&](ipp_op_t operation) { return bSystem ? systemRequest(operation) : printerRequest(operation); };
        Message subscribe = request(bSystem ? IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS : IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
        subscribe.groups.push_back(subscriptionGroup());
        add(subscribe);
        for (ipp_op_t operation : {IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES, IPP_OP_RENEW_SUBSCRIPTION, IPP_OP_CANCEL_SUBSCRIPTION}) {
            Message message = request(operation);
            AddOperation(&message, Attr("notify-subscription-id", RefValue(Ref::kSubscription)));
            if (operation == IPP_OP_RENEW_SUBSCRIPTION) message.groups.push_back({kTagSubscription, {Attr("notify-lease-duration", IntegerValue(120))}});
            add(message);
        }
        Message list = request(IPP_OP_GET_SUBSCRIPTIONS);
        AddOperation(&list, Attr("my-subscriptions", BooleanValue(true)));
        AddOperation(&list, Attr("limit", IntegerValue(5)));
        add(list);
        Message notifications = request(IPP_OP_GET_NOTIFICATIONS);
        AddOperation(&notifications, Attr("notify-subscription-ids", RefValue(Ref::kSubscription)));
        AddOperation(&notifications, Attr("notify-sequence-numbers", IntegerValue(1)));
        AddOperation(&notifications, Attr("notify-wait", BooleanValue(false)));
        add(notifications);
    }
    Message jobSubscription = printerRequest(IPP_OP_CREATE_JOB_SUBSCRIPTIONS);
    AddOperation(&jobSubscription, Attr("notify-job-id", RefValue(Ref::kJob)));
    jobSubscription.groups.push_back(subscriptionGroup());
    add(jobSubscription);

    // The system.
    Message createPrinter = systemRequest(IPP_OP_CREATE_PRINTER);
    AddOperation(&createPrinter, Attr("printer-service-type", StringValue(kTagKeyword, "print")));
    AddOperation(&createPrinter, Attr("smi55357-device-uri", StringValue(kTagUri, facts.deviceUri)));
    AddOperation(&createPrinter, Attr("smi55357-driver", StringValue(kTagKeyword, facts.driver)));
    createPrinter.groups.push_back({kTagPrinter, {Attr("printer-name", StringValue(kTagName, "fuzz-created")),
                                                  Attr("printer-location", StringValue(kTagText, "nowhere"))}});
    add(createPrinter);
    Message deletePrinter = systemRequest(IPP_OP_DELETE_PRINTER);
    AddOperation(&deletePrinter, Attr("printer-id", RefValue(Ref::kPrinter)));
    add(deletePrinter);
    for (ipp_op_t operation : {IPP_OP_GET_PRINTERS, IPP_OP_CUPS_GET_PRINTERS, IPP_OP_GET_SYSTEM_ATTRIBUTES}) {
        Message message = systemRequest(operation);
        AddOperation(&message, Attr("requested-attributes", StringValue(kTagKeyword, "all")));
        add(message);
    }
    Message printerById = systemRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    AddOperation(&printerById, Attr("printer-id", IntegerValue(1)));
    add(printerById);
    Message setSystem = systemRequest(IPP_OP_SET_SYSTEM_ATTRIBUTES);
    setSystem.groups.push_back(
        {kTagSystem,
         {Attr("system-location", StringValue(kTagText, "Lab")), Attr("system-geo-location", StringValue(kTagUri, "geo:46.5,6.6")),
          Attr("system-organization", StringValue(kTagText, "Kelvane")), Attr("system-organizational-unit", StringValue(kTagText, "QA")),
          Attr("system-default-printer-id", IntegerValue(1)),
          Attr("system-contact-col", CollectionValue({Attr("contact-name", StringValue(kTagName, "Bob"))}))}});
    add(setSystem);
    for (ipp_op_t operation : {IPP_OP_DISABLE_ALL_PRINTERS, IPP_OP_ENABLE_ALL_PRINTERS, IPP_OP_PAUSE_ALL_PRINTERS,
                               IPP_OP_PAUSE_ALL_PRINTERS_AFTER_CURRENT_JOB, IPP_OP_RESUME_ALL_PRINTERS, IPP_OP_CUPS_GET_DEFAULT}) {
        add(systemRequest(operation));
    }
    for (uint16_t operation : {kPapplFindDevices, kPapplFindDrivers}) {
        Message message = NewRequest(operation, "/ipp/system", systemOp);
        if (operation == kPapplFindDevices) AddOperation(&message, Attr("smi55357-device-type", StringValue(kTagKeyword, "network")));
        add(message);
    }
    for (size_t i = 0; i < seeds.size(); ++i) seeds[i].requestId = static_cast<int32_t>(i + 1);
    return seeds;
}

}  // namespace ipp_fuzz
