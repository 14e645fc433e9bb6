// Encodes the fuzzer's requests byte by byte, reads the ids back out of answers, and reads and
// writes corpus files.
#include "tests/printer_app/ipp_fuzz/ipp_wire.h"

#include <cups/ipp.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ipp_fuzz {

namespace {

void Put16(std::string* pOut, size_t n) {
    pOut->push_back(static_cast<char>((n >> 8) & 0xFF));
    pOut->push_back(static_cast<char>(n & 0xFF));
}

size_t LengthToSend(int nOverride, size_t nReal) { return nOverride >= 0 ? static_cast<size_t>(nOverride) & 0xFFFF : nReal; }

void EncodeValue(const Value& value, const std::string& name, int nNameLengthOverride, Encoded* pOut);

// A collection's members travel as memberAttrName values, each followed by its own values.
void EncodeMembers(const std::vector<Attribute>& members, Encoded* pOut) {
    for (const Attribute& member : members) {
        pOut->bytes.push_back(static_cast<char>(kTagMemberName));
        Put16(&pOut->bytes, 0);
        Put16(&pOut->bytes, LengthToSend(member.nNameLengthOverride, member.name.size()));
        pOut->bytes += member.name;
        for (const Value& value : member.values) EncodeValue(value, "", -1, pOut);
    }
    pOut->bytes.push_back(static_cast<char>(kTagEndCollection));
    Put16(&pOut->bytes, 0);
    Put16(&pOut->bytes, 0);
}

void EncodeValue(const Value& value, const std::string& name, int nNameLengthOverride, Encoded* pOut) {
    pOut->bytes.push_back(static_cast<char>(value.tag));
    Put16(&pOut->bytes, LengthToSend(nNameLengthOverride, name.size()));
    pOut->bytes += name;
    Put16(&pOut->bytes, LengthToSend(value.nLengthOverride, value.bytes.size()));
    if (value.ref != Ref::kNone && value.bytes.size() == 4) pOut->refs.push_back({value.ref, pOut->bytes.size()});
    pOut->bytes += value.bytes;
    if (value.tag == kTagBeginCollection) EncodeMembers(value.members, pOut);
}

}  // namespace

std::string BigEndian32(int32_t n) {
    const uint32_t u = static_cast<uint32_t>(n);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
    return out;
}

Encoded Encode(const Message& message) {
    Encoded out;
    out.bytes.push_back(static_cast<char>(message.major));
    out.bytes.push_back(static_cast<char>(message.minor));
    Put16(&out.bytes, message.operation);
    out.bytes += BigEndian32(message.requestId);
    for (const Group& group : message.groups) {
        out.bytes.push_back(static_cast<char>(group.tag));
        for (const Attribute& attribute : group.attributes) {
            // The first value carries the name, the further ones (1setOf) an empty one.
            for (size_t i = 0; i < attribute.values.size(); ++i) {
                EncodeValue(attribute.values[i], i == 0 ? attribute.name : "", i == 0 ? attribute.nNameLengthOverride : -1, &out);
            }
        }
    }
    if (message.bEndTag) out.bytes.push_back(static_cast<char>(kTagEnd));
    out.bytes += message.document;
    return out;
}

Value IntegerValue(int32_t n, uint8_t tag) {
    Value value;
    value.tag = tag;
    value.bytes = BigEndian32(n);
    return value;
}

Value StringValue(uint8_t tag, const std::string& text) {
    Value value;
    value.tag = tag;
    value.bytes = text;
    return value;
}

Value BooleanValue(bool b) {
    Value value;
    value.tag = kTagBoolean;
    value.bytes = std::string(1, b ? '\1' : '\0');
    return value;
}

Value RangeValue(int32_t lower, int32_t upper) {
    Value value;
    value.tag = kTagRange;
    value.bytes = BigEndian32(lower) + BigEndian32(upper);
    return value;
}

Value ResolutionValue(int32_t x, int32_t y, uint8_t units) {
    Value value;
    value.tag = kTagResolution;
    value.bytes = BigEndian32(x) + BigEndian32(y) + std::string(1, static_cast<char>(units));
    return value;
}

Value CollectionValue(std::vector<Attribute> members) {
    Value value;
    value.tag = kTagBeginCollection;
    value.members = std::move(members);
    return value;
}

Value RefValue(Ref ref) {
    // Until the server hands out an id, one it never gave (printer 1 is the fuzzer's own).
    Value value = IntegerValue(ref == Ref::kPrinter ? 9999 : 1);
    value.ref = ref;
    return value;
}

Attribute Attr(const std::string& name, Value value) {
    Attribute attribute;
    attribute.name = name;
    attribute.values.push_back(std::move(value));
    return attribute;
}

Attribute Attr(const std::string& name, std::vector<Value> values) {
    Attribute attribute;
    attribute.name = name;
    attribute.values = std::move(values);
    return attribute;
}

namespace {

struct MemoryReader {
    const std::string* pData;
    size_t nAt = 0;
};

ssize_t ReadFromMemory(void* pContext, ipp_uchar_t* pBuffer, size_t nBytes) {
    auto* pReader = static_cast<MemoryReader*>(pContext);
    const size_t nLeft = pReader->pData->size() - pReader->nAt;
    const size_t n = nBytes < nLeft ? nBytes : nLeft;
    std::memcpy(pBuffer, pReader->pData->data() + pReader->nAt, n);
    pReader->nAt += n;
    return static_cast<ssize_t>(n);
}

int IntegerOf(ipp_t* pIpp, const char* pszName) {
    ipp_attribute_t* pAttr = ippFindAttribute(pIpp, pszName, IPP_TAG_INTEGER);
    return pAttr != nullptr ? ippGetInteger(pAttr, 0) : 0;
}

}  // namespace

Answer ParseAnswer(const std::string& body) {
    Answer answer;
    MemoryReader reader{&body};
    ipp_t* pIpp = ippNew();
    if (ippReadIO(&reader, ReadFromMemory, 1, nullptr, pIpp) == IPP_STATE_DATA) {
        answer.bParsed = true;
        answer.nStatus = ippGetStatusCode(pIpp);
        answer.nJobId = IntegerOf(pIpp, "job-id");
        answer.nSubscriptionId = IntegerOf(pIpp, "notify-subscription-id");
        answer.nPrinterId = IntegerOf(pIpp, "printer-id");
    }
    ippDelete(pIpp);
    return answer;
}

namespace {

std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool Unhex(const std::string& hex, std::string* pText) {
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* pEnd = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long n = std::strtol(pair.c_str(), &pEnd, 16);
        if (*pEnd != '\0') return false;
        pText->push_back(static_cast<char>(n));
    }
    return true;
}

const char* RefName(Ref ref) {
    switch (ref) {
        case Ref::kJob: return "job";
        case Ref::kSubscription: return "subscription";
        case Ref::kPrinter: return "printer";
        case Ref::kNone: break;
    }
    return "none";
}

}  // namespace

std::string WriteRecords(const std::vector<Record>& records) {
    std::string out;
    for (const Record& record : records) {
        out += "POST " + record.resource + " " + std::to_string(record.encoded.bytes.size());
        for (const RefAt& at : record.encoded.refs) out += std::string(" ") + RefName(at.ref) + "@" + std::to_string(at.nOffset);
        if (!record.host.empty()) out += " host=" + Hex(record.host);
        out += "\n" + record.encoded.bytes + "\n";
    }
    return out;
}

bool ReadRecords(const std::string& text, std::vector<Record>* pRecords, std::string* pError) {
    size_t nAt = 0;
    while (nAt < text.size()) {
        const size_t nLineEnd = text.find('\n', nAt);
        if (nLineEnd == std::string::npos) {
            *pError = "a request line without its end at byte " + std::to_string(nAt);
            return false;
        }
        std::istringstream line(text.substr(nAt, nLineEnd - nAt));
        std::string post, word;
        Record record;
        long long nLength = -1;
        line >> post >> record.resource >> nLength;
        if (post != "POST" || record.resource.empty() || record.resource[0] != '/' || nLength < 0) {
            *pError = "a bad request line at byte " + std::to_string(nAt);
            return false;
        }
        while (line >> word) {
            if (word.rfind("host=", 0) == 0) {
                if (!Unhex(word.substr(5), &record.host)) {
                    *pError = "a bad host field \"" + word + "\"";
                    return false;
                }
                continue;
            }
            const size_t nSign = word.find('@');
            const std::string kind = word.substr(0, nSign);
            const Ref ref = kind == "job" ? Ref::kJob : kind == "subscription" ? Ref::kSubscription : kind == "printer" ? Ref::kPrinter : Ref::kNone;
            if (nSign == std::string::npos || ref == Ref::kNone) {
                *pError = "a bad id place \"" + word + "\"";
                return false;
            }
            const unsigned long long nOffset = std::strtoull(word.c_str() + nSign + 1, nullptr, 10);
            if (nOffset + 4 > static_cast<unsigned long long>(nLength)) {
                *pError = "an id place past the request's end: " + word;
                return false;
            }
            record.encoded.refs.push_back({ref, static_cast<size_t>(nOffset)});
        }
        const size_t nBody = nLineEnd + 1;
        if (text.size() - nBody < static_cast<size_t>(nLength) + 1 || text[nBody + static_cast<size_t>(nLength)] != '\n') {
            *pError = "a request shorter than its length at byte " + std::to_string(nAt);
            return false;
        }
        record.encoded.bytes = text.substr(nBody, static_cast<size_t>(nLength));
        pRecords->push_back(std::move(record));
        nAt = nBody + static_cast<size_t>(nLength) + 1;
    }
    return true;
}

void PatchRefs(Encoded* pEncoded, int nJobId, int nSubscriptionId, int nPrinterId) {
    for (const RefAt& at : pEncoded->refs) {
        const int nId = at.ref == Ref::kJob ? nJobId : at.ref == Ref::kSubscription ? nSubscriptionId : nPrinterId;
        if (nId == 0 || at.nOffset + 4 > pEncoded->bytes.size()) continue;
        pEncoded->bytes.replace(at.nOffset, 4, BigEndian32(nId));
    }
}

}  // namespace ipp_fuzz
