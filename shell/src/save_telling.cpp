/*
 * Condenses a finished save's report into what the bar shows, where a failure or a renamed file
 * makes it lasting.
 */
#include "save_telling.hpp"

namespace tansy {

SaveEnd save_end(const SaveReport& report) {
    const bool problem = report.has_failures();
    return {.problem = problem, .lasting = problem || report.renamed(), .text = report.message()};
}

}  // namespace tansy
