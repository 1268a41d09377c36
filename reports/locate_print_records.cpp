#include "reports/reports.h"

namespace reports {

void locate_print_records() {}

} // namespace reports
