// Changes to valid requests, deterministic from a seed: tags (the extension tag, delimiters in
// the wrong place), value types, counts, lengths, values, collections nested deep, truncated
// messages, and documents cut short or damaged.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/printer_app/ipp_fuzz/ipp_wire.h"
#include "tests/printer_app/ipp_fuzz/seeds.h"

namespace ipp_fuzz {

class Mutator {
public:
    Mutator(uint64_t nSeed, const PrinterFacts& facts, const std::vector<Document>& documents);

    // A changed copy of request, with what was changed in *pWhat (one word per change).
    Message Mutate(const Message& request, std::string* pWhat);
    // Sometimes, a change to the encoded bytes themselves (cut, flipped, inserted bytes).
    void MutateBytes(Encoded* pEncoded, size_t nMessageSize, std::string* pWhat);
    // A number in [0, n).
    size_t Below(size_t n);
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    Value* AnyValue(Message* pMessage);
    Attribute* AnyAttribute(Message* pMessage);
    Value RandomValueFor(const std::string& name);
    std::string InterestingString();
    int32_t InterestingInteger();
    uint8_t InterestingTag();
    void MutateOnce(Message* pMessage, std::string* pWhat);
    void MutateDocument(Message* pMessage, std::string* pWhat);

    std::mt19937_64 m_random;
    const PrinterFacts& m_facts;
    const std::vector<Document>& m_documents;
};

// Takes out what would make the server stop or wait on purpose (Shutdown-All-Printers, a
// Get-Notifications that waits 30 s for events): those are the server doing as asked.
void MakeSendable(Message* pMessage, uint16_t nOriginalOperation);

}  // namespace ipp_fuzz
