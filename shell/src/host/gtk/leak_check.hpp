// Sanitized builds check for leaks when the process ends. The toolkit's start-up loads the system's
// GL driver to probe it, and the driver keeps a few blocks of its own from that probe; by the time
// the process ends the driver may have been unloaded again, and blocks allocated in a module that
// no longer exists cannot be named by any suppression. Allocations made on this thread while an
// UncheckedAllocations lives are left out of the check; everywhere else it does nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tansy::gtk {

#if defined(__SANITIZE_ADDRESS__)
using UncheckedAllocations = __lsan::ScopedDisabler;
#else
struct UncheckedAllocations {
    UncheckedAllocations() {}  // user-provided, so that an unused one draws no warning
};
#endif

}  // namespace tansy::gtk
