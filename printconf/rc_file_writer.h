// Rewriting the rc file: whole or not at all, durable once done, through a distribution's link.
#pragma once

#include <cstdint>

#include "kvfiletool/settings_table.h"

// Writes the settings to the rc file at pszPath in the canonical form: "[name]" and one line per
// item. The old content stays in place until the complete new file replaces it in one rename,
// so a reader finds either version, never a partial one; "%s.old" holds the old version while
// the new one is written. The new file gets mode 0644 and is synced, and after the rename the
// folder is synced too, so a power loss cannot bring the old file back or leave none.
// When pszPath is a symbolic link (a package links the model's rc file to a file in /etc), the
// link's target is rewritten in its own folder, with its backup beside it, and the link stays.
// Returns 0, or 1 (already reported; when the folder may not be written, a second line says that
// changing the settings needs administrator rights).
uint32_t WriteRcFile(const char* pszPath, const RcInfo* pRcInfo);
