#pragma once
// The machine a journal is on, as Linux tells clones of one disk image apart: /etc/machine-id.

#include <string>

namespace kestrel {

// The machine's identity; empty when it has none that can be read.
std::string ThisMachineId();

// Tests stand in for a machine with a file of their own; "" goes back to /etc/machine-id.
void SetMachineIdFileForTests(std::string strPath);

}  // namespace kestrel
