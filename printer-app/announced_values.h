// Values PAPPL 1.3.1 announces in a printer's Get-Printer-Attributes answer that its jobs do not
// keep, mended in the answer (the override of _papplPrinterProcessIPP, collation_default.h, calls
// this once PAPPL has built it):
//   jpeg-k-octets-supported, pdf-k-octets-supported  0-0: PAPPL reads the printer's
//       job-k-octets-supported while it makes the driver's attributes, before it has added it,
//       so a client that believes them sends no JPEG or PDF at all. They get the printer's own
//       limit (job-k-octets-supported), which every document is held to.
//   jpeg-features-supported  "cmyk", which PAPPL announces for every printer, but its JPEG
//       filter asks libjpeg for grey or RGB lines, which libjpeg cannot make of CMYK: such a
//       JPEG ends aborted. The value is left out.
#pragma once

#include <cups/ipp.h>

// Mends the answer of a Get-Printer-Attributes request in place. REQUIRES: the answer is built
// and not yet sent.
void MendAnnouncedValues(ipp_t* pResponse);
