// The child used by the process tests; each platform's entry point hands over how it parsed its
// command line (Windows: the C runtime's and CommandLineToArgvW's parse).
#pragma once

#include <string>
#include <vector>

// Arguments without the program name, UTF-8. parses[0] is the one that selects the mode.
int run_helper(const std::vector<std::vector<std::string>>& parses);
