// Line-oriented readers for the settings text files: the rc file and the pieces the other
// readers (function list, paper files) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kvfiletool/settings_table.h"

// Every settings text file is read through a buffer of this size: lines of at most 1023
// characters; a longer line arrives in pieces that are each handled as a line of their own.
constexpr int kLineBufferSize = 1024;

// Reads one line of at most nSize - 1 characters into pszBuf and cuts it at its first line
// feed (a carriage return stays). Returns pszBuf, or null at the end of the file or on error.
// REQUIRES: nSize >= 2.
char* ReadTextLine(char* pszBuf, int nSize, FILE* pFile);

// Reads the next line that holds an entry or a section: every blank and tab removed, empty
// lines and "#" comment lines skipped. Returns false at the end of the file or on a read error.
bool ReadSettingsLine(char (&szLine)[kLineBufferSize], FILE* pFile);

// Removes every blank and tab from pszLine in place and returns it.
char* RemoveBlanks(char* pszLine);

// Splits an entry at its first "=". Returns -2 without "=" (pszValue untouched); otherwise
// copies the text after the "=" into pszValue (cut to nValueSize - 1 characters) and returns
// the index of the first item named like the text before the "=", or -1.
// REQUIRES: nValueSize >= 1.
int ParseItemLine(const char* pszLine, char* pszValue, size_t nValueSize, const RcInfo* pRcInfo);

// Reads the rc file at pszPath into pRcInfo. Returns 0, or 1 (cannot open) or 5 (bad section
// line), both already reported.
uint32_t ReadRcFile(const char* pszPath, RcInfo* pRcInfo);

// The rc file's canonical form: "[name]" and one "Name=Value" line per item in table order, the
// value string of the current choice or the number. Reading it back restores every setting.
std::string FormatRcFile(const RcInfo* pRcInfo);
