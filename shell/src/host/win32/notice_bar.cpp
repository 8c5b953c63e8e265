#include "notice_bar.hpp"

#include "environment_options.hpp"
#include "main_window.hpp"
#include "startup.hpp"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

namespace tansy::win32 {
namespace {

constexpr wchar_t kNoticeClass[] = L"tansyfold-notice";
// Steps of the progress bar over its whole length.
constexpr int kProgressSteps = 1000;
constexpr UINT_PTR kProgressSubclass = 1;
constexpr UINT_PTR kButtonSubclass = 2;
// Posted to the bar when a choice's button was pressed: the choice runs once the button's own
// message is over, never while the button that is taken away with its message is still in use.
constexpr UINT kRunChoice = WM_APP + 1;
// Posted when a button of the bar lost the keyboard: where it went is known only afterwards.
constexpr UINT kCheckHeld = WM_APP + 2;

int progress_position(double fraction) {
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

// A click on the progress bar is a click on the bar: it lets the bar under it take the mouse.
LRESULT CALLBACK pass_clicks(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                             UINT_PTR /*id*/, DWORD_PTR /*data*/) {
    // The system then offers the click to the window beneath in the same thread, here the bar,
    // whose WM_LBUTTONUP clears the messages.
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    // A subclass has to be taken off before its window is gone; the message itself is still passed
    // on below.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(window, &pass_clicks, kProgressSubclass);
    return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

NoticeBar::NoticeBar(HWND parent, const Desktop& desktop)
    : m_parent(parent), m_high_contrast(desktop.high_contrast), m_announcer(desktop.notifications) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW notice_class{};
    notice_class.cbSize = sizeof notice_class;
    notice_class.lpfnWndProc = &NoticeBar::procedure;
    notice_class.hInstance = instance;
    constexpr WORD kArrowCursor = 32512;  // IDC_ARROW, which names the narrow form in this build
    notice_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowCursor));
    notice_class.lpszClassName = kNoticeClass;
    if (!RegisterClassExW(&notice_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw SetupError("cannot register the notice bar's class");
    }
    m_window = CreateWindowExW(0, kNoticeClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                               nullptr, instance, this);
    if (!m_window) {
        throw SetupError("cannot make the notice bar: error " + std::to_string(GetLastError()));
    }
    m_announcer.attach(m_window);
}

NoticeBar::~NoticeBar() {
    if (m_window && IsWindow(m_window)) {
        m_announcer.detach();
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

// Adds a message without sounding an alert; show and offer do that for themselves. The id is what
// update, expire and remove take later.
NoticeBar::Id NoticeBar::post(Kind kind, const std::string& text, std::optional<double> fraction) {
    const Id id = ++m_last_id;
    fill_in(m_messages[id], kind, text, fraction);
    refresh();
    return id;
}

NoticeBar::Id NoticeBar::offer(Kind kind, const std::string& text, std::vector<Choice> choices,
                               Focus focus) {
    const Id id = ++m_last_id;
    fill_in(m_messages[id], kind, text, std::nullopt);
    set_choices(id, std::move(choices), focus);
    return id;
}

bool NoticeBar::set_choices(Id id, std::vector<Choice> choices, Focus focus) {
    const auto found = m_messages.find(id);
    if (found == m_messages.end()) return false;
    Message& message = found->second;
    const HWND focused = GetFocus();
    const bool had_keyboard =
        focused && std::ranges::find(message.buttons, focused) != message.buttons.end();
    // The keyboard that the user left on one of these buttons comes back to the new ones.
    const std::vector<HWND> old_buttons = std::exchange(message.buttons, {});
    const bool left_here =
        m_left_focus && std::ranges::find(old_buttons, m_left_focus) != old_buttons.end();
    for (HWND button : old_buttons) {
        if (IsWindow(button)) DestroyWindow(button);
    }
    message.choices = std::move(choices);
    message.focus = focus;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    for (std::size_t i = 0; m_window && i < message.choices.size(); ++i) {
        // A choice to make has its default; buttons beside what is told have none, so that Enter
        // in the page never reaches them.
        const DWORD kind = i == 0 && focus == Focus::take ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        HWND button = CreateWindowExW(
            0, L"BUTTON", widen(message.choices[i].label).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, 0, 0, 0, 0, m_window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(++m_last_button)), instance, nullptr);
        if (!button) continue;
        SetWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass,
                          reinterpret_cast<DWORD_PTR>(this));
        message.buttons.push_back(button);
    }
    refresh();
    // A button that lost the keyboard as it went is no place to come back to.
    if (left_here || std::ranges::find(old_buttons, m_left_focus) != old_buttons.end()) {
        m_left_focus = left_here && !message.buttons.empty() ? message.buttons.front() : nullptr;
    }
    if (message.buttons.empty()) {
        if (had_keyboard) SetFocus(m_parent);
        return true;
    }
    // A choice is to be made with the keyboard too; the page, which has the focus, may not be
    // answering keys at all.
    if ((focus == Focus::take && GetActiveWindow() == GetAncestor(m_parent, GA_ROOT)) ||
        had_keyboard) {
        SetFocus(message.buttons.front());
    }
    return true;
}

bool NoticeBar::update(Id id, Kind kind, const std::string& text, std::optional<double> fraction) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return false;
    if (m_window) KillTimer(m_window, id);
    message->second.expires_after = {};
    fill_in(message->second, kind, text, fraction);
    refresh();
    return true;
}

void NoticeBar::fill_in(Message& message, Kind kind, const std::string& text,
                        std::optional<double> fraction) {
    message.kind = kind;
    message.text = widen(text);
    message.fraction = fraction;
    if (!fraction) {
        // The field is emptied before the window is destroyed, so it never holds a dead handle.
        if (message.progress) DestroyWindow(std::exchange(message.progress, nullptr));
        return;
    }
    // Made once and kept over later updates. It has no size until fit places it.
    if (!message.progress && m_window) {
        message.progress =
            CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, m_window,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
        if (message.progress) {
            SetWindowSubclass(message.progress, &pass_clicks, kProgressSubclass, 0);
            // The control's own range is 0 to 100; this one gives it steps of a thousandth.
            SendMessageW(message.progress, PBM_SETRANGE32, 0, kProgressSteps);
        }
    }
    // If the control could not be made, the message is simply shown without it.
    if (message.progress) {
        SendMessageW(message.progress, PBM_SETPOS, progress_position(*fraction), 0);
    }
}

void NoticeBar::drop(Message& message) {
    if (std::ranges::find(message.buttons, m_left_focus) != message.buttons.end()) {
        m_left_focus = nullptr;
    }
    // The keyboard is not left on a button that goes: the window hands it back to the page.
    const HWND focus = GetFocus();
    if (focus && std::ranges::find(message.buttons, focus) != message.buttons.end()) {
        SetFocus(m_parent);
    }
    for (HWND button : message.buttons) {
        if (IsWindow(button)) DestroyWindow(button);
    }
    message.buttons.clear();
    message.choices.clear();
    if (message.progress) DestroyWindow(std::exchange(message.progress, nullptr));
}

void NoticeBar::expire(Id id, std::chrono::milliseconds after) {
    const auto message = m_messages.find(id);
    if (!m_window || message == m_messages.end()) return;
    message->second.expires_after = after;
    SetTimer(m_window, id, static_cast<UINT>(after.count()), nullptr);
}

bool NoticeBar::held() const {
    if (!m_window || !IsWindowVisible(m_window)) return false;
    POINT pointer{};
    RECT area = {};
    GetWindowRect(m_window, &area);
    return has_focus() || (GetCursorPos(&pointer) && PtInRect(&area, pointer));
}

void NoticeBar::released() {
    if (!m_window || held()) return;
    for (const auto& [id, message] : m_messages) {
        if (message.expires_after.count() > 0) {
            SetTimer(m_window, id, static_cast<UINT>(message.expires_after.count()), nullptr);
        }
    }
}

void NoticeBar::announce(Id id) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return;
    m_announcer.announce(message->second.text,
                         message->second.kind == Kind::problem ? Urgency::urgent : Urgency::polite);
}

std::vector<HWND> NoticeBar::tab_buttons() const {
    std::vector<HWND> buttons;
    for (const auto& [id, message] : m_messages) {
        if (message.focus == Focus::leave) {
            buttons.insert(buttons.end(), message.buttons.begin(), message.buttons.end());
        }
    }
    return buttons;
}

bool NoticeBar::take_keyboard(bool forward) {
    const std::vector<HWND> buttons = tab_buttons();
    if (buttons.empty() || !IsWindowVisible(m_window)) return false;
    SetFocus(forward ? buttons.front() : buttons.back());
    return true;
}

// An unknown id is ignored, so a message that was already clicked away can still be removed by its
// owner.
void NoticeBar::remove(Id id) {
    const auto message = m_messages.find(id);
    if (message == m_messages.end()) return;
    if (m_window) KillTimer(m_window, id);
    // drop works on the entry, so it must come before the erase; erasing alone would leave the
    // child windows standing in the bar.
    drop(message->second);
    m_messages.erase(message);
    refresh();
}

bool NoticeBar::has_focus() const {
    const HWND focus = GetFocus();
    // IsChild covers the buttons, which are children of the bar.
    return focus && m_window && (focus == m_window || IsChild(m_window, focus));
}

bool NoticeBar::restore_focus() {
    const HWND button = std::exchange(m_left_focus, nullptr);
    if (!button || !IsWindow(button) || !IsWindowVisible(button)) return false;
    SetFocus(button);
    return true;
}

void NoticeBar::show(const std::string& text) {
    if (!update(m_page_notice, Kind::problem, text)) m_page_notice = post(Kind::problem, text);
    announce(m_page_notice);
}

// Offers go as well, without a choice being run. A choice already posted then finds its message
// gone and does nothing.
void NoticeBar::dismiss_all() {
    for (auto& [id, message] : m_messages) {
        if (m_window) KillTimer(m_window, id);
        drop(message);
    }
    m_messages.clear();
    refresh();
}

void NoticeBar::refresh() {
    if (!m_window) return;
    std::wstring words;
    for (const auto& [id, message] : m_messages) {
        if (!words.empty()) words += L'\n';
        words += message.text;
    }
    SetWindowTextW(m_window, words.c_str());
    std::optional<Urgency> urgency;
    for (const auto& [id, message] : m_messages) {
        if (message.kind == Kind::problem) {
            urgency = Urgency::urgent;
        } else if (message.kind == Kind::info && !urgency) {
            urgency = Urgency::polite;
        }
    }
    m_announcer.set_urgency(urgency);
    if (m_messages.empty()) {
        ShowWindow(m_window, SW_HIDE);
        return;
    }
    fit();
    ShowWindow(m_window, SW_SHOWNA);
    InvalidateRect(m_window, nullptr, TRUE);
}

// Finds the message a button belongs to and the button's place in it. An id of 0 means the button
// belongs to none.
std::pair<NoticeBar::Id, std::size_t> NoticeBar::owner_of(HWND button) const {
    for (const auto& [id, message] : m_messages) {
        const auto at = std::ranges::find(message.buttons, button);
        if (at != message.buttons.end()) {
            return {id, static_cast<std::size_t>(at - message.buttons.begin())};
        }
    }
    return {0, 0};
}

LRESULT CALLBACK NoticeBar::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NoticeBar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until CreateWindowExW has returned, the bar is not yet this object's.
    if (!self || self->m_window != window) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_message(message, wparam, lparam);
}

LRESULT NoticeBar::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    const HWND window = m_window;
    switch (message) {
        case WM_MOUSEACTIVATE:
            // A click on the bar leaves the focus, and the active window, as they were.
            return MA_NOACTIVATE;
        case WM_LBUTTONUP:
            // Everything in it has been read.
            dismiss_all();
            return 0;
        case WM_MOUSEMOVE: {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            TrackMouseEvent(&track);
            break;
        }
        case WM_MOUSELEAVE:
        case kCheckHeld:
            released();
            return 0;
        case WM_TIMER: {
            KillTimer(window, wparam);
            const auto expiring = m_messages.find(static_cast<Id>(wparam));
            if (expiring == m_messages.end()) return 0;
            if (held()) {
                SetTimer(window, wparam, static_cast<UINT>(expiring->second.expires_after.count()),
                         nullptr);
            } else {
                remove(expiring->first);
            }
            return 0;
        }
        case WM_GETOBJECT:
            if (const std::optional<LRESULT> element = m_announcer.answer(wparam, lparam)) {
                return *element;
            }
            break;
        case WM_DESTROY:
            m_announcer.detach();
            break;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED && lparam) {
                const auto [id, choice] = owner_of(reinterpret_cast<HWND>(lparam));
                if (id != 0) PostMessageW(window, kRunChoice, choice, id);
            }
            return 0;
        case kRunChoice: {
            const auto chosen_in = m_messages.find(static_cast<Id>(lparam));
            if (chosen_in == m_messages.end() || wparam >= chosen_in->second.choices.size()) {
                return 0;
            }
            const Choice& choice = chosen_in->second.choices[wparam];
            const std::function<void()> chosen = choice.chosen;
            if (choice.after == Choice::After::dismiss) remove(chosen_in->first);
            if (chosen) chosen();
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers it all
        case WM_PAINT:
            paint();
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            m_window = nullptr;
            for (auto& [id, each] : m_messages) {  // gone with the bar
                each.progress = nullptr;
                each.buttons.clear();
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Outside a dialog nothing moves the focus between buttons or presses one with Enter: the bar's
// buttons do it themselves, among the choices of their message. Escape takes the first choice,
// the one that changes nothing.
LRESULT CALLBACK NoticeBar::button_procedure(HWND button, UINT message, WPARAM wparam,
                                             LPARAM lparam, UINT_PTR /*id*/, DWORD_PTR bar) {
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(button, &NoticeBar::button_procedure, kButtonSubclass);
        return DefSubclassProc(button, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<NoticeBar*>(bar);
    if (message == WM_SETFOCUS) self->m_left_focus = nullptr;
    if (message == WM_KILLFOCUS) {
        // Taken by another window of the program (the page, say), the focus went where the user
        // put it; taken by none of them, the user left the window with the keyboard here.
        const auto taker = reinterpret_cast<HWND>(wparam);
        const HWND top = GetAncestor(self->m_parent, GA_ROOT);
        self->m_left_focus = taker && GetAncestor(taker, GA_ROOT) == top ? nullptr : button;
    }
    if (message == WM_MOUSEMOVE) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
    } else if ((message == WM_MOUSELEAVE || message == WM_KILLFOCUS) && self->m_window) {
        PostMessageW(self->m_window, kCheckHeld, 0, 0);
    }
    if (message != WM_KEYDOWN) return DefSubclassProc(button, message, wparam, lparam);
    const auto [id, index] = self->owner_of(button);
    const auto owner = self->m_messages.find(id);
    if (owner == self->m_messages.end()) return DefSubclassProc(button, message, wparam, lparam);
    const std::vector<HWND>& buttons = owner->second.buttons;
    const bool back =
        wparam == VK_LEFT || wparam == VK_UP || (wparam == VK_TAB && GetKeyState(VK_SHIFT) < 0);
    // Buttons beside what is told are a stop on the window's round of Tab, between the page's
    // last control and its first.
    if (wparam == VK_TAB && owner->second.focus == Focus::leave) {
        const std::vector<HWND> round = self->tab_buttons();
        const auto at = std::ranges::find(round, button);
        const auto place = static_cast<std::size_t>(at - round.begin());
        if (at != round.end() && !back && place + 1 < round.size()) {
            SetFocus(round[place + 1]);
        } else if (at != round.end() && back && place > 0) {
            SetFocus(round[place - 1]);
        } else if (self->m_leave) {
            self->m_leave(!back);
        }
        return 0;
    }
    // Escape leaves them for the page, pressing nothing.
    if (wparam == VK_ESCAPE && owner->second.focus == Focus::leave) {
        if (self->m_leave) self->m_leave(true);
        return 0;
    }
    switch (wparam) {
        case VK_TAB:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            SetFocus(buttons[(index + (back ? buttons.size() - 1 : 1)) % buttons.size()]);
            return 0;
        case VK_RETURN:
            SendMessageW(button, BM_CLICK, 0, 0);
            return 0;
        case VK_ESCAPE:
            SendMessageW(buttons.front(), BM_CLICK, 0, 0);
            return 0;
        default:
            break;
    }
    return DefSubclassProc(button, message, wparam, lparam);
}

}  // namespace tansy::win32
