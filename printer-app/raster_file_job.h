// PWG and Apple raster documents kept in the spool folder: one that arrives while its printer
// prints another job is spooled like every other document (PAPPL 1.3.1 answers
// server-error-busy instead and leaves an aborted job behind), and prints in its turn through a
// MIME filter that reads the file as PAPPL reads a streamed document, page options, impressions,
// cancellation and colour pages of a monochrome model alike, so the printer gets the same bytes.
#pragma once

#include <pappl/pappl.h>

// Reads the rest of the request's raster document into the job's spool file and submits the
// job, answering as PAPPL answers a spooled document (job-id, job-state, ...). A refusal (the
// printer holds new jobs, the file cannot be made, written or the document read) is answered
// and the job is removed, no record left. REQUIRES: no PAPPL lock held; pJob is not used after a
// refusal (see refused_job.h).
void SpoolRasterDocument(pappl_client_t* pClient, pappl_job_t* pJob);

// The filter for spooled image/pwg-raster and image/urf documents.
void AddRasterFileFilters(pappl_system_t* pSystem);

// The filter itself (PAPPL's MIME filter callback), for the job's thread.
bool PrintRasterFile(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData);
