#include "launcher/font_files.h"

namespace vantle {

std::vector<FontFiles> font_file_candidates() {
    return {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    };
}

}  // namespace vantle
