// The server's own folder in TMPDIR for its jobs' folders, and the removal of the folders that
// servers which ended without their clean-up (SIGKILL, a crash, a power cut) left there.
#pragma once

#include <string>

// Removes the folders of servers that no longer run, then makes TMPDIR/kelvane-printer-app-XXXXXX
// (/tmp without an absolute TMPDIR), held by this process as long as it runs, and has every job
// folder made in it (JobFolder::SetParent). Several servers, and the CUPS filter, may share
// TMPDIR: only folders that no running server holds are removed, and nothing else. False with a
// message when the folder cannot be made. Called once, before any job starts.
bool TakeServerTempFolder(std::string* pPath, std::string* pError);
