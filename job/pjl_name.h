// Names that go into the printer's PJL job header and trailer (the job's title, its owner): what
// the printer's panel and its job list can show, whatever a client sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest PJL name, in bytes: PJL's own limit for a JOB NAME, and already more than the
// panel shows on one line.
constexpr size_t kMaxPjlNameBytes = 80;

// text as a PJL name: valid UTF-8 only, each run of bytes that is not UTF-8 replaced by one '?';
// no control characters (U+0000-U+001F, U+007F-U+009F) and no double quote, which would end the
// quoted value; at most kMaxPjlNameBytes bytes, cut between characters.
std::string PjlName(std::string_view text);
