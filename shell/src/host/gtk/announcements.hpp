// Words for screen readers that no widget shows as they are said: what became of a save, a page
// that does not answer. GTK says such words for an application from version 4.14 on; the program
// is built against older headers too, so the toolkit is asked for the function when it runs.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tansy::gtk {

enum class Urgency {
    polite,  // said at the next pause: what the user asked for is done
    urgent,  // said at once: something failed and the user has something to do
};

// Tells screen readers `text`, as `widget`'s words, where the toolkit can; nothing where it cannot.
void announce(GtkWidget* widget, const std::string& text, Urgency urgency);

}  // namespace tansy::gtk
