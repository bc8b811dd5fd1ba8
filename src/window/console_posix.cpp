#include "window/console.h"

namespace vantle {

void attach_parent_console() {}

}  // namespace vantle
