// A door's view of the engine: its PPM header reader is public.
#include "filter/ppm_reader.h"

int ProbePublicHeader() { return static_cast<int>(sizeof(PpmSize)); }
