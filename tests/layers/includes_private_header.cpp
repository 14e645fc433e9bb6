// A door's view of the engine: its spool files are the engine's own and must not be reachable.
#include "filter/spool_file.h"

int ProbePrivateHeader() { return 0; }
