#include "navigation_rules.hpp"

#include "environment_options.hpp"
#include "navigation.hpp"

#include <string>

namespace tansy::win32 {

void keep_to_own_origin(ICoreWebView2& view, FaultHolder& faults, std::string_view origin) {
    // The engine raises NavigationStarting for the main frame and FrameNavigationStarting for
    // every frame in it, redirects included; both hand over the same kind of arguments. An
    // address that cannot be read is no address of the program's.
    const auto keep = [origin = std::string(origin)](
                          ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskString uri;
        if (SUCCEEDED(args->get_Uri(uri.put())) && may_navigate(narrow(uri.view()), origin)) {
            return;
        }
        check(args->put_Cancel(TRUE), "put_Cancel");
    };
    EventRegistrationToken token{};
    check_setup(
        view.add_NavigationStarting(
            guarded_handler<ICoreWebView2NavigationStartingEventHandler>(faults, keep).get(),
            &token),
        "add_NavigationStarting");
    check_setup(
        view.add_FrameNavigationStarting(
            guarded_handler<ICoreWebView2NavigationStartingEventHandler>(faults, keep).get(),
            &token),
        "add_FrameNavigationStarting");
}

}  // namespace tansy::win32
