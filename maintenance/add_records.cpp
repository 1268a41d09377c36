#include "maintenance/maintenance.h"

namespace maintenance {

void add_records() {}

} // namespace maintenance
