/*
 * Finds a face by linear scan and returns a pointer into the viewed table.
 */
#include "font_store.hpp"

#include <algorithm>

namespace tansy {

const FontFace* FontStore::find(std::string_view file) const {
    const auto face = std::ranges::find(m_faces, file, &FontFace::file);
    return face == m_faces.end() ? nullptr : &*face;
}

}  // namespace tansy
