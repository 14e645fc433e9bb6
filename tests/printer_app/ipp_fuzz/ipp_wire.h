// IPP requests as the fuzzer holds them (groups, attributes, values, a document) and their bytes
// on the wire, written by hand so that tags, counts and lengths can be wrong on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ipp_fuzz {

// Value tags and delimiters the fuzzer names; any other byte may appear too.
enum Tag : uint8_t {
    kTagOperation = 0x01,
    kTagJob = 0x02,
    kTagEnd = 0x03,
    kTagPrinter = 0x04,
    kTagUnsupportedGroup = 0x05,
    kTagSubscription = 0x06,
    kTagEventNotification = 0x07,
    kTagDocument = 0x09,
    kTagSystem = 0x0A,
    kTagUnknown = 0x12,
    kTagNoValue = 0x13,
    kTagNotSettable = 0x15,
    kTagDeleteAttribute = 0x16,
    kTagInteger = 0x21,
    kTagBoolean = 0x22,
    kTagEnum = 0x23,
    kTagOctetString = 0x30,
    kTagDate = 0x31,
    kTagResolution = 0x32,
    kTagRange = 0x33,
    kTagBeginCollection = 0x34,
    kTagTextLang = 0x35,
    kTagNameLang = 0x36,
    kTagEndCollection = 0x37,
    kTagText = 0x41,
    kTagName = 0x42,
    kTagKeyword = 0x44,
    kTagUri = 0x45,
    kTagUriScheme = 0x46,
    kTagCharset = 0x47,
    kTagLanguage = 0x48,
    kTagMimeType = 0x49,
    kTagMemberName = 0x4A,
    kTagExtension = 0x7F,
};

// PAPPL's own operations.
constexpr uint16_t kPapplFindDevices = 0x402B;
constexpr uint16_t kPapplFindDrivers = 0x402C;

// What a value stands for when it is not fixed: an id the server handed out earlier in the run
// (the newest job, subscription or created printer), patched in just before sending.
enum class Ref : uint8_t { kNone, kJob, kSubscription, kPrinter };

struct Attribute;

struct Value {
    uint8_t tag = kTagKeyword;
    std::string bytes;                 // the value as sent (big-endian numbers)
    std::vector<Attribute> members;    // of a collection (tag kTagBeginCollection)
    int nLengthOverride = -1;          // a value-length to send instead of the real one
    Ref ref = Ref::kNone;              // a 4-byte integer to patch
};

struct Attribute {
    std::string name;
    std::vector<Value> values;
    int nNameLengthOverride = -1;
};

struct Group {
    uint8_t tag = kTagOperation;
    std::vector<Attribute> attributes;
};

struct Message {
    std::string resource;              // "/ipp/print/<printer>" or "/ipp/system"
    uint8_t major = 2, minor = 0;
    uint16_t operation = 0;
    int32_t requestId = 1;
    std::vector<Group> groups;
    bool bEndTag = true;
    std::string document;
};

// A place in the encoded bytes where an id goes.
struct RefAt {
    Ref ref;
    size_t nOffset;
};

struct Encoded {
    std::string bytes;                 // message and document
    std::vector<RefAt> refs;
};

Encoded Encode(const Message& message);

// Value builders.
Value IntegerValue(int32_t n, uint8_t tag = kTagInteger);
Value StringValue(uint8_t tag, const std::string& text);
Value BooleanValue(bool b);
Value RangeValue(int32_t lower, int32_t upper);
Value ResolutionValue(int32_t x, int32_t y, uint8_t units);
Value CollectionValue(std::vector<Attribute> members);
Value RefValue(Ref ref);
Attribute Attr(const std::string& name, Value value);
Attribute Attr(const std::string& name, std::vector<Value> values);
std::string BigEndian32(int32_t n);

// What the fuzzer takes from an answer: its status and the ids it hands out (0 when absent).
struct Answer {
    bool bParsed = false;
    int nStatus = -1;
    int nJobId = 0, nSubscriptionId = 0, nPrinterId = 0;
};
Answer ParseAnswer(const std::string& body);

// One request of a corpus file, as sent: resource, bytes, and the ids patched into them.
struct Record {
    std::string resource;
    Encoded encoded;
    std::string host;       // the Host field, when not the server's own
};

// Corpus files: per request a line "POST <resource> <length>[ job@<offset>| subscription@<offset>|
// printer@<offset>| host=<hex>]...", the bytes, then a newline. False (with the reason) when malformed.
std::string WriteRecords(const std::vector<Record>& records);
bool ReadRecords(const std::string& text, std::vector<Record>* pRecords, std::string* pError);

// Puts the current ids into a record's bytes (ids of 0 stay what the record has).
void PatchRefs(Encoded* pEncoded, int nJobId, int nSubscriptionId, int nPrinterId);

}  // namespace ipp_fuzz
