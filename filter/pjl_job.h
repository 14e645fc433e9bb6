// The PJL job header that carries the job's settings, and the end-of-job trailer.
#pragma once

#include <string>
#include <string_view>

#include "filter/job_settings.h"

// Writes the whole PJL header for the job to the printer (standard output), ending with the
// switch to PWG raster. Reads PASSWORD, OWNER, TITLE, KVREDVAL and OUTPUTTRAY. Returns 0.
int WriteJobHeader(const JobSettings& settings);

// Writes UEL, the end-of-job line named after TITLE when it is set, UEL and a line feed. Returns 0.
int WriteJobTrailer();

// A value as it may stand between the double quotes of a PJL line: double quotes and control
// characters (below 0x20, and 0x7F) left out, every other byte kept.
std::string QuotedPjlValue(std::string_view value);

// A value as it may end a PJL line unquoted: control characters left out.
std::string UnquotedPjlValue(std::string_view value);
