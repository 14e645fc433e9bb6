// A door's view of the engine: its job settings and paper geometry are public.
#include "filter/job_settings.h"

int ProbePublicHeader() { return static_cast<int>(sizeof(JobSettings)); }
