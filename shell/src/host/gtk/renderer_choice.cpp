#include "renderer_choice.hpp"

#include "gobject.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

namespace tansy::gtk {

namespace {
constexpr char kVariable[] = "GSK_RENDERER";
// The display's key to the surface that made GTK read the variable.
constexpr char kProbeKey[] = "tansy-renderer-probe";
}  // namespace

RendererChoice::RendererChoice(const std::optional<std::string>& renderer) {
    if (!renderer) return;
    ::setenv(kVariable, renderer->c_str(), 1);
    m_set = true;
}

RendererChoice::~RendererChoice() {
    // Unsetting moves entries within the environment's array and never frees it, so threads
    // GTK has started meanwhile cannot read freed memory.
    if (m_set) ::unsetenv(kVariable);
}

void RendererChoice::settle() {
    if (!m_set) return;
    GdkDisplay* display = gdk_display_get_default();
    const auto probe = GObjectPtr<GdkSurface>::adopt(gdk_surface_new_toplevel(display));
    if (const auto renderer =
            GObjectPtr<GskRenderer>::adopt(gsk_renderer_new_for_surface(probe.get()))) {
        gsk_renderer_unrealize(renderer.get());
    }
    gdk_surface_destroy(probe.get());
    // A destroyed toplevel stays in the display's list of toplevels until GDK has handled the X
    // server's word that its window is gone, which comes through the main loop later, and GDK
    // walks that list meanwhile (GTK 4.18 does, for a monitor's work area, when the first page
    // loads). The display, which outlives every such walk, holds the probe's last reference.
    g_object_set_data_full(G_OBJECT(display), kProbeKey, g_object_ref(probe.get()), g_object_unref);
    ::unsetenv(kVariable);
    m_set = false;
}

}  // namespace tansy::gtk
