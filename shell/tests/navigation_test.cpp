// Where the web view may go: the program's own origin, in either host's form, and nowhere that
// only looks like it; and which answers ask to be saved.
#include "navigation.hpp"

#include <gtest/gtest.h>

namespace tansy {
namespace {

TEST(Navigation, OnlyTheProgramsOwnOriginMayBeNavigatedTo) {
    const struct {
        const char* origin;
        const char* target;
        bool allowed;
    } cases[] = {
        {"tansy://localhost", "tansy://localhost/index.html", true},
        {"tansy://localhost", "tansy://localhost", true},
        {"tansy://localhost", "tansy://localhost/", true},
        {"tansy://localhost", "tansy://localhost?reload", true},
        {"tansy://localhost", "tansy://localhost#top", true},
        {"tansy://localhost", "TANSY://LocalHost/index.html", true},
        {"http://tansy.localhost", "http://tansy.localhost/index.html", true},
        // Another host, port or scheme, whatever it shares with the origin's spelling.
        {"tansy://localhost", "tansy://other/index.html", false},
        {"tansy://localhost", "tansy://localhost.example.org/", false},
        {"tansy://localhost", "tansy://localhost:8080/", false},
        {"tansy://localhost", "tansy://localhost@example.org/", false},
        {"tansy://localhost", "tansy://localhost\\@example.org/", false},
        {"tansy://localhost", "tansy://localhos/", false},
        {"tansy://localhost", "tansy:/localhost/index.html", false},
        {"tansy://localhost", "http://localhost/index.html", false},
        {"tansy://localhost", "http://127.0.0.1:8000/page.html", false},
        {"tansy://localhost", "file:///etc/passwd", false},
        {"http://tansy.localhost", "https://tansy.localhost/index.html", false},
        {"http://tansy.localhost", "http://tansy.localhost.example.org/", false},
        {"http://tansy.localhost", "http://tansy.localhost./index.html", false},
        // Documents that take their origin from their maker, or have none.
        {"tansy://localhost", "blob:tansy://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", false},
        {"tansy://localhost", "about:blank", false},
        {"tansy://localhost", "about:srcdoc", false},
        {"tansy://localhost", "data:text/html,<p>elsewhere", false},
        {"tansy://localhost", "javascript:alert(1)", false},
        {"tansy://localhost", "", false},
        {"", "tansy://localhost/index.html", false},
    };
    for (const auto& c : cases) {
        // The target is the first argument and the origin the second, the other way round from the
        // table.
        EXPECT_EQ(may_navigate(c.target, c.origin), c.allowed) << c.origin << " -> " << c.target;
    }
}

TEST(Navigation, AnAnswerAsksToBeSavedByItsDispositionType) {
    // Only the type decides: the text before the first ";", without the blanks around it and in
    // any case of letters. So "  attachment\t; ..." is saved, while "inline; filename=attachment"
    // is not, as the word there is a parameter's value. The type must match whole, which leaves
    // out "attachments", and in " ; attachment" it is empty.
    const struct {
        const char* disposition;
        bool saved;
    } cases[] = {
        {"attachment", true},
        {"Attachment; filename=\"../../.profile\"", true},
        {"  attachment\t; filename*=UTF-8''autostart.desktop", true},
        {"ATTACHMENT", true},
        {"inline", false},
        {"inline; filename=attachment", false},
        {"attachments", false},
        {"", false},
        {" ; attachment", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asks_to_be_saved(c.disposition), c.saved) << c.disposition;
    }
}

}  // namespace
}  // namespace tansy
