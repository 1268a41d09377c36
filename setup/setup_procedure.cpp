#include "setup/setup.h"

namespace setup {

void setup_procedure(std::string&, std::string&, std::string&) {}

} // namespace setup
