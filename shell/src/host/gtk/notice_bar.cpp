/*
 * Shows short notices to the user in a bar that slides down over the top of the window's content.
 * Each notice is a row of widgets plus a record in m_messages, and callers hold only its id:
 * posting makes both, and later calls look the record up and do nothing, or return false, once the
 * notice has gone. Buttons and timers carry the id too, so one that outlives its notice finds no
 * record. A notice may be given a time to live, but it stays while the pointer or the keyboard
 * focus is in the bar, and its full time starts again when they leave.
 */
#include "notice_bar.hpp"

#include "announcements.hpp"
#include "translation.hpp"

#include <memory>
#include <utility>

namespace tansy::gtk {
namespace {

// The provider is installed for the whole display, so each selector starts at the bar's name to
// leave other widgets alone. The name and classes must match those set in the constructor, in post
// and by class_of.
constexpr char kStyle[] = R"CSS(
revealer#notice-bar > box { box-shadow: 0 2px 6px rgba(0, 0, 0, 0.4); }
revealer#notice-bar .notice { color: #ffffff; padding: 8px 10px 8px 14px; }
revealer#notice-bar .notice.problem { background-color: #8c2318; }
revealer#notice-bar .notice.info, revealer#notice-bar .notice.progress {
    background-color: #2b3440;
}
revealer#notice-bar .notice + .notice { border-top: 1px solid rgba(255, 255, 255, 0.25); }
revealer#notice-bar label, revealer#notice-bar image { color: #ffffff; }
revealer#notice-bar progressbar trough { min-height: 6px; }
revealer#notice-bar progressbar progress { min-height: 6px; background-color: #7fbf6a; }
)CSS";

// A kind without a case of its own falls through to the problem style.
const char* class_of(NoticeBar::Kind kind) {
    switch (kind) {
        case NoticeBar::Kind::progress:
            return "progress";
        case NoticeBar::Kind::info:
            return "info";
        case NoticeBar::Kind::problem:
            break;
    }
    return "problem";
}

// What a timer knows of its notice. It is the id and not the address of the record, since the
// record can be erased before the timer runs.
struct Expiry {
    NoticeBar* bar;
    NoticeBar::Id id;
};

}  // namespace

NoticeBar::NoticeBar(GtkWindow* window, GtkOverlay* overlay) : m_window(window) {
    m_bar = GTK_REVEALER(gtk_revealer_new());
    gtk_widget_set_name(GTK_WIDGET(m_bar), "notice-bar");
    gtk_revealer_set_transition_type(m_bar, GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_valign(GTK_WIDGET(m_bar), GTK_ALIGN_START);
    gtk_widget_set_halign(GTK_WIDGET(m_bar), GTK_ALIGN_FILL);
    // Only the bar itself refuses the focus; the buttons inside it can still take it.
    gtk_widget_set_focusable(GTK_WIDGET(m_bar), FALSE);
    m_list = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_revealer_set_child(m_bar, GTK_WIDGET(m_list));
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(m_bar));

    // A click anywhere on the bar puts it away: everything in it has been read.
    GtkGesture* click = gtk_gesture_click_new();
    // Capture runs from the bar down towards the widget clicked, so this gesture hears a click
    // before a button does, and the handler has to look for a button itself.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    connect(
        click, "released",
        [](GtkGestureClick* gesture, int, double x, double y, gpointer self) {
            // A button's click is the button's.
            GtkWidget* bar = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
            // The pick gives the deepest widget, such as the label inside a button, hence the
            // search upwards from it.
            GtkWidget* under = gtk_widget_pick(bar, x, y, GTK_PICK_DEFAULT);
            if (under && gtk_widget_get_ancestor(under, GTK_TYPE_BUTTON)) return;
            static_cast<NoticeBar*>(self)->dismiss_all();
        },
        this);
    gtk_widget_add_controller(GTK_WIDGET(m_bar), GTK_EVENT_CONTROLLER(click));

    // What goes by itself waits for the pointer and the keyboard to leave the bar: the user is
    // reading it or about to press one of its buttons.
    m_pointer = gtk_event_controller_motion_new();
    m_keyboard = gtk_event_controller_focus_new();
    // Both properties notify on entering as well as on leaving; released() tells the two apart by
    // asking held().
    for (const auto& [controller, property] : {std::pair{m_pointer, "notify::contains-pointer"},
                                               std::pair{m_keyboard, "notify::contains-focus"}}) {
        connect(
            controller, property,
            [](GObject*, GParamSpec*, gpointer self) { static_cast<NoticeBar*>(self)->released(); },
            this);
        // The bar takes ownership of the controller, so m_pointer and m_keyboard are borrowed and
        // valid only as long as the bar is.
        gtk_widget_add_controller(GTK_WIDGET(m_bar), controller);
    }
    // The window may destroy the bar before this object goes. m_bar then turns null and also
    // answers for m_pointer and m_keyboard, which are not cleared.
    g_object_add_weak_pointer(G_OBJECT(m_bar), reinterpret_cast<gpointer*>(&m_bar));

    m_style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(m_style.get(), kStyle);
#else
    // A length of -1 means the text ends at its terminating null.
    gtk_css_provider_load_from_data(m_style.get(), kStyle, -1);
#endif
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                               GTK_STYLE_PROVIDER(m_style.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Timers are stopped first, whether or not the bar still exists, because their data points to this
// object. The two controllers can be touched only while the bar that owns them is there.
NoticeBar::~NoticeBar() {
    for (auto& [id, message] : m_messages) stop_expiry(message);
    if (m_bar) {
        g_signal_handlers_disconnect_by_data(m_pointer, this);
        g_signal_handlers_disconnect_by_data(m_keyboard, this);
        g_object_remove_weak_pointer(G_OBJECT(m_bar), reinterpret_cast<gpointer*>(&m_bar));
    }
}

// The row gets a progress bar whatever its kind, and fill hides it when there is no fraction. So
// update can turn a progress notice into a plain one, or back, without rebuilding the row.
NoticeBar::Id NoticeBar::post(Kind kind, const std::string& text, std::optional<double> fraction) {
    Message message;
    message.row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(message.row, "notice");
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    message.text = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_wrap(message.text, TRUE);
    gtk_label_set_xalign(message.text, 0);
    gtk_widget_set_hexpand(GTK_WIDGET(message.text), TRUE);
    // A plain image and not a button, so a click on it reaches the bar's own gesture and dismisses
    // all notices. set_choices relies on it being the last child of the line.
    GtkWidget* close = gtk_image_new_from_icon_name("window-close-symbolic");
    gtk_widget_set_valign(close, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(close, tr("Click to dismiss").c_str());
    gtk_box_append(GTK_BOX(line), GTK_WIDGET(message.text));
    gtk_box_append(GTK_BOX(line), close);
    message.line = GTK_BOX(line);
    gtk_box_append(GTK_BOX(message.row), line);
    message.progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
    gtk_box_append(GTK_BOX(message.row), GTK_WIDGET(message.progress));
    gtk_box_append(m_list, message.row);

    // Ids count up, so the id of a dismissed notice does not come to mean the next one posted.
    const Id id = ++m_last_id;
    Message& placed = m_messages.emplace(id, message).first->second;
    // Works on the record in the map, not on the local copy, because fill also stores the kind
    // that announce reads later.
    fill(placed, kind, text, fraction);
    gtk_revealer_set_reveal_child(m_bar, TRUE);
    return id;
}

NoticeBar::Id NoticeBar::offer(Kind kind, const std::string& text, std::vector<Choice> choices,
                               Focus focus) {
    const Id id = post(kind, text);
    set_choices(id, std::move(choices), focus);
    return id;
}

// Replaces whatever choices the notice had; an empty list just takes the buttons away.
bool NoticeBar::set_choices(Id id, std::vector<Choice> choices, Focus focus) {
    const auto found = m_messages.find(id);
    if (found == m_messages.end()) return false;
    Message& message = found->second;
    // Each new button goes after whatever stands just before this mark. With choices A and B, A
    // follows the text and B follows A, giving text, A, B, mark.
    GtkWidget* close = gtk_widget_get_last_child(GTK_WIDGET(message.line));
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(message.line)); child;) {
        // Fetched before the removal, which unlinks the child from its siblings.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (GTK_IS_BUTTON(child)) gtk_box_remove(message.line, child);
        child = next;
    }
    message.choices = std::move(choices);
    GtkWidget* first = nullptr;
    for (std::size_t i = 0; i < message.choices.size(); ++i) {
        GtkWidget* button = gtk_button_new_with_label(message.choices[i].label.c_str());
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        // A click leaves the keyboard where the user had it, as Focus::leave does.
        if (focus == Focus::leave) gtk_widget_set_focus_on_click(button, FALSE);
        // The button keeps an index into message.choices, which matches because the old buttons
        // went before the list was replaced.
        g_object_set_data(G_OBJECT(button), "notice-choice", GUINT_TO_POINTER(i));
        g_object_set_data(G_OBJECT(button), "notice-id", GUINT_TO_POINTER(id));
        connect(
            button, "clicked",
            [](GtkButton* button, gpointer self) {
                auto* bar = static_cast<NoticeBar*>(self);
                const auto which = static_cast<std::size_t>(
                    GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "notice-choice")));
                const auto id = static_cast<Id>(
                    GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "notice-id")));
                const auto message = bar->m_messages.find(id);
                if (message == bar->m_messages.end() || which >= message->second.choices.size()) {
                    return;
                }
                const Choice& choice = message->second.choices[which];
                // Copied because remove erases the record that holds the choice. The callback runs
                // last, so it is free to post, change or remove notices, this one included.
                const std::function<void()> chosen = choice.chosen;
                if (choice.after == Choice::After::dismiss) bar->remove(id);
                if (chosen) chosen();
            },
            this);
        // Between the text and the close mark, in the choices' order.
        gtk_box_insert_child_after(message.line, button, gtk_widget_get_prev_sibling(close));
        if (!first) first = button;
    }
    // A choice is to be made with the keyboard too; the page may not be answering keys at all.
    if (first && focus == Focus::take) gtk_widget_grab_focus(first);
    return true;
}

bool NoticeBar::has_focus() const {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(m_window));
    return focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(m_bar));
}

// Also cancels any time to live: with expires_after at zero, released() will not start a timer
// again. A caller who wants the new text to go by itself must call expire after this.
bool NoticeBar::update(Id id, Kind kind, const std::string& text, std::optional<double> fraction) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return false;
    stop_expiry(message->second);
    message->second.expires_after = {};
    fill(message->second, kind, text, fraction);
    return true;
}

void NoticeBar::fill(Message& message, Kind kind, const std::string& text,
                     std::optional<double> fraction) {
    // The row may carry the class of an earlier kind, and removing one it lacks does nothing.
    for (const Kind other : {Kind::progress, Kind::info, Kind::problem}) {
        gtk_widget_remove_css_class(message.row, class_of(other));
    }
    gtk_widget_add_css_class(message.row, class_of(kind));
    message.kind = kind;
    gtk_label_set_text(message.text, text.c_str());
    gtk_widget_set_visible(GTK_WIDGET(message.progress), fraction.has_value());
    if (fraction) gtk_progress_bar_set_fraction(message.progress, *fraction);
}

void NoticeBar::expire(Id id, std::chrono::milliseconds after) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return;
    // Kept beside the running timer so that the whole time can be given again later.
    message->second.expires_after = after;
    start_expiry(id, message->second);
}

// Starts the full time afresh, replacing any timer already running. For example, a 4000 ms notice
// with the pointer on it at 4000 ms gets another 4000; if the pointer leaves at 5000 ms,
// released() starts over and the notice goes at about 9000 ms.
void NoticeBar::start_expiry(Id id, Message& message) {
    stop_expiry(message);
    message.expiry = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(message.expires_after.count()),
        [](gpointer data) -> gboolean {
            const auto* expiry = static_cast<const Expiry*>(data);
            NoticeBar* bar = expiry->bar;
            const auto message = bar->m_messages.find(expiry->id);
            if (message == bar->m_messages.end()) return G_SOURCE_REMOVE;
            // The source ends through the return value, so its id is forgotten first; otherwise
            // start_expiry or remove would try to remove the source that is running now.
            message->second.expiry = 0;
            if (bar->held()) {
                // Makes a new source with its own Expiry; the present one is freed by the destroy
                // callback after this run ends.
                bar->start_expiry(expiry->id, message->second);
            } else {
                bar->remove(expiry->id);
            }
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Expiry>(Expiry{this, id}).release(),
        [](gpointer data) { std::unique_ptr<Expiry>(static_cast<Expiry*>(data)); });
}

bool NoticeBar::held() const {
    if (!m_bar) return false;
    return gtk_event_controller_motion_contains_pointer(GTK_EVENT_CONTROLLER_MOTION(m_pointer)) ||
           gtk_event_controller_focus_contains_focus(GTK_EVENT_CONTROLLER_FOCUS(m_keyboard));
}

void NoticeBar::released() {
    // Also heard as the window is taken down, when there is nothing left to give time to.
    if (!m_bar || !gtk_widget_get_root(GTK_WIDGET(m_bar)) || held()) return;
    for (auto& [id, message] : m_messages) {
        // Notices without a time to live stay untouched; timers still running are restarted too.
        if (message.expires_after.count() > 0) start_expiry(id, message);
    }
}

// Reads the text from the label, so after an update the new wording is announced.
void NoticeBar::announce(Id id) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end() || !m_bar) return;
    tansy::gtk::announce(GTK_WIDGET(m_bar), gtk_label_get_text(message->second.text),
                         message->second.kind == Kind::problem ? Urgency::urgent : Urgency::polite);
}

// An unknown id is ignored, so a notice may be removed twice. The record goes together with the
// row, since its widget pointers are of no use without it.
void NoticeBar::remove(Id id) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return;
    stop_expiry(message->second);
    gtk_box_remove(m_list, message->second.row);
    m_messages.erase(message);
    if (m_messages.empty()) gtk_revealer_set_reveal_child(m_bar, FALSE);
}

// Dismissing runs none of the choices' callbacks: the notices go unanswered.
void NoticeBar::dismiss_all() {
    for (auto& [id, message] : m_messages) {
        stop_expiry(message);
        gtk_box_remove(m_list, message.row);
    }
    m_messages.clear();
    gtk_revealer_set_reveal_child(m_bar, FALSE);
}

void NoticeBar::stop_expiry(Message& message) {
    // The id is zeroed as it is used, so a second call does nothing instead of removing a source
    // that no longer exists.
    if (message.expiry != 0) g_source_remove(std::exchange(message.expiry, 0));
}

}  // namespace tansy::gtk
