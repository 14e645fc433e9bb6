// PDF jobs in the Printer Application: the MIME filter PAPPL runs for application/pdf.
#pragma once

#include <pappl/pappl.h>

// PAPPL's filter from application/pdf to image/pwg-raster: the document job prepares the job,
// kvrender prints it. data is unused.
bool PdfFilterCallback(pappl_job_t* pJob, pappl_device_t* pDevice, void* data);
