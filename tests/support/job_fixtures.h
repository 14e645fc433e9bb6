// Job settings the unit tests share.
#pragma once

#include "filter/job_settings.h"

// The settings of a typical job: A4 plain paper, automatic tray, Normal quality, KVMonoColor
// and KVColorMatching Auto, no duplex, every on/off option off.
inline JobSettings TypicalJob() {
    JobSettings settings{};
    settings.nResolution = 1;
    settings.nColorMatching = 3;
    settings.nPageSize = 9;
    settings.nMonoColor = 2;
    return settings;
}
