#include "maintenance/maintenance.h"

namespace maintenance {

void delete_records() {}

} // namespace maintenance
