// kestd's command line: options into a ServerConfig, the backup and purge sub-commands, --demo,
// --help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config.h"

namespace kestd {

struct Options {
    ServerConfig config;
    bool help = false;
    std::string backupFile;  // "kestd backup FILE"
    bool purge = false;      // "kestd purge"
    int64_t demoCustomers = 0;
    int demoEvents = -1;  // events per demo customer; -1: 0 to 2 near its creation
    std::string error;    // non-empty: the command line is wrong
};

// Reads the arguments (without the program name). KEST_HASH_COST in the environment sets the
// hashing cost unless --hash-cost does.
Options parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace kestd
