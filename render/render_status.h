// kvrender's exit status of its own. Its other statuses are printfilter's, none of them this.
#pragma once

// Ghostscript could not render the document (what it did render was printed and ended in order).
constexpr int kRenderFailedStatus = 20;

// kvrender's line (on standard error) for a page Ghostscript could not draw or could not find:
// "DRAWFAILED: n", n counting the pages Ghostscript was asked for from 1.
constexpr char kDrawFailedPrefix[] = "DRAWFAILED: ";
