// kvrender's exit status of its own. Its other statuses are printfilter's, none of them this.
#pragma once

// Ghostscript could not render the document (what it did render was printed and ended in order).
constexpr int kRenderFailedStatus = 20;
