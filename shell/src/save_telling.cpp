/*
 * Turns a finished save's report into what the bar shows, and words the folder button and the file
 * manager's failure through tr().
 */
#include "save_telling.hpp"

#include "translation.hpp"

namespace tansy {

SaveEnd save_end(const SaveReport& report) {
    // A failure sets three fields: problem, lasting and the withdrawal; a rename alone sets only
    // lasting.
    const bool problem = report.has_failures();
    return {.problem = problem,
            .lasting = problem || report.renamed(),
            .text = report.message(),
            .landed = report.landed(),
            .withdraws_page_notice = problem};
}

std::string show_in_folder_label() {
    return tr("Show in folder");
}

std::string cannot_show_folder_message(const std::filesystem::path& folder,
                                       const std::string& reason) {
    return fill(tr("Could not open {folder} in the file manager: {reason}."),
                {{"folder", folder.string()}, {"reason", reason}});
}

}  // namespace tansy
