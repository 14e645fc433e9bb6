// Collated or not when a job does not say: the model's stored Collate default. The application's
// override of _papplPrinterProcessIPP (exported by the executable, see pappl_compat.h) announces
// it as multiple-document-handling-default in place of PAPPL 1.3.1's fixed collated copies.
#pragma once

#include <pappl/pappl.h>

#include "job/printer_model.h"

// Whether the model's stored settings collate copies (Collate=ON); collated when they cannot be
// read, as PAPPL's own default.
bool CollatedByDefault(const ModelFiles& files);

extern "C" void _papplPrinterProcessIPP(pappl_client_t* pClient);
