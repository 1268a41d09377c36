#include "reports/reports.h"

namespace reports {

void print_catalog() {}

} // namespace reports
