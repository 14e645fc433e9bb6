// The hold PIN of a private job: taken out of the job's attributes as soon as the job exists,
// kept in memory only, and handed to printfilter's environment when the job prints.
// "job-password-supported" is not announced: PAPPL 1.3.1 drops the operation attribute that
// clients such as CUPS send, and a client offering a PIN that then goes nowhere would print a
// private job openly. Only a job-password among the job attributes makes a private job.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Called when a job is created: moves its job-password out of the job's attributes into memory.
// REQUIRES: called from PAPPL's job-created event, where PAPPL holds the job's lock for reading
// (and nothing for writing): papplJobGetAttribute takes it for reading once more, which glibc's
// read-preferring lock grants to a thread that holds it already. It calls nothing else of PAPPL.
void KeepJobPin(pappl_job_t* pJob);

// The job's PIN (empty for a job without one). False when the job had a PIN that is no
// longer known (the server restarted in between): such a job must not print.
bool TakeJobPin(pappl_job_t* pJob, std::string* pPin);

// Drops whatever is kept for a job that ended.
void ForgetJobPin(pappl_job_t* pJob);
