#include "notice_bar.hpp"

namespace tansy::gtk {
namespace {

constexpr char kStyle[] = R"CSS(
revealer#save-problem > box {
    background-color: #8c2318;
    color: #ffffff;
    padding: 8px 8px 8px 14px;
    box-shadow: 0 2px 6px rgba(0, 0, 0, 0.4);
}
revealer#save-problem label { color: #ffffff; }
revealer#save-problem button { color: #ffffff; min-width: 24px; min-height: 24px; }
)CSS";

}  // namespace

NoticeBar::NoticeBar(GtkWindow* window, GtkOverlay* overlay) {
    m_bar = GTK_REVEALER(gtk_revealer_new());
    gtk_widget_set_name(GTK_WIDGET(m_bar), "save-problem");
    gtk_revealer_set_transition_type(m_bar, GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_valign(GTK_WIDGET(m_bar), GTK_ALIGN_START);
    gtk_widget_set_halign(GTK_WIDGET(m_bar), GTK_ALIGN_FILL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    m_text = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_wrap(m_text, TRUE);
    gtk_label_set_xalign(m_text, 0);
    // The path and the reason can be copied out.
    gtk_label_set_selectable(m_text, TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(m_text), TRUE);
    gtk_widget_set_focusable(GTK_WIDGET(m_text), FALSE);
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
    gtk_button_set_has_frame(GTK_BUTTON(close), FALSE);
    gtk_widget_set_tooltip_text(close, "Dismiss");
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    gtk_widget_set_focusable(close, FALSE);
    connect(
        close, "clicked",
        [](GtkButton*, gpointer bar) { gtk_revealer_set_reveal_child(GTK_REVEALER(bar), FALSE); },
        m_bar);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(m_text));
    gtk_box_append(GTK_BOX(box), close);
    gtk_revealer_set_child(m_bar, box);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(m_bar));

    m_style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(m_style.get(), kStyle, -1);
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(m_style.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void NoticeBar::set_text(const std::string& text) {
    gtk_label_set_text(m_text, text.c_str());
}

void NoticeBar::reveal() {
    gtk_revealer_set_reveal_child(m_bar, TRUE);
}

void NoticeBar::hide() {
    gtk_revealer_set_reveal_child(m_bar, FALSE);
}

}  // namespace tansy::gtk
