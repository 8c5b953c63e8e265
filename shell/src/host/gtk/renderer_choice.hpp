// Sets GTK's renderer for this process alone. GTK reads GSK_RENDERER when it makes its first
// renderer, not when it starts, and keeps that choice for every later window; the variable is
// therefore in the environment from before GTK starts until GTK has read it, and gone before
// the window, the web engine's processes or anything else the program starts exist.
#pragma once

#include <optional>
#include <string>

namespace tansy::gtk {

class RendererChoice {
  public:
    // Sets GSK_RENDERER to `renderer`, if any. Call before gtk_init_check, while the process
    // still has a single thread: setenv may move the environment under another thread reading it.
    explicit RendererChoice(const std::optional<std::string>& renderer);
    // Takes the variable out again if settle() has not.
    ~RendererChoice();
    RendererChoice(const RendererChoice&) = delete;
    RendererChoice& operator=(const RendererChoice&) = delete;

    // Once GTK has started: makes GTK read the choice now, through a renderer for a surface that
    // is never shown, then takes the variable out of the environment. The surface is destroyed
    // at once and left to the display, which GDK may still walk it through.
    void settle();

  private:
    bool m_set = false;
};

}  // namespace tansy::gtk
