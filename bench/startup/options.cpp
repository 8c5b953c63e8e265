/*
 * Reads the command line as pairs of an option and its value, and throws through fail on an
 * unknown option or when one of the three required paths is empty. Options not given keep the
 * defaults of the struct, and a repeated option takes its last value.
 */
#include "options.hpp"

#include "common.hpp"

namespace startup_bench {

Options parse(int argc, char** argv) {
    Options options;
    // The bound keeps argv[i + 1] in range: with argc 5 the pairs start at 1 and 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        // Numbers go through std::stoi, which throws on text that does not start with one. The
        // switches are on for exactly "1" and off for any other value.
        if (key == "--program")
            options.program = value;
        else if (key == "--floor")
            options.floor = value;
        else if (key == "--page")
            options.page = value;
        else if (key == "--gpu-defaults")
            options.gpu_defaults = value;
        else if (key == "--chromium")
            options.chromium = value;
        else if (key == "--raw")
            options.raw = value;
        else if (key == "--user")
            options.user = value;
        else if (key == "--timeline")
            options.timeline = value;
        else if (key == "--rounds")
            options.rounds = std::stoi(value);
        else if (key == "--mark-runs")
            options.mark_runs = std::stoi(value);
        else if (key == "--settle-ms")
            options.settle_ms = std::stoi(value);
        else if (key == "--timeline-runs")
            options.timeline_runs = std::stoi(value);
        else if (key == "--root-rows")
            options.root_rows = value == "1";
        else if (key == "--first-start")
            options.first_start = value == "1";
        else if (key == "--session-bus")
            options.session_bus = value == "1";
        else
            fail("unknown option " + key);
    }
    if (options.program.empty() || options.floor.empty() || options.page.empty()) {
        fail(
            "usage: startup_bench --program P --floor F --page HTML [--gpu-defaults G] "
            "[--chromium C] [--rounds N] [--settle-ms M] [--mark-runs K] [--raw FILE] "
            "[--user NAME [--root-rows 1]] [--first-start 1] [--session-bus 1] "
            "[--timeline T [--timeline-runs K]]");
    }
    return options;
}

}  // namespace startup_bench
