// Describing a parsed printer job in plain words.
#pragma once

#include <string>

#include "tools/prnview/printer_stream.h"

// The PJL settings line by line with what each means.
std::string DescribePjlHeader(const std::string& header);

// The job setting log field by field.
std::string DescribeJobSettingLog(const std::string& log);

// One line per page: size, resolution, colour space, lines, encoded and raw sizes.
std::string DescribePages(const PrinterJob& job);
