// PAPPL's raster path for the Printer Application: the five raster callbacks of the driver,
// which feed PWG and Apple raster, JPEG and PNG pages to printfilter row by row.
#pragma once

#include <pappl/pappl.h>

bool StartJobCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice);
bool StartPageCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned nPage);
bool WriteLineCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned nY,
                       const unsigned char* pLine);
bool EndPageCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, unsigned nPage);
bool EndJobCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice);
