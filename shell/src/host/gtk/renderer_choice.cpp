#include "renderer_choice.hpp"

#include "gobject.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

namespace tansy::gtk {

namespace {
constexpr char kVariable[] = "GSK_RENDERER";
}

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
    const auto surface =
        GObjectPtr<GdkSurface>::adopt(gdk_surface_new_toplevel(gdk_display_get_default()));
    const auto renderer =
        GObjectPtr<GskRenderer>::adopt(gsk_renderer_new_for_surface(surface.get()));
    if (renderer) gsk_renderer_unrealize(renderer.get());
    gdk_surface_destroy(surface.get());
    ::unsetenv(kVariable);
    m_set = false;
}

}  // namespace tansy::gtk
