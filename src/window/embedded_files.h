#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vantle {

// One file compiled into the executable from ui/ and files/.
struct EmbeddedFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t length;
};

// The table, in its fixed order.
const std::vector<EmbeddedFile>& embedded_files();
// The window icon as PNGs, one per size, rendered from the SVG at build time.
const std::vector<EmbeddedFile>& embedded_icons();

// The first entry whose name equals `name` exactly (letter case counts), or null.
const EmbeddedFile* find_embedded_file(const std::string& name, const std::vector<EmbeddedFile>& table = embedded_files());

}  // namespace vantle
