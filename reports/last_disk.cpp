#include "reports/reports.h"

namespace reports {

void view_last_disk() {}
void print_last_disk() {}

} // namespace reports
