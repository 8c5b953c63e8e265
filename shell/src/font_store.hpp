// The page's fonts compiled into the program: the faces its style sheet asks for, cut down to the
// page's own texts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tansy {

struct FontFace {
    std::string_view file;    // e.g. "jua-400.woff2"
    std::string_view family;  // as the page's style sheet names it, e.g. "Nanum Gothic"
    int weight;
    std::span<const std::uint8_t> bytes;  // WOFF2
};

class FontStore {
  public:
    explicit FontStore(std::span<const FontFace> faces) : m_faces(faces) {}

    // The table the build made from shell/fonts.
    static FontStore embedded();

    std::span<const FontFace> faces() const { return m_faces; }
    // The face stored under `file`, compared byte for byte; nothing when there is none.
    const FontFace* find(std::string_view file) const;

  private:
    std::span<const FontFace> m_faces;
};

}  // namespace tansy
