#include "announcements.hpp"

#include <dlfcn.h>

namespace tansy::gtk {
namespace {

// gtk_accessible_announce of GTK 4.14, with GtkAccessibleAnnouncementPriority's values: the
// headers of an older GTK have neither.
using AnnounceFunction = void (*)(GtkAccessible*, const char*, int);
constexpr int kMediumPriority = 1;
constexpr int kHighPriority = 2;

AnnounceFunction announce_function() {
    // Whatever the process has: GTK's own, or a stand-in that a test puts before it.
    static const auto function =
        reinterpret_cast<AnnounceFunction>(dlsym(RTLD_DEFAULT, "gtk_accessible_announce"));
    return function;
}

}  // namespace

void announce(GtkWidget* widget, const std::string& text, Urgency urgency) {
    const AnnounceFunction function = announce_function();
    if (!function || text.empty()) return;
    function(GTK_ACCESSIBLE(widget), text.c_str(),
             urgency == Urgency::urgent ? kHighPriority : kMediumPriority);
}

}  // namespace tansy::gtk
