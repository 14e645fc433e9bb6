// The fuzzer's changes to requests, chosen from the seed's random numbers only.
#include "tests/printer_app/ipp_fuzz/mutator.h"

#include <cups/ipp.h>

#include <climits>

namespace ipp_fuzz {

namespace {

// Collect pointers to every value (members of collections too) and every attribute.
void CollectValues(std::vector<Attribute>* pAttributes, std::vector<Value*>* pValues, std::vector<Attribute*>* pAttrs) {
    for (Attribute& attribute : *pAttributes) {
        pAttrs->push_back(&attribute);
        for (Value& value : attribute.values) {
            pValues->push_back(&value);
            if (!value.members.empty()) CollectValues(&value.members, pValues, pAttrs);
        }
    }
}

void Collect(Message* pMessage, std::vector<Value*>* pValues, std::vector<Attribute*>* pAttrs) {
    for (Group& group : pMessage->groups) CollectValues(&group.attributes, pValues, pAttrs);
}

bool IsIntegerTag(uint8_t tag) { return tag == kTagInteger || tag == kTagEnum; }

}  // namespace

Mutator::Mutator(uint64_t nSeed, const PrinterFacts& facts, const std::vector<Document>& documents)
    : m_random(nSeed), m_facts(facts), m_documents(documents) {}

size_t Mutator::Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(m_random() % n); }

Value* Mutator::AnyValue(Message* pMessage) {
    std::vector<Value*> values;
    std::vector<Attribute*> attributes;
    Collect(pMessage, &values, &attributes);
    return values.empty() ? nullptr : values[Below(values.size())];
}

Attribute* Mutator::AnyAttribute(Message* pMessage) {
    std::vector<Value*> values;
    std::vector<Attribute*> attributes;
    Collect(pMessage, &values, &attributes);
    return attributes.empty() ? nullptr : attributes[Below(attributes.size())];
}

uint8_t Mutator::InterestingTag() {
    static const uint8_t kTags[] = {0x00, kTagOperation, kTagJob, kTagEnd, kTagPrinter, kTagUnsupportedGroup, kTagSubscription,
                                    kTagEventNotification, 0x08, kTagDocument, kTagSystem, 0x0F, 0x10, kTagUnknown, kTagNoValue,
                                    kTagNotSettable, kTagDeleteAttribute, 0x17, 0x20, kTagInteger, kTagBoolean, kTagEnum, 0x2F,
                                    kTagOctetString, kTagDate, kTagResolution, kTagRange, kTagBeginCollection, kTagTextLang,
                                    kTagNameLang, kTagEndCollection, kTagText, kTagName, kTagKeyword, kTagUri, kTagUriScheme,
                                    kTagCharset, kTagLanguage, kTagMimeType, kTagMemberName, kTagExtension, 0x80, 0xFF};
    if (OneIn(8)) return static_cast<uint8_t>(Below(256));
    return kTags[Below(sizeof(kTags))];
}

int32_t Mutator::InterestingInteger() {
    static const int32_t kIntegers[] = {0, 1, -1, 2, 255, 256, 999, 1000, 65535, 65536, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1,
                                        -2147483, 100000000, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 999999};
    if (OneIn(5)) return static_cast<int32_t>(m_random());
    return kIntegers[Below(sizeof(kIntegers) / sizeof(kIntegers[0]))];
}

std::string Mutator::InterestingString() {
    switch (Below(20)) {
        case 0: return "";
        case 1: return std::string(1 + Below(300), 'A');
        case 2: return std::string(1000 + Below(40000), 'x');
        case 3: return std::string(65535, 'k');
        case 4: return "\xff\xfe\xc0\x80\xed\xa0\x80";
        case 5: return std::string("a\0b", 3);
        case 6: return "%s%s%n%x%p";
        case 7: return "no-such-keyword";
        case 8: return "../../../../etc/passwd";
        case 9: return "file:///etc/passwd";
        case 10: return "geo:";
        case 11: return "geo:91,181;crs=wgs84;u=-1";
        case 12: return "http://[::1";
        case 13: return "ipp://localhost:99999/ipp/print/" + std::string(300, 'p');
        case 14: return "socket://127.0.0.1:1";
        case 15: return "<script>alert(1)</script>";
        case 16: return "\xe2\x80\xae\xef\xbb\xbf\xf0\x9f\x96\xa8";
        case 17: {
            std::string bytes(1 + Below(64), '\0');
            for (char& c : bytes) c = static_cast<char>(Below(256));
            return bytes;
        }
        case 18: {
            // a name the printer knows, as a keyword value of another attribute
            return m_facts.names.empty() ? "x" : m_facts.names[Below(m_facts.names.size())];
        }
        default: return "-1";
    }
}

// A value that would make sense somewhere: for the name, or for any other attribute.
Value Mutator::RandomValueFor(const std::string& name) {
    const auto pick = [this](const std::map<std::string, std::vector<Value>>& pool, const std::string& key) -> const std::vector<Value>* {
        const auto found = pool.find(key);
        if (found != pool.end() && !found->second.empty() && !OneIn(3)) return &found->second;
        if (pool.empty()) return nullptr;
        auto any = pool.begin();
        std::advance(any, static_cast<long>(Below(pool.size())));
        return any->second.empty() ? nullptr : &any->second;
    };
    const std::vector<Value>* pValues = pick(OneIn(2) ? m_facts.jobValues : m_facts.settableValues, name);
    if (pValues != nullptr) return (*pValues)[Below(pValues->size())];
    return IntegerValue(InterestingInteger());
}

void Mutator::MutateDocument(Message* pMessage, std::string* pWhat) {
    std::string& document = pMessage->document;
    switch (Below(7)) {
        case 0:
            document.resize(Below(document.size() + 1));
            *pWhat += " document-cut";
            break;
        case 1:
            for (size_t n = 1 + Below(16); n > 0 && !document.empty(); --n) document[Below(document.size())] = static_cast<char>(Below(256));
            *pWhat += " document-bytes";
            break;
        case 2:
            if (!m_documents.empty()) document = m_documents[Below(m_documents.size())].bytes;
            *pWhat += " document-other-format";
            break;
        case 3:
            document.clear();
            *pWhat += " document-empty";
            break;
        case 4: {
            std::string garbage(1 + Below(8192), '\0');
            for (char& c : garbage) c = static_cast<char>(Below(256));
            document = OneIn(2) ? garbage : document.substr(0, Below(document.size() + 1)) + garbage;
            *pWhat += " document-garbage";
            break;
        }
        case 5: {
            // the header of a raster page or an image with a field set to an extreme
            if (document.size() >= 64) {
                const size_t nAt = Below(std::min<size_t>(document.size() - 4, 1800));
                document.replace(nAt, 4, BigEndian32(InterestingInteger()));
            }
            *pWhat += " document-field";
            break;
        }
        default: {
            if (!document.empty()) {
                const std::string copy = document;
                for (size_t n = Below(4); n > 0; --n) document += copy;
            }
            *pWhat += " document-repeated";
            break;
        }
    }
}

void Mutator::MutateOnce(Message* pMessage, std::string* pWhat) {
    switch (Below(26)) {
        case 0:
        case 1: {
            Value* pValue = AnyValue(pMessage);
            if (pValue == nullptr) break;
            pValue->tag = InterestingTag();
            *pWhat += " value-tag";
            break;
        }
        case 2: {
            Value* pValue = AnyValue(pMessage);
            if (pValue == nullptr) break;
            // The extension tag: the real type in the first four bytes of the value.
            const std::string inner = pValue->bytes;
            pValue->tag = kTagExtension;
            pValue->bytes = OneIn(3) ? inner.substr(0, Below(4)) : BigEndian32(OneIn(2) ? static_cast<int32_t>(InterestingTag()) : InterestingInteger()) + inner;
            pValue->members.clear();
            pValue->ref = Ref::kNone;
            *pWhat += " extension-tag";
            break;
        }
        case 3: {
            if (pMessage->groups.empty()) break;
            pMessage->groups[Below(pMessage->groups.size())].tag = InterestingTag();
            *pWhat += " group-tag";
            break;
        }
        case 4: {
            // an attribute in a group where it does not belong
            if (pMessage->groups.empty()) break;
            Group& from = pMessage->groups[Below(pMessage->groups.size())];
            if (from.attributes.empty()) break;
            const size_t nAt = Below(from.attributes.size());
            Attribute moved = from.attributes[nAt];
            from.attributes.erase(from.attributes.begin() + static_cast<long>(nAt));
            if (OneIn(3)) {
                pMessage->groups.push_back({InterestingTag(), {moved}});
            } else {
                Group& to = pMessage->groups[Below(pMessage->groups.size())];
                to.attributes.insert(to.attributes.begin() + static_cast<long>(Below(to.attributes.size() + 1)), moved);
            }
            *pWhat += " wrong-group";
            break;
        }
        case 5: {
            if (pMessage->groups.empty()) break;
            Group& group = pMessage->groups[Below(pMessage->groups.size())];
            if (group.attributes.empty()) break;
            const Attribute copy = group.attributes[Below(group.attributes.size())];
            group.attributes.push_back(copy);
            *pWhat += " duplicate";
            break;
        }
        case 6: {
            if (pMessage->groups.empty()) break;
            Group& group = pMessage->groups[Below(pMessage->groups.size())];
            if (group.attributes.empty()) break;
            group.attributes.erase(group.attributes.begin() + static_cast<long>(Below(group.attributes.size())));
            *pWhat += " delete";
            break;
        }
        case 7: {
            // an empty group, or two delimiters in a row
            const Group empty{InterestingTag(), {}};
            pMessage->groups.insert(pMessage->groups.begin() + static_cast<long>(Below(pMessage->groups.size() + 1)), empty);
            *pWhat += " empty-group";
            break;
        }
        case 8:
        case 9: {
            Attribute* pAttribute = AnyAttribute(pMessage);
            if (pAttribute == nullptr || pAttribute->values.empty()) break;
            static const size_t kCounts[] = {0, 2, 3, 10, 100, 1000, 5000};
            const size_t nCount = kCounts[Below(sizeof(kCounts) / sizeof(kCounts[0]))];
            const Value value = pAttribute->values[Below(pAttribute->values.size())];
            if (nCount == 0) {
                pAttribute->values = {StringValue(OneIn(2) ? static_cast<uint8_t>(kTagNoValue) : InterestingTag(), "")};
            } else {
                pAttribute->values.assign(nCount, value);
                if (OneIn(2)) {
                    for (Value& each : pAttribute->values) each = RandomValueFor(pAttribute->name);
                }
            }
            *pWhat += " count-" + std::to_string(nCount);
            break;
        }
        case 10:
        case 11: {
            Value* pValue = AnyValue(pMessage);
            if (pValue == nullptr) break;
            static const int kLengths[] = {0, 1, 2, 3, 4, 5, 8, 9, 11, 65535, 32768, 1024};
            const int nReal = static_cast<int>(pValue->bytes.size());
            const int nChoice = static_cast<int>(Below(4));
            pValue->nLengthOverride = nChoice == 0 ? nReal + 1 : nChoice == 1 ? std::max(0, nReal - 1) : kLengths[Below(sizeof(kLengths) / sizeof(int))];
            *pWhat += " value-length";
            break;
        }
        case 12: {
            Attribute* pAttribute = AnyAttribute(pMessage);
            if (pAttribute == nullptr) break;
            static const int kLengths[] = {0, 1, 65535, 4096};
            pAttribute->nNameLengthOverride = OneIn(2) ? static_cast<int>(pAttribute->name.size()) + 1 + static_cast<int>(Below(3))
                                                       : kLengths[Below(4)];
            *pWhat += " name-length";
            break;
        }
        case 13:
        case 14: {
            Value* pValue = AnyValue(pMessage);
            if (pValue == nullptr) break;
            if (IsIntegerTag(pValue->tag) || pValue->ref != Ref::kNone || OneIn(4)) {
                pValue->bytes = BigEndian32(InterestingInteger());
                if (OneIn(5)) pValue->bytes = pValue->bytes.substr(0, Below(4)) + (OneIn(2) ? std::string(4, '\x7f') : "");
                pValue->ref = Ref::kNone;
                *pWhat += " integer";
            } else if (pValue->tag == kTagRange || pValue->tag == kTagResolution) {
                pValue->bytes = BigEndian32(InterestingInteger()) + BigEndian32(InterestingInteger());
                if (pValue->tag == kTagResolution) pValue->bytes += std::string(1, static_cast<char>(Below(256)));
                *pWhat += " pair";
            } else if (pValue->tag == kTagBoolean) {
                pValue->bytes = std::string(1, static_cast<char>(Below(256)));
                *pWhat += " boolean";
            } else {
                pValue->bytes = InterestingString();
                pValue->members.clear();
                *pWhat += " string";
            }
            break;
        }
        case 15:
        case 16: {
            // a setting or job attribute with another attribute's value (and type)
            Attribute* pAttribute = AnyAttribute(pMessage);
            if (pAttribute == nullptr) break;
            for (Value& value : pAttribute->values) value = RandomValueFor(OneIn(2) ? pAttribute->name : "");
            *pWhat += " other-value";
            break;
        }
        case 17:
        case 18: {
            // one more attribute the printer names (vendor ones among them), anywhere
            if (pMessage->groups.empty()) break;
            std::string name;
            if (!m_facts.names.empty() && OneIn(2)) {
                name = m_facts.names[Below(m_facts.names.size())];
            } else {
                const auto& pool = OneIn(2) ? m_facts.jobValues : m_facts.settableValues;
                if (pool.empty()) break;
                auto any = pool.begin();
                std::advance(any, static_cast<long>(Below(pool.size())));
                name = any->first;
            }
            Group& group = pMessage->groups[Below(pMessage->groups.size())];
            group.attributes.push_back(Attr(name, RandomValueFor(name)));
            *pWhat += " add-" + name;
            break;
        }
        case 19: {
            Value* pValue = AnyValue(pMessage);
            if (pValue == nullptr) break;
            static const size_t kDepths[] = {2, 5, 10, 20, 64, 200, 1000};
            const size_t nDepth = kDepths[Below(sizeof(kDepths) / sizeof(kDepths[0]))];
            // Moved, not copied, level by level: a copy per level costs the square of the depth.
            Value nested = std::move(*pValue);
            for (size_t i = 0; i < nDepth; ++i) {
                std::vector<Attribute> members(1);
                members[0].name = OneIn(3) ? "" : "media-col";
                members[0].values.push_back(std::move(nested));
                nested = CollectionValue(std::move(members));
            }
            *pValue = std::move(nested);
            *pWhat += " nested-" + std::to_string(nDepth);
            break;
        }
        case 20: {
            // collection delimiters out of place
            Attribute* pAttribute = AnyAttribute(pMessage);
            if (pAttribute == nullptr) break;
            static const uint8_t kDelimiters[] = {kTagEndCollection, kTagMemberName, kTagBeginCollection};
            Value stray = StringValue(kDelimiters[Below(3)], OneIn(2) ? "" : "media-size");
            pAttribute->values.insert(pAttribute->values.begin() + static_cast<long>(Below(pAttribute->values.size() + 1)), stray);
            *pWhat += " stray-delimiter";
            break;
        }
        case 21: {
            static const uint8_t kVersions[] = {0, 1, 2, 3, 9, 255};
            pMessage->major = kVersions[Below(6)];
            pMessage->minor = static_cast<uint8_t>(OneIn(2) ? Below(3) : Below(256));
            *pWhat += " version";
            break;
        }
        case 22: {
            static const uint16_t kOperations[] = {0x0000, 0x0001, 0x0002, 0x0005, 0x0006, 0x000D, 0x0013, 0x003B, 0x004C, 0x004E,
                                                   0x0060, 0x4001, 0x402B, 0x402C, 0x402D, 0x7FFF, 0xFFFF};
            pMessage->operation = OneIn(4) ? static_cast<uint16_t>(Below(0x70)) : kOperations[Below(sizeof(kOperations) / 2)];
            *pWhat += " operation";
            break;
        }
        case 23: {
            pMessage->requestId = OneIn(2) ? 0 : InterestingInteger();
            if (OneIn(3)) pMessage->bEndTag = false;
            *pWhat += " request-id";
            break;
        }
        default:
            MutateDocument(pMessage, pWhat);
            break;
    }
}

Message Mutator::Mutate(const Message& request, std::string* pWhat) {
    Message message = request;
    message.requestId = static_cast<int32_t>(1 + Below(1000000));
    // Mostly few changes, so that most requests get past the first checks.
    size_t nChanges = 1;
    while (nChanges < 6 && OneIn(2)) ++nChanges;
    for (size_t i = 0; i < nChanges; ++i) MutateOnce(&message, pWhat);
    MakeSendable(&message, request.operation);
    return message;
}

void Mutator::MutateBytes(Encoded* pEncoded, size_t nMessageSize, std::string* pWhat) {
    std::string& bytes = pEncoded->bytes;
    if (bytes.empty()) return;
    const size_t nLimit = std::min(nMessageSize, bytes.size());
    size_t nAt = Below(nLimit + 1);
    switch (Below(4)) {
        case 0:
            bytes.resize(nAt);
            *pWhat += " cut-at-" + std::to_string(nAt);
            break;
        case 1:
            for (size_t n = 1 + Below(4); n > 0; --n) bytes[Below(nLimit)] = static_cast<char>(Below(256));
            *pWhat += " flipped";
            break;
        case 2: {
            std::string inserted(1 + Below(16), '\0');
            for (char& c : inserted) c = static_cast<char>(Below(256));
            bytes.insert(nAt, inserted);
            for (RefAt& ref : pEncoded->refs) {
                if (ref.nOffset >= nAt) ref.nOffset += inserted.size();
            }
            *pWhat += " inserted";
            break;
        }
        default: {
            const size_t nCount = std::min(1 + Below(16), bytes.size() - std::min(nAt, bytes.size()));
            bytes.erase(nAt, nCount);
            std::vector<RefAt> kept;
            for (RefAt ref : pEncoded->refs) {
                if (ref.nOffset >= nAt + nCount) ref.nOffset -= nCount;
                else if (ref.nOffset + 4 > nAt) continue;
                kept.push_back(ref);
            }
            pEncoded->refs = kept;
            *pWhat += " erased";
            break;
        }
    }
    std::vector<RefAt> inside;
    for (const RefAt& ref : pEncoded->refs) {
        if (ref.nOffset + 4 <= bytes.size()) inside.push_back(ref);
    }
    pEncoded->refs = inside;
}

void MakeSendable(Message* pMessage, uint16_t nOriginalOperation) {
    if (pMessage->operation == IPP_OP_SHUTDOWN_ALL_PRINTERS) pMessage->operation = nOriginalOperation;
    if (pMessage->operation != IPP_OP_GET_NOTIFICATIONS) return;
    for (Group& group : pMessage->groups) {
        std::erase_if(group.attributes, [](const Attribute& attribute) { return attribute.name == "notify-wait"; });
    }
}

}  // namespace ipp_fuzz
