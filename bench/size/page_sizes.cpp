// Prints the page's stored (Brotli) and served sizes, from the table compiled into the program.
#include "page_serving.hpp"
#include "page_store.hpp"

#include <cstdio>

int main() {
    const tansy::PageStore store = tansy::PageStore::embedded();
    for (const tansy::PageEntry& entry : store.entries()) {
        const auto response = tansy::serve_page_request(
            store, {.url = "tansy://localhost" + std::string(entry.key)}, "tansy://localhost");
        std::printf("%.*s stored %zu served %zu status %d\n", static_cast<int>(entry.key.size()),
                    entry.key.data(), entry.stream.size(), response.body.size(), response.status);
    }
}
