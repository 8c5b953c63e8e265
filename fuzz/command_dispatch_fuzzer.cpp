// Arbitrary sequences of the page's command calls through the core's command path, as the hosts
// make them: any command name (the built-in groups' and others), any arguments (JSON objects of
// the keys the commands read with values of any type, or any text), the window's label or
// another, and the origin the host works out with origin_of from the address of the document
// that called (the program's own in its spellings, others that look like it, any text).
// Checked on every call: nothing throws; a call from any other origin, or for a window the grant
// does not name, is refused before it reaches the platform; a call that succeeds is one the
// grant allows; origin_of gives the program's origin only for an address whose scheme and host,
// read as URL parsers read them, are the program's; a folder resolved is inside the folder;
// events reach only the handlers that listened. No crash, leak or undefined behaviour.
#include "commands.hpp"
#include "fuzz_common.hpp"
#include "paths.hpp"
#include "text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using tansy::fuzz::broken;

constexpr std::string_view kFolder = "/home/u";

// Platform facts, with a count of every time the core asked for one.
class CountingPlatform : public tansy::CommandPlatform {
  public:
    int asked = 0;
    std::set<std::int64_t> delivered;

    std::optional<std::string> folder(tansy::KnownFolder folder) override {
        ++asked;
        if (folder == tansy::KnownFolder::Music) return std::nullopt;
        return std::string(kFolder);
    }
    std::string working_directory() override {
        ++asked;
        return "/srv/work";
    }
    tansy::CommandAnswer window_query(std::string_view, const json&) override {
        ++asked;
        return tansy::CommandAnswer::success("window");
    }
    tansy::CommandAnswer webview_query(std::string_view, const json&) override {
        ++asked;
        return tansy::CommandAnswer::success("web view");
    }
    void deliver(std::int64_t handler, const json&) override {
        ++asked;
        delivered.insert(handler);
    }
};

const tansy::ShellContext& context() {
    static const tansy::ShellContext kept = tansy::build_shell_context();
    return kept;
}

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// The scheme and host of `url` as URL parsers read them: the host ends at the first slash,
// backslash, question mark or hash, and comes after the last "@" before that; "" when the
// address has no "//" authority.
std::string scheme_and_host(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return "";
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return lower(std::string(url.substr(0, colon))) + "://" + lower(std::string(authority));
}

// An address of the calling document: the program's own in some spelling, one that looks like
// it, or any text.
std::string caller(FuzzedDataProvider& data) {
    const std::string own(context().page_origin());
    switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return own + data.PickValueInArray({"/", "/index.html", "/?x", "#y", ""});
        case 1:
            return data.PickValueInArray(
                       {"TANSY://LOCALHOST", "tansy://user@localhost", "tansy://localhost:80",
                        "tansy://localhost.", "tansy://evil\\@localhost", "tansy://evil@localhost",
                        "tansy:localhost", "http://tansy.localhost", "tansy://localhost@evil",
                        "tansy://other", "file:///index.html", "about:blank", ""}) +
                   data.ConsumeRandomLengthString(16);
        case 2:
            return own + data.ConsumeRandomLengthString(32);
        default:
            return data.ConsumeRandomLengthString(64);
    }
}

json value(FuzzedDataProvider& data, int depth) {
    switch (data.ConsumeIntegralInRange(0, depth > 2 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return data.ConsumeBool();
        case 2:
            return data.ConsumeIntegral<std::int64_t>();
        case 3:
            return data.ConsumeIntegral<std::uint64_t>();
        case 4:
            return data.ConsumeFloatingPoint<double>();
        case 5:
            return data.PickValueInArray({"home", "download", "music", "app_data", "temp",
                                          "tauri://x", "a/b", "..", "../x", "/etc", "main", ""});
        case 6:
            return tansy::utf8_lossy(data.ConsumeRandomLengthString(32));
        case 7: {
            json list = json::array();
            for (int n = data.ConsumeIntegralInRange(0, 4); n > 0; --n) {
                list.push_back(value(data, depth + 1));
            }
            return list;
        }
        default: {
            json object = json::object();
            for (int n = data.ConsumeIntegralInRange(0, 4); n > 0; --n) {
                object[tansy::utf8_lossy(data.ConsumeRandomLengthString(8))] =
                    value(data, depth + 1);
            }
            return object;
        }
    }
}

std::string arguments(FuzzedDataProvider& data) {
    if (data.ConsumeIntegralInRange(0, 7) == 0) return data.ConsumeRandomLengthString(64);
    json args = json::object();
    for (int n = data.ConsumeIntegralInRange(0, 5); n > 0; --n) {
        const char* key = data.PickValueInArray({"event", "handler", "target", "eventId", "payload",
                                                 "directory", "path", "paths", "ext"});
        args[key] = value(data, 0);
    }
    return args.dump();
}

std::string command_name(FuzzedDataProvider& data) {
    if (data.ConsumeIntegralInRange(0, 5) == 0) {
        return tansy::utf8_lossy(data.ConsumeRandomLengthString(24));
    }
    std::vector<std::string_view> names = {"window.start_dragging",
                                           "window.set_title",
                                           "webview.set_zoom",
                                           "webview.toggle_devtools",
                                           "app.register_listener",
                                           "app.remove_listener",
                                           "plugin:x|y",
                                           "window.close"};
    for (const tansy::CommandGroup& group : tansy::builtin_command_groups()) {
        for (const std::string_view name : group.commands) names.push_back(name);
    }
    return std::string(names[data.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    FuzzedDataProvider data(bytes, size);
    CountingPlatform platform;
    tansy::CommandDispatcher dispatcher(context(), platform);
    const std::string own(context().page_origin());
    std::set<std::int64_t> listening;

    for (int calls = 0; calls < 64 && data.remaining_bytes() > 0; ++calls) {
        const std::string url = caller(data);
        const std::string origin = tansy::origin_of(url);
        if (origin == own && scheme_and_host(url) != own) {
            broken("origin_of gives the program's origin to another's address", input);
        }
        tansy::CommandCall call{
            .name = command_name(data),
            .arguments = arguments(data),
            .window_label = data.ConsumeIntegralInRange(0, 7) == 0
                                ? tansy::utf8_lossy(data.ConsumeRandomLengthString(8))
                                : std::string("main"),
            .origin = data.ConsumeIntegralInRange(0, 15) == 0 ? std::string() : origin,
        };
        const json args = json::parse(call.arguments, nullptr, false);
        const int asked_before = platform.asked;
        const std::size_t delivered_before = platform.delivered.size();
        tansy::CommandAnswer answer;
        try {
            answer = dispatcher.dispatch(call);
        } catch (...) {
            broken("a call threw", input);
        }
        // The program has one window, "main"; nothing but its own page on it may call.
        const bool own_call = call.origin == own && call.window_label == "main";
        if (!own_call) {
            if (answer.ok) broken("a call from elsewhere succeeded", input);
            if (platform.asked != asked_before) {
                broken("a call from elsewhere reached the platform", input);
            }
            continue;
        }
        const bool granted = context().grant.allows(call.name, call.window_label, true);
        if (answer.ok && !granted) broken("a call the grant does not allow succeeded", input);
        try {
            (void)answer.value.dump();
            (void)json(answer.error).dump();
        } catch (...) {
            broken("an answer is not text the page can take", input);
        }
        if (answer.ok && call.name == "path.resolve_directory") {
            const std::string folder = answer.value.get<std::string>();
            const std::string normal = tansy::path_normalize(folder);
            if (normal != kFolder && !normal.starts_with(std::string(kFolder) + "/")) {
                broken("a folder resolved leads out of it", input);
            }
        }
        if (answer.ok && call.name == "event.listen" && args.is_object()) {
            listening.insert(args.at("handler").get<std::int64_t>());
        }
        if (platform.delivered.size() != delivered_before) {
            for (const std::int64_t handler : platform.delivered) {
                if (!listening.contains(handler)) {
                    broken("an event reached a handler that did not listen", input);
                }
            }
        }
    }
    return 0;
}
